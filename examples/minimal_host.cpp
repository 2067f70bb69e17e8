// The smallest complete host of the Tavkon driver. It hands over the settings
// record and the callbacks, starts cyclic polling, queues one write and one
// once-read, runs the communication loop against a link and reads the values
// back from the register image.
//
// The link is a fake controller in this process, so the example runs
// anywhere; a real host sends the frame on its serial line or socket instead.
#include <tavkon.h>

#include <cstdio>
#include <functional>

namespace {

// ---- The link: one request out, one reply back -----------------------------
using Link = std::function<QByteArray(const QByteArray& frame)>;

quint16 controller[100] = {0x13, 0, 0x21, 0, 0x00C8};  // the fake's registers

QByteArray Hex(unsigned value, int digits)
{
    return QByteArray::number(value, 16).toUpper().rightJustified(digits, '0');
}

// Station 1 of the ASCII-hex variant. A read reply is "A", the data digits,
// two characters the driver does not examine, and a carriage return.
QByteArray FakeController(const QByteArray& frame)
{
    if (frame.size() < 7 || !frame.startsWith(">01"))
        return QByteArray();  // not for us: no reply
    switch (frame[3]) {
    case 'v': return "A" + Hex(controller[0], 2) + "00\r";
    case 't': return "A" + Hex(controller[2], 2) + "00\r";
    case 's': return "A" + Hex(controller[4], 4) + "00\r";
    case 'x': {  // registers 10 to 29; 18, 19 and 29 have two digits
        QByteArray data;
        for (int r = 10; r <= 29; ++r)
            data += Hex(controller[r], (r == 18 || r == 19 || r == 29) ? 2 : 4);
        return "A" + data + "00\r";
    }
    case 'S': controller[20] = frame.mid(4, 4).toUShort(nullptr, 16); return "A\r";
    }
    return QByteArray();
}

// ---- Callbacks: they run inside ComCommunication or DataCom with the ---------
// ---- driver's list lock held, so they only record; no driver calls here. -----
bool onceReadFinished = false;

void TAVKON_CALL OnOnceReadDone(int context, int id, int subId, int status)
{
    std::printf("once-read %d/%d %s (context %d)\n", id, subId, status == 1 ? "done" : "given up", context);
    onceReadFinished = true;
}

void TAVKON_CALL OnVarNotice(QList<PlcVariable>& /*always empty*/, int id, int /*flag*/)
{
    std::printf("notice for variable %d\n", id);
}

// A frame or reply for the log: the carriage return shown, long ones cut.
QByteArray Printable(const QByteArray& bytes)
{
    QByteArray shown = bytes.size() > 12 ? bytes.left(9) + "..." + bytes.right(1) : bytes;
    return shown.replace('\r', "<CR>");
}

// What a host does about the result code of an exchange.
const char* Outcome(int resultCode)
{
    if (resultCode == 1 || resultCode == 100)
        return "accepted";
    if (resultCode == 0)
        return "failed, the frame is sent again";
    return "given up";  // 11..22, 41..52, 71..82 and the same +100
}

quint16 ReadRegister(int index)
{
    QByteArray buffer;  // receives two bytes per register, low byte first
    if (GetRegisterData(QString(), 0, QString::number(index), 0, buffer, 1) != 1 || buffer.size() < 2)
        return 0;  // refused, or no image in use (multiStation)
    return quint8(buffer[0]) | quint8(buffer[1]) << 8;
}

}  // namespace

int main()
{
    // The settings record is the host's and must outlive every driver call.
    static ComInfo info = {};
    info.readBlockSize = 10;  // once-reads longer than this are split
    info.defaultStation = 1;
    info.retryLimit = 2;       // failed replies tolerated before a give-up
    info.variant = 0;          // ASCII-hex variant
    info.linkTag = 0;          // the tag our variables carry too
    info.callbackContext = 7;  // handed back to OnOnceReadDone
    SetComInfo(&info);
    RegistCallBackFuncIntf(&OnOnceReadDone, &OnVarNotice);

    QList<HostReadItem> items;  // one item switches cyclic polling on
    items.append(HostReadItem());
    ReCreatReadVarList(&items);

    PlcVariable write;  // register 20 := 0x1234; the driver keeps a copy
    write.id = 1;
    write.direction = 1;
    write.station = 1;
    write.registerIndex = 20;
    write.registerCount = 1;
    write.data = QByteArray("\x34\x12", 2);  // low byte first
    AddListWriteVar(&write, 0);

    PlcVariable read;  // once: the "s" block, which fills register 4
    read.id = 2;
    read.kind = 4;
    read.registerIndex = 4;
    read.registerCount = 1;
    AddListOnceReadVar(&read, 0);

    // The loop. A real host runs it for ever on one thread, waits for
    // expectedReplyLength bytes or its own time-out, and passes 0 as the
    // received length when nothing came.
    Link link = FakeController;
    for (int turn = 0; turn < 8; ++turn) {
        const PendingFrame* request = ComCommunication();
        if (!request)
            continue;                             // nothing to send just now
        const QByteArray frame = request->frame;  // `request` is valid until DataCom only
        const QByteArray reply = link(frame);
        const int code = DataCom(reply, reply.size())->resultCode;
        std::printf("%-16s -> %-16s %3d %s\n", Printable(frame).constData(), Printable(reply).constData(), code,
                    Outcome(code));
    }

    for (int index : {0, 2, 4, 20})
        std::printf("register %d = 0x%04X\n", index, ReadRegister(index));
    return onceReadFinished && ReadRegister(20) == 0x1234 ? 0 : 1;
}
