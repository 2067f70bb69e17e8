// A host built against one Qt that loads a Tavkon library, calls every entry
// point and says whether the library ran or refused. Against a library built
// for another Qt major every call must refuse without touching a Qt object.
//   tavkon_qt_mix_host LIBRARY own|foreign
// Exits 0 when the library behaved as expected; stderr is the library's.
#include "support/library_loader.h"
#include "tavkon.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdio>
#include <cstring>

namespace {

// Every entry point is looked up by name first, and a missing one ends the run before anything is
// called. Then one fixed sequence of calls runs in both modes, and `own` picks the result each
// check expects, so a refusal is tested with the same arguments as a real run. Mismatches are
// printed and counted here without stopping the sequence, and the final count decides the exit
// code.
int failures = 0;

void Expect(bool holds, const char* what)
{
    if (!holds) {
        std::printf("mix_host: unexpected: %s\n", what);
        ++failures;
    }
}

// The cast is unchecked, so the signature and calling convention written at each use must match
// the export exactly. A missing name returns null and raises the failure count, which main tests
// before it uses a pointer.
template <typename Function>
Function Find(void* library, const char* name)
{
    void* symbol = tavkon_test::FindSymbol(library, name);
    if (!symbol) {
        std::printf("mix_host: %s is not exported\n", name);
        ++failures;
    }
    return reinterpret_cast<Function>(symbol);
}

void OnOnceReadDone(int, int, int, int) {}
void OnVarNotice(QList<PlcVariable>&, int, int) {}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || (std::strcmp(argv[2], "own") != 0 && std::strcmp(argv[2], "foreign") != 0)) {
        std::printf("usage: tavkon_qt_mix_host LIBRARY own|foreign\n");
        return 2;
    }
    const bool own = std::strcmp(argv[2], "own") == 0;
    void* library = tavkon_test::OpenLibrary(argv[1]);
    if (!library) {
        std::printf("mix_host: cannot load %s: %s\n", argv[1], tavkon_test::LibraryError().c_str());
        return 1;
    }

    auto setComInfo = Find<void(TAVKON_CALL*)(ComInfo*)>(library, "SetComInfo");
    auto registCallBacks =
        Find<void(TAVKON_CALL*)(OnceReadDoneCallBack, VarNoticeCallBack)>(library, "RegistCallBackFuncIntf");
    auto flash = Find<void(TAVKON_CALL*)(int, int, int)>(library, "FlashLocalRegister");
    auto queryFinish = Find<int(TAVKON_CALL*)()>(library, "QueryFinishFlag");
    auto addressChange = Find<int(TAVKON_CALL*)(int, const QString&)>(library, "PLCAddressChangeIntef");
    auto comCommunication = Find<PendingFrame*(TAVKON_CALL*)()>(library, "ComCommunication");
    auto dataCom = Find<PlcVariable*(TAVKON_CALL*)(const QByteArray&, int)>(library, "DataCom");
    auto addRead = Find<int(TAVKON_CALL*)(PlcVariable*)>(library, "AddListReadVar");
    auto addWrite = Find<int(TAVKON_CALL*)(PlcVariable*, int)>(library, "AddListWriteVar");
    auto addOnceRead = Find<int(TAVKON_CALL*)(PlcVariable*, int)>(library, "AddListOnceReadVar");
    auto rebuild = Find<int(TAVKON_CALL*)(QList<HostReadItem>*)>(library, "ReCreatReadVarList");
    auto getData =
        Find<int(TAVKON_CALL*)(const QString&, int, const QString&, int, QByteArray&, int)>(library, "GetRegisterData");
    auto setData = Find<int(TAVKON_CALL*)(const QString&, int, const QString&, int, QByteArray&, int, int, int)>(
        library, "SetRegisterData");
    // Tested once after all the lookups, so a single run lists every missing name.
    if (failures)
        return 1;

    ComInfo info;
    std::memset(&info, 0, sizeof info);
    info.defaultStation = 1;
    info.retryLimit = 2;
    info.readBlockSize = 10;
    // A nonzero mark: a library that runs must reset it to 0, while one that refuses must leave
    // the 7 in place.
    info.hostWord10 = 7;
    info.hostWord13 = 7;
    setComInfo(&info);
    Expect((info.hostWord10 == 0) == own, own ? "SetComInfo left hostWord10" : "SetComInfo changed the record");
    registCallBacks(&OnOnceReadDone, &OnVarNotice);
    flash(1, 2, 3);
    Expect(queryFinish() == 1, "QueryFinishFlag is not 1");
    Expect(addressChange(0, QString::fromLatin1("12")) == (own ? 12 : 0), "PLCAddressChangeIntef(0, \"12\")");
    // A first argument of 3 gives 3 in both modes, so this check does not depend on `own`.
    Expect(addressChange(3, QString::fromLatin1("12")) == 3, "PLCAddressChangeIntef(3, \"12\")");

    PlcVariable read;
    read.kind = 5;
    read.station = 1;
    read.registerCount = 1;
    read.addressText = QString::fromLatin1("2");
    Expect(addRead(&read) == (own ? 1 : 0), "AddListReadVar");
    QList<HostReadItem> items;
    HostReadItem item;
    item.addressText = QString::fromLatin1("1");
    items.append(item);
    // Comparing with `own` tests both directions: the count must be positive when the library runs
    // and must not be when it refuses.
    Expect((rebuild(&items) > 0) == own, "ReCreatReadVarList");
    PlcVariable once = read;
    Expect((addOnceRead(&once, 1) > 0) == own, "AddListOnceReadVar");

    // The read registered and the list rebuilt above give a running library something to send.
    const PendingFrame* frame = comCommunication();
    Expect((frame != nullptr) == own, own ? "ComCommunication gave no frame" : "ComCommunication gave a frame");
    const PlcVariable* result = dataCom(QByteArray(), 0);
    Expect(result != nullptr, "DataCom gave null");
    // The code is checked only for a refusal; a running library's answer to the empty reply is
    // left open.
    if (result && !own)
        Expect(result->resultCode == 1, "DataCom's resultCode is not 1");

    PlcVariable write;
    write.direction = 1;
    write.registerIndex = 4;
    write.registerCount = 1;
    write.addressText = QString::fromLatin1("4");
    // The explicit length keeps the zero byte, at which a plain C string would end. Low byte
    // first, the two bytes hold the value 1.
    write.data = QByteArray("\x01\x00", 2);
    Expect((addWrite(&write, 1) > 0) == own, "AddListWriteVar");

    // Filler that a refused read must leave as it is, compared below before the buffer is passed
    // on to the write.
    QByteArray buffer("\xAA\xBB", 2);
    const QString address = QString::fromLatin1("0");
    Expect(getData(QString(), 0, address, 1, buffer, 1) == (own ? 1 : 0), "GetRegisterData");
    if (!own)
        Expect(buffer == QByteArray("\xAA\xBB", 2), "GetRegisterData wrote into the buffer");
    Expect(setData(QString(), 0, address, 1, buffer, 1, 0, 0) == (own ? 1 : 0), "SetRegisterData");

    if (failures)
        return 1;
    std::printf("mix_host: the library %s\n", own ? "ran" : "refused every call");
    // Unloading comes after the last call, since the function pointers found above are invalid
    // from here on.
    tavkon_test::CloseLibrary(library);
    return 0;
}
