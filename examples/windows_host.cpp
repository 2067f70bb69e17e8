// A Windows host of Tavkon.dll as the real ones are written: it loads the DLL
// at run time with LoadLibrary, finds each entry point by its exported name
// with GetProcAddress, registers __cdecl callbacks, hands over its settings
// record, runs cyclic reads and one once-read against canned replies and
// reads the registers back. Exit status 0 when every value arrived.
//
// Build it with the same MinGW-w64 and Qt as the DLL (see docs/windows.md),
// for example in the unpacked Qt 5 zip, which holds Qt's headers under sdk/:
//   i686-w64-mingw32-g++-posix -std=c++17 examples/windows_host.cpp -Iinclude
//       -isystem sdk/include -isystem sdk/include/QtCore -Lsdk/lib -lQt5Core -o windows_host.exe
// and run it next to the files of the dist folder. It is plain C++98, so the
// compiler of a Qt 4 host builds it too, in the unpacked Qt 4 zip against the
// host's own Qt 4 (README.txt there gives the command).
#include <tavkon.h>

#include <windows.h>

#include <cstdio>

namespace {

// The entry points this host uses, with the types and the calling convention
// the DLL exports them with.
struct Driver {
    void(TAVKON_CALL* setComInfo)(ComInfo*);
    void(TAVKON_CALL* registCallBackFuncIntf)(OnceReadDoneCallBack, VarNoticeCallBack);
    int(TAVKON_CALL* reCreatReadVarList)(QList<HostReadItem>*);
    int(TAVKON_CALL* addListOnceReadVar)(PlcVariable*, int);
    PendingFrame*(TAVKON_CALL* comCommunication)();
    PlcVariable*(TAVKON_CALL* dataCom)(const QByteArray&, int);
    int(TAVKON_CALL* getRegisterData)(const QString&, int, const QString&, int, QByteArray&, int);
};

template <typename Fn>
bool Resolve(HMODULE library, const char* name, Fn& fn)
{
    fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    if (!fn)
        std::printf("Tavkon.dll exports no %s\n", name);
    return fn != 0;
}

// What the controller (station 1, ASCII-hex variant) answers to each block
// read: "A", the data digits, two characters the driver does not examine, CR.
QByteArray CannedReply(const QByteArray& frame)
{
    if (frame.size() < 7 || !frame.startsWith(">01"))
        return QByteArray();
    switch (frame[3]) {
    case 'v': return "A1300\r";                           // register 0 = 0x13
    case 't': return "A2100\r";                           // register 2 = 0x21
    case 's': return "A00C800\r";                         // register 4 = 0x00C8
    case 'x': return "A" + QByteArray(74, '0') + "00\r";  // registers 10 to 29, all 0
    }
    return QByteArray();
}

// The callbacks run inside DataCom with the driver's list lock held: they only
// record what they were told.
struct OnceRead {
    int calls;
    int context, id, subId, status;
} onceRead;  // zero at start, as every static is

void TAVKON_CALL OnOnceReadDone(int context, int id, int subId, int status)
{
    ++onceRead.calls;
    onceRead.context = context;
    onceRead.id = id;
    onceRead.subId = subId;
    onceRead.status = status;
}

void TAVKON_CALL OnVarNotice(QList<PlcVariable>& /*always empty*/, int id, int /*flag*/)
{
    std::printf("variable %d given up\n", id);
}

int ReadRegister(const Driver& driver, int index)
{
    QByteArray buffer;  // two bytes per register, low byte first
    if (driver.getRegisterData(QString(), 0, QString::number(index), 0, buffer, 1) != 1 || buffer.size() < 2)
        return -1;
    return quint8(buffer[0]) | quint8(buffer[1]) << 8;
}

}  // namespace

int main()
{
    HMODULE library = LoadLibraryW(L"Tavkon.dll");
    if (!library) {
        std::printf("cannot load Tavkon.dll (error %lu)\n", GetLastError());
        return 1;
    }
    Driver driver = Driver();  // every entry point null until resolved
    if (!Resolve(library, "SetComInfo", driver.setComInfo) ||
        !Resolve(library, "RegistCallBackFuncIntf", driver.registCallBackFuncIntf) ||
        !Resolve(library, "ReCreatReadVarList", driver.reCreatReadVarList) ||
        !Resolve(library, "AddListOnceReadVar", driver.addListOnceReadVar) ||
        !Resolve(library, "ComCommunication", driver.comCommunication) ||
        !Resolve(library, "DataCom", driver.dataCom) || !Resolve(library, "GetRegisterData", driver.getRegisterData))
        return 1;

    // The settings record is the host's and must outlive every driver call.
    static ComInfo info;  // all zero, as every static is
    info.readBlockSize = 10;
    info.defaultStation = 1;
    info.retryLimit = 2;
    info.variant = 0;          // ASCII-hex
    info.callbackContext = 7;  // handed back to OnOnceReadDone
    driver.setComInfo(&info);
    driver.registCallBackFuncIntf(&OnOnceReadDone, &OnVarNotice);

    QList<HostReadItem> items;  // one item switches cyclic polling on
    items.append(HostReadItem());
    driver.reCreatReadVarList(&items);

    PlcVariable read;  // once: the "s" block, which fills register 4
    read.id = 2;
    read.kind = 4;
    read.registerIndex = 4;
    read.registerCount = 1;
    driver.addListOnceReadVar(&read, 0);

    // The communication loop: a real host sends the frame on its COM port and
    // waits for expectedReplyLength bytes or its own time-out.
    for (int turn = 0; turn < 6; ++turn) {
        const PendingFrame* request = driver.comCommunication();
        if (!request)
            continue;
        const QByteArray frame = request->frame;  // valid until DataCom only
        const QByteArray reply = CannedReply(frame);
        const int code = driver.dataCom(reply, reply.size())->resultCode;
        std::printf("%s -> %s: result %d\n", frame.left(4).constData(), reply.left(8).trimmed().constData(), code);
    }

    const int r0 = ReadRegister(driver, 0), r2 = ReadRegister(driver, 2), r4 = ReadRegister(driver, 4);
    std::printf("registers 0, 2, 4 = 0x%02X 0x%02X 0x%04X\n", r0, r2, r4);
    std::printf("once-read callback: %d call(s), context %d, id %d, subId %d, status %d\n", onceRead.calls,
                onceRead.context, onceRead.id, onceRead.subId, onceRead.status);
    const bool ok = r0 == 0x13 && r2 == 0x21 && r4 == 0xC8 && onceRead.calls == 1 && onceRead.context == 7 &&
        onceRead.id == 2 && onceRead.subId == 0 && onceRead.status == 1;
    std::printf("%s\n", ok ? "windows_host: every value arrived" : "windows_host: values missing");
    FreeLibrary(library);
    return ok ? 0 : 1;
}
