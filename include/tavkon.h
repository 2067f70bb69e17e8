// Public interface of the Tavkon controller driver: the shared records, the
// callback types and the exported entry points a host program calls.
#ifndef TAVKON_H
#define TAVKON_H

#include <QByteArray>
#include <QList>
#include <QString>

// The header is C++98 for Qt 4-era hosts; from C++11 on (MSVC reports it in
// _MSVC_LANG only) it also pins the records' layouts and gives their members
// default values in place, which a C++98 host gets from constructors instead.
#if __cplusplus >= 201103L || (defined(_MSVC_LANG) && _MSVC_LANG >= 201103L)
#  define TAVKON_CXX11 1
#  define TAVKON_ZERO = 0
#  include <cstddef>
#  include <cstdint>
#else
#  define TAVKON_CXX11 0
#  define TAVKON_ZERO
#  include <stddef.h>
#  include <stdint.h>
#endif

#if defined(_WIN32)
#  if defined(TAVKON_BUILDING)
#    define TAVKON_EXPORT __declspec(dllexport)
#  else
#    define TAVKON_EXPORT __declspec(dllimport)
#  endif
#  define TAVKON_CALL __cdecl
#else
#  define TAVKON_EXPORT __attribute__((visibility("default")))
#  define TAVKON_CALL
#endif

// The host's settings and status record. The driver uses the first 19 words;
// the words after them are the host's own.
struct ComInfo {
    int32_t hostWord0;
    int32_t hostWord1;
    int32_t hostWord2;
    int32_t hostWord3;
    int32_t readBlockSize;
    int32_t hostWord5;
    int32_t defaultStation;
    int32_t retryLimit;
    int32_t failureCount;
    int32_t multiStation;
    int32_t hostWord10;
    int32_t framesPerRequest;
    int32_t framesAnswered;
    int32_t hostWord13;
    int32_t variant;
    int32_t linkTag;
    int32_t writeMode;
    int32_t cycleComplete;
    int32_t callbackContext;
    int32_t hostWords[13];  // room for the host; never touched by the driver
};

// Descriptor of one controller variable: what to read or write, where, and
// for a write the values (two bytes per register, low byte first).
struct PlcVariable {
    int32_t id TAVKON_ZERO;
    int32_t subId TAVKON_ZERO;
    int32_t direction TAVKON_ZERO;  // 0 read, 1 write
    int32_t variant TAVKON_ZERO;
    int32_t linkTag TAVKON_ZERO;
    int32_t resultCode TAVKON_ZERO;
    QString name;
    QString addressText;
    int32_t kind TAVKON_ZERO;
    int32_t registerIndex TAVKON_ZERO;
    int32_t station TAVKON_ZERO;
    int32_t registerCount TAVKON_ZERO;
    int32_t aux1 TAVKON_ZERO;
    int32_t aux2 TAVKON_ZERO;
    QByteArray data;
#if !TAVKON_CXX11
    PlcVariable() :
        id(0),
        subId(0),
        direction(0),
        variant(0),
        linkTag(0),
        resultCode(0),
        kind(0),
        registerIndex(0),
        station(0),
        registerCount(0),
        aux1(0),
        aux2(0)
    {}
#endif
};

// One encoded request waiting to be sent, with what it serves. `frame` comes
// first, so the address ComCommunication returns is also the frame's address.
struct PendingFrame {
    QByteArray frame;
    int32_t frameLength TAVKON_ZERO;
    int32_t expectedReplyLength TAVKON_ZERO;  // 0: no reply awaited; -1: any length
    int32_t replyDataOffset TAVKON_ZERO;
    int32_t replyDataLength TAVKON_ZERO;
    PlcVariable variable;
    int32_t spare1 TAVKON_ZERO;
    int32_t spare2 TAVKON_ZERO;
    int32_t spare3 TAVKON_ZERO;
#if !TAVKON_CXX11
    PendingFrame() :
        frameLength(0),
        expectedReplyLength(0),
        replyDataOffset(0),
        replyDataLength(0),
        spare1(0),
        spare2(0),
        spare3(0)
    {}
#endif
};

