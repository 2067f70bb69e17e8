// A tiny program built against the installed package: it drives one cyclic
// read through the installed library and checks the frame and the value.
#include <tavkon.h>

#include <cstdio>

namespace {

int failures = 0;

void Expect(bool ok, const char* what)
{
    if (!ok) {
        std::printf("FAILED: %s\n", what);
        ++failures;
    }
}

}  // namespace

int main()
{
    Expect(QueryFinishFlag() == 1, "QueryFinishFlag() is 1");
    Expect(PLCAddressChangeIntef(0, QString::fromLatin1("12")) == 12, "address text 12 is register 12");

    static ComInfo info = {};
    info.defaultStation = 1;
    info.retryLimit = 2;
    SetComInfo(&info);

    QList<HostReadItem> items;
    items.append(HostReadItem());
    Expect(ReCreatReadVarList(&items) == 3, "the rebuild makes three block reads");

    // Station 1, command "t": ">" "0" "1" "t", check 0x30+0x31+0x74 = 0xD5, CR.
    const PendingFrame* frame = ComCommunication();
    Expect(frame != nullptr, "a frame to send");
    if (frame) {
        Expect(frame->frame == QByteArray(">01tD5\r"), "the read frame of register 2");
        Expect(frame->frameLength == 7 && frame->expectedReplyLength == 6, "frame and reply lengths");
    }

    const PlcVariable* result = DataCom(QByteArray("AA5--\r"), 6);
    Expect(result->resultCode == 1, "the reply is accepted");

    QByteArray values;
    Expect(GetRegisterData(QString(), 0, QString::fromLatin1("2"), 0, values, 1) == 1, "register 2 is read");
    Expect(values == QByteArray("\xA5\x00", 2), "register 2 holds 0xA5");

    if (failures == 0)
        std::printf("consumer: installed library works\n");
    return failures == 0 ? 0 : 1;
}
