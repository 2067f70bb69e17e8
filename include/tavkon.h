// Public interface of the Tavkon controller driver: the shared records, the
// callback types and the exported entry points a host program calls.
#ifndef TAVKON_H
#define TAVKON_H

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>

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
    int32_t id = 0;
    int32_t subId = 0;
    int32_t direction = 0;  // 0 read, 1 write
    int32_t variant = 0;
    int32_t linkTag = 0;
    int32_t resultCode = 0;
    QString name;
    QString addressText;
    int32_t kind = 0;
    int32_t registerIndex = 0;
    int32_t station = 0;
    int32_t registerCount = 0;
    int32_t aux1 = 0;
    int32_t aux2 = 0;
    QByteArray data;
};

// One encoded request waiting to be sent, with what it serves. `frame` comes
// first, so the address ComCommunication returns is also the frame's address.
struct PendingFrame {
    QByteArray frame;
    int32_t frameLength = 0;
    int32_t expectedReplyLength = 0;  // 0: no reply awaited; -1: any length
    int32_t replyDataOffset = 0;
    int32_t replyDataLength = 0;
    PlcVariable variable;
    int32_t spare1 = 0;
    int32_t spare2 = 0;
    int32_t spare3 = 0;
};

// The start of an item of the host's list handed to ReCreatReadVarList: two
// words of the host's own, then the address text. A host may use this type or
// any larger type that starts the same way; QList holds such items through
// pointers, since they are larger than a pointer.
struct HostReadItem {
    int32_t hostWord0 = 0;
    int32_t hostWord1 = 0;
    QString addressText;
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
TAVKON_EXPORT void TAVKON_CALL RegistCallBackFuncIntf(OnceReadDoneCallBack onceReadDone,
                                                      VarNoticeCallBack varNotice);
TAVKON_EXPORT void TAVKON_CALL FlashLocalRegister(int a, int b, int c);
TAVKON_EXPORT int TAVKON_CALL QueryFinishFlag();
TAVKON_EXPORT int TAVKON_CALL PLCAddressChangeIntef(int kind, const QString& addressText);
TAVKON_EXPORT PendingFrame* TAVKON_CALL ComCommunication();
TAVKON_EXPORT PlcVariable* TAVKON_CALL DataCom(const QByteArray& reply, int receivedLength);
TAVKON_EXPORT int TAVKON_CALL AddListReadVar(PlcVariable* variable);
TAVKON_EXPORT int TAVKON_CALL AddListWriteVar(PlcVariable* variable, int force);
TAVKON_EXPORT int TAVKON_CALL AddListOnceReadVar(PlcVariable* variable, int force);
TAVKON_EXPORT int TAVKON_CALL ReCreatReadVarList(QList<HostReadItem>* hostList);
TAVKON_EXPORT int TAVKON_CALL GetRegisterData(const QString& name, int kind, const QString& addressText,
                                              int station, QByteArray& buffer, int count);
TAVKON_EXPORT int TAVKON_CALL SetRegisterData(const QString& name, int kind, const QString& addressText,
                                              int station, QByteArray& buffer, int count, int id, int subId);
}

// The layouts are a binary interface: pinned here for the 32-bit build the
// hosts use and for the 64-bit build, against Qt 4 and Qt 5 alike (in both,
// QString and QByteArray hold one pointer to their shared data).
#if !defined(TAVKON_NO_LAYOUT_CHECKS)
static_assert(sizeof(QString) == sizeof(void*) && sizeof(QByteArray) == sizeof(void*),
              "Qt strings and byte arrays must be one pointer wide");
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
// The six integers in front of the strings sit alike in both widths.
static_assert(offsetof(PlcVariable, id) == 0 && offsetof(PlcVariable, subId) == 4 &&
                  offsetof(PlcVariable, direction) == 8 && offsetof(PlcVariable, variant) == 12 &&
                  offsetof(PlcVariable, linkTag) == 16 && offsetof(PlcVariable, resultCode) == 20,
              "PlcVariable leading members");
static_assert(offsetof(PendingFrame, frame) == 0, "the frame's address is the entry's address");
static_assert(offsetof(HostReadItem, hostWord0) == 0 && offsetof(HostReadItem, hostWord1) == 4,
              "HostReadItem leading words");
#  if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(PlcVariable) == 60, "PlcVariable layout (32-bit)");
static_assert(offsetof(PlcVariable, name) == 24 && offsetof(PlcVariable, addressText) == 28 &&
                  offsetof(PlcVariable, kind) == 32 && offsetof(PlcVariable, registerIndex) == 36 &&
                  offsetof(PlcVariable, station) == 40 && offsetof(PlcVariable, registerCount) == 44 &&
                  offsetof(PlcVariable, aux1) == 48 && offsetof(PlcVariable, aux2) == 52 &&
                  offsetof(PlcVariable, data) == 56,
              "PlcVariable member offsets (32-bit)");
static_assert(sizeof(PendingFrame) == 92, "PendingFrame layout (32-bit)");
static_assert(offsetof(PendingFrame, frameLength) == 4 && offsetof(PendingFrame, expectedReplyLength) == 8 &&
                  offsetof(PendingFrame, replyDataOffset) == 12 && offsetof(PendingFrame, replyDataLength) == 16 &&
                  offsetof(PendingFrame, variable) == 20 && offsetof(PendingFrame, spare1) == 80 &&
                  offsetof(PendingFrame, spare2) == 84 && offsetof(PendingFrame, spare3) == 88,
              "PendingFrame member offsets (32-bit)");
static_assert(offsetof(HostReadItem, addressText) == 8, "HostReadItem layout (32-bit)");
#  else
static_assert(sizeof(PlcVariable) == 72, "PlcVariable layout (64-bit)");
static_assert(offsetof(PlcVariable, name) == 24 && offsetof(PlcVariable, addressText) == 32 &&
                  offsetof(PlcVariable, kind) == 40 && offsetof(PlcVariable, registerIndex) == 44 &&
                  offsetof(PlcVariable, station) == 48 && offsetof(PlcVariable, registerCount) == 52 &&
                  offsetof(PlcVariable, aux1) == 56 && offsetof(PlcVariable, aux2) == 60 &&
                  offsetof(PlcVariable, data) == 64,
              "PlcVariable member offsets (64-bit)");
static_assert(sizeof(PendingFrame) == 112, "PendingFrame layout (64-bit)");
static_assert(offsetof(PendingFrame, frameLength) == 8 && offsetof(PendingFrame, expectedReplyLength) == 12 &&
                  offsetof(PendingFrame, replyDataOffset) == 16 && offsetof(PendingFrame, replyDataLength) == 20 &&
                  offsetof(PendingFrame, variable) == 24 && offsetof(PendingFrame, spare1) == 96 &&
                  offsetof(PendingFrame, spare2) == 100 && offsetof(PendingFrame, spare3) == 104,
              "PendingFrame member offsets (64-bit)");
static_assert(offsetof(HostReadItem, addressText) == 8, "HostReadItem layout (64-bit)");
#  endif
#endif

#endif  // TAVKON_H