// An item of the host's list handed to ReCreatReadVarList: two words of the
// host's own, then the address text. Against Qt 4 and Qt 5 a host may instead
// keep any larger type that starts the same way, since QList holds such items
// through pointers. Qt 6's QList holds its items in place, one after another:
// there the list must be of HostReadItem itself.
struct HostReadItem {
    int32_t hostWord0 TAVKON_ZERO;
    int32_t hostWord1 TAVKON_ZERO;
    QString addressText;
#if !TAVKON_CXX11
    HostReadItem() : hostWord0(0), hostWord1(0) {}
#endif
};

extern "C" {
typedef void(TAVKON_CALL* OnceReadDoneCallBack)(int callbackContext, int id, int subId, int status);
typedef void(TAVKON_CALL* VarNoticeCallBack)(QList<PlcVariable>& variables, int id, int flag);
}

// The driver class. Its state is private to the library; a host only ever
// needs the exported constructor, which the library's loader runs for it.
class Tavkon;

extern "C" {
TAVKON_EXPORT void TAVKON_CALL SetComInfo(ComInfo* comInfo);
TAVKON_EXPORT void TAVKON_CALL RegistCallBackFuncIntf(OnceReadDoneCallBack onceReadDone, VarNoticeCallBack varNotice);
TAVKON_EXPORT void TAVKON_CALL FlashLocalRegister(int a, int b, int c);
TAVKON_EXPORT int TAVKON_CALL QueryFinishFlag();
TAVKON_EXPORT int TAVKON_CALL PLCAddressChangeIntef(int kind, const QString& addressText);
TAVKON_EXPORT PendingFrame* TAVKON_CALL ComCommunication();
TAVKON_EXPORT PlcVariable* TAVKON_CALL DataCom(const QByteArray& reply, int receivedLength);
TAVKON_EXPORT int TAVKON_CALL AddListReadVar(PlcVariable* variable);
TAVKON_EXPORT int TAVKON_CALL AddListWriteVar(PlcVariable* variable, int force);
TAVKON_EXPORT int TAVKON_CALL AddListOnceReadVar(PlcVariable* variable, int force);
TAVKON_EXPORT int TAVKON_CALL ReCreatReadVarList(QList<HostReadItem>* hostList);
TAVKON_EXPORT int TAVKON_CALL GetRegisterData(const QString& name, int kind, const QString& addressText, int station,
                                              QByteArray& buffer, int count);
TAVKON_EXPORT int TAVKON_CALL SetRegisterData(const QString& name, int kind, const QString& addressText, int station,
                                              QByteArray& buffer, int count, int id, int subId);
}

// The layouts are a binary interface: pinned here for the 32-bit build the
// hosts use and for the 64-bit build, per Qt version. In Qt 4 and Qt 5 a
// QString or QByteArray holds one pointer to its shared data; in Qt 6 it holds
// three words (the shared data, the characters, the size), so the records of
// a Qt 6 build are larger and its library is a different one.
#if TAVKON_CXX11 && !defined(TAVKON_NO_LAYOUT_CHECKS)
static_assert(sizeof(ComInfo) == 32 * 4, "ComInfo layout");
static_assert(offsetof(ComInfo, hostWord0) == 0 && offsetof(ComInfo, hostWord1) == 4 &&
                  offsetof(ComInfo, hostWord2) == 8 && offsetof(ComInfo, hostWord3) == 12 &&
                  offsetof(ComInfo, readBlockSize) == 16 && offsetof(ComInfo, hostWord5) == 20 &&
                  offsetof(ComInfo, defaultStation) == 24 && offsetof(ComInfo, retryLimit) == 28 &&
                  offsetof(ComInfo, failureCount) == 32 && offsetof(ComInfo, multiStation) == 36 &&
                  offsetof(ComInfo, hostWord10) == 40 && offsetof(ComInfo, framesPerRequest) == 44 &&
                  offsetof(ComInfo, framesAnswered) == 48 && offsetof(ComInfo, hostWord13) == 52 &&
                  offsetof(ComInfo, variant) == 56 && offsetof(ComInfo, linkTag) == 60 &&
                  offsetof(ComInfo, writeMode) == 64 && offsetof(ComInfo, cycleComplete) == 68 &&
                  offsetof(ComInfo, callbackContext) == 72 && offsetof(ComInfo, hostWords) == 76,
              "ComInfo word positions");
// The six integers in front of the strings sit alike in every build.
static_assert(offsetof(PlcVariable, id) == 0 && offsetof(PlcVariable, subId) == 4 &&
                  offsetof(PlcVariable, direction) == 8 && offsetof(PlcVariable, variant) == 12 &&
                  offsetof(PlcVariable, linkTag) == 16 && offsetof(PlcVariable, resultCode) == 20,
              "PlcVariable leading members");
static_assert(offsetof(PendingFrame, frame) == 0, "the frame's address is the entry's address");
static_assert(offsetof(HostReadItem, hostWord0) == 0 && offsetof(HostReadItem, hostWord1) == 4 &&
                  offsetof(HostReadItem, addressText) == 8,
              "HostReadItem layout");
#  if QT_VERSION < 0x060000
static_assert(sizeof(QString) == sizeof(void*) && sizeof(QByteArray) == sizeof(void*),
              "Qt 4 and Qt 5 strings and byte arrays are one pointer wide");
#    if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(PlcVariable) == 60, "PlcVariable layout (Qt 4 and 5, 32-bit)");
static_assert(offsetof(PlcVariable, name) == 24 && offsetof(PlcVariable, addressText) == 28 &&
                  offsetof(PlcVariable, kind) == 32 && offsetof(PlcVariable, registerIndex) == 36 &&
                  offsetof(PlcVariable, station) == 40 && offsetof(PlcVariable, registerCount) == 44 &&
                  offsetof(PlcVariable, aux1) == 48 && offsetof(PlcVariable, aux2) == 52 &&
                  offsetof(PlcVariable, data) == 56,
              "PlcVariable member offsets (Qt 4 and 5, 32-bit)");
static_assert(sizeof(PendingFrame) == 92, "PendingFrame layout (Qt 4 and 5, 32-bit)");
static_assert(offsetof(PendingFrame, frameLength) == 4 && offsetof(PendingFrame, expectedReplyLength) == 8 &&
                  offsetof(PendingFrame, replyDataOffset) == 12 && offsetof(PendingFrame, replyDataLength) == 16 &&
                  offsetof(PendingFrame, variable) == 20 && offsetof(PendingFrame, spare1) == 80 &&
                  offsetof(PendingFrame, spare2) == 84 && offsetof(PendingFrame, spare3) == 88,
              "PendingFrame member offsets (Qt 4 and 5, 32-bit)");
static_assert(sizeof(HostReadItem) == 12, "HostReadItem size (Qt 4 and 5, 32-bit)");
#    else
static_assert(sizeof(PlcVariable) == 72, "PlcVariable layout (Qt 4 and 5, 64-bit)");
static_assert(offsetof(PlcVariable, name) == 24 && offsetof(PlcVariable, addressText) == 32 &&
                  offsetof(PlcVariable, kind) == 40 && offsetof(PlcVariable, registerIndex) == 44 &&
                  offsetof(PlcVariable, station) == 48 && offsetof(PlcVariable, registerCount) == 52 &&
                  offsetof(PlcVariable, aux1) == 56 && offsetof(PlcVariable, aux2) == 60 &&
                  offsetof(PlcVariable, data) == 64,
              "PlcVariable member offsets (Qt 4 and 5, 64-bit)");
static_assert(sizeof(PendingFrame) == 112, "PendingFrame layout (Qt 4 and 5, 64-bit)");
static_assert(offsetof(PendingFrame, frameLength) == 8 && offsetof(PendingFrame, expectedReplyLength) == 12 &&
                  offsetof(PendingFrame, replyDataOffset) == 16 && offsetof(PendingFrame, replyDataLength) == 20 &&
                  offsetof(PendingFrame, variable) == 24 && offsetof(PendingFrame, spare1) == 96 &&
                  offsetof(PendingFrame, spare2) == 100 && offsetof(PendingFrame, spare3) == 104,
              "PendingFrame member offsets (Qt 4 and 5, 64-bit)");
static_assert(sizeof(HostReadItem) == 16, "HostReadItem size (Qt 4 and 5, 64-bit)");
#    endif
#  else
static_assert(sizeof(QString) == 3 * sizeof(void*) && sizeof(QByteArray) == 3 * sizeof(void*),
              "Qt 6 strings and byte arrays are three words wide");
#    if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(PlcVariable) == 84, "PlcVariable layout (Qt 6, 32-bit)");
static_assert(offsetof(PlcVariable, name) == 24 && offsetof(PlcVariable, addressText) == 36 &&
                  offsetof(PlcVariable, kind) == 48 && offsetof(PlcVariable, registerIndex) == 52 &&
                  offsetof(PlcVariable, station) == 56 && offsetof(PlcVariable, registerCount) == 60 &&
                  offsetof(PlcVariable, aux1) == 64 && offsetof(PlcVariable, aux2) == 68 &&
                  offsetof(PlcVariable, data) == 72,
              "PlcVariable member offsets (Qt 6, 32-bit)");
static_assert(sizeof(PendingFrame) == 124, "PendingFrame layout (Qt 6, 32-bit)");
static_assert(offsetof(PendingFrame, frameLength) == 12 && offsetof(PendingFrame, expectedReplyLength) == 16 &&
                  offsetof(PendingFrame, replyDataOffset) == 20 && offsetof(PendingFrame, replyDataLength) == 24 &&
                  offsetof(PendingFrame, variable) == 28 && offsetof(PendingFrame, spare1) == 112 &&
                  offsetof(PendingFrame, spare2) == 116 && offsetof(PendingFrame, spare3) == 120,
              "PendingFrame member offsets (Qt 6, 32-bit)");
static_assert(sizeof(HostReadItem) == 20, "HostReadItem size (Qt 6, 32-bit)");
#    else
static_assert(sizeof(PlcVariable) == 120, "PlcVariable layout (Qt 6, 64-bit)");
static_assert(offsetof(PlcVariable, name) == 24 && offsetof(PlcVariable, addressText) == 48 &&
                  offsetof(PlcVariable, kind) == 72 && offsetof(PlcVariable, registerIndex) == 76 &&
                  offsetof(PlcVariable, station) == 80 && offsetof(PlcVariable, registerCount) == 84 &&
                  offsetof(PlcVariable, aux1) == 88 && offsetof(PlcVariable, aux2) == 92 &&
                  offsetof(PlcVariable, data) == 96,
              "PlcVariable member offsets (Qt 6, 64-bit)");
static_assert(sizeof(PendingFrame) == 176, "PendingFrame layout (Qt 6, 64-bit)");
static_assert(offsetof(PendingFrame, frameLength) == 24 && offsetof(PendingFrame, expectedReplyLength) == 28 &&
                  offsetof(PendingFrame, replyDataOffset) == 32 && offsetof(PendingFrame, replyDataLength) == 36 &&
                  offsetof(PendingFrame, variable) == 40 && offsetof(PendingFrame, spare1) == 160 &&
                  offsetof(PendingFrame, spare2) == 164 && offsetof(PendingFrame, spare3) == 168,
              "PendingFrame member offsets (Qt 6, 64-bit)");
static_assert(sizeof(HostReadItem) == 32, "HostReadItem size (Qt 6, 64-bit)");
#    endif
#  endif
#endif

#endif  // TAVKON_H
