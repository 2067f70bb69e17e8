// The whole road: a rebuilt cyclic list polled round and round against the
// scripted controller while the host queues writes and once-reads, and the
// register image following every reply.
#include "core/register_data.h"
#include "lists/rebuild.h"
#include "support/exchange_test.h"
#include "support/qt_compat.h"
#include "support/wire_frames.h"

#include <string>

namespace tavkon::test {
namespace {

class RoadTest : public ExchangeTest {
protected:
    RoadTest()
    {
        info.writeMode = 2;  // SetRegisterData queues writes to the controller
        info.callbackContext = 40;
        HostReadItem item;
        item.addressText = QStringLiteral("D100");
        hostList.append(item);
    }

    // Register value as the host reads it.
    uint16_t Image(int reg)
    {
        QByteArray buffer;
        EXPECT_EQ(tavkon::GetRegisterData(*driver, QStringLiteral("r"), 0, QString::number(reg), 1, buffer, 1), 1);
        return buffer.size() < 2
            ? 0xFFFF
            : static_cast<uint16_t>(static_cast<uint8_t>(buffer[0]) | static_cast<uint8_t>(buffer[1]) << 8);
    }

    void HostWrites(int reg, uint16_t value, int id)
    {
        const QByteArray data = Bytes({value & 0xFF, value >> 8});
        tavkon::SetRegisterData(*driver, QStringLiteral("w"), 0, QString::number(reg), 1, data, 1, id, 0);
    }

    // Commands of the next `count` requests, each answered by the controller.
    std::string Poll(int count)
    {
        std::string commands;
        for (int i = 0; i < count; ++i) {
            const PendingFrame* frame = Serve();
            if (!frame)
                return commands + '-';
            commands += frame->frame.at(3);
            EXPECT_EQ(Answer(controller.Reply(frame->frame)), 1) << "request " << commands;
        }
        return commands;
    }

    QList<HostReadItem> hostList;
};

TEST_F(RoadTest, OneCyclicBlockRead)
{
    ASSERT_EQ(tavkon::ReCreatReadVarList(*driver, &hostList), 3);
    controller.Register(2) = 0x5A;

    const PendingFrame* frame = Serve();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(driver->currentSource, 0);
    EXPECT_EQ(Hex(frame->frame), "3E 30 31 74 44 35 0D");
    EXPECT_EQ(frame->frameLength, 7);
    EXPECT_EQ(frame->expectedReplyLength, 6);
    const QByteArray reply = controller.Reply(frame->frame);
    ASSERT_EQ(reply.size(), 6);

    const PlcVariable* result = tavkon::DataCom(*driver, reply, 6);
    EXPECT_EQ(result, &driver->result);
    EXPECT_EQ(result->resultCode, 1);
    EXPECT_TRUE(driver->sendQueue.isEmpty());
    ASSERT_EQ(driver->cyclicReadList.size(), 3);
    EXPECT_EQ(driver->cyclicReadList.last().name, QStringLiteral("t"));
    EXPECT_EQ(result->name, QStringLiteral("t"));
    EXPECT_EQ(result->addressText, QStringLiteral("D100"));
    EXPECT_EQ(result->kind, 5);
    EXPECT_TRUE(result->data.isEmpty());
    EXPECT_EQ(Image(2), 0x5A);
}

TEST_F(RoadTest, PollingRoundAndRoundWhileWritesAndOnceReadsComeIn)
{
    ASSERT_EQ(tavkon::ReCreatReadVarList(*driver, &hostList), 3);
    controller.Register(0) = 0x11;
    controller.Register(2) = 0x22;
    for (int reg = 10; reg <= 29; ++reg)
        controller.Register(reg) = static_cast<uint16_t>(0x1000 + reg);
    controller.Register(18) = 0x18;  // two-digit fields
    controller.Register(19) = 0x19;
    controller.Register(29) = 0x29;

    // First round: the image takes the three blocks.
    EXPECT_EQ(Poll(3), "tvx");
    EXPECT_EQ(Image(0), 0x11);
    EXPECT_EQ(Image(2), 0x22);
    EXPECT_EQ(Image(10), 0x100A);
    EXPECT_EQ(Image(16), 0x1010);
    EXPECT_EQ(Image(18), 0x18);
    EXPECT_EQ(Image(24), 0x1018);
    EXPECT_EQ(Image(29), 0x29);
    EXPECT_EQ(info.cycleComplete, 0);

    // Two writes and a once-read come in; they go first, then polling resumes.
    HostWrites(20, 0x4321, 21);
    HostWrites(22, 0x00FF, 22);
    PlcVariable once = ReadVariable(3, 9);
    once.subId = 4;
    ASSERT_EQ(tavkon::AddListOnceReadVar(*driver, &once, 0), 1);
    controller.Register(6) = 0xBEEF;
    controller.Register(2) = 0x33;
    controller.Register(12) = 0x0BAD;

    EXPECT_EQ(Poll(6), "SMatvx");
    EXPECT_EQ(controller.Register(20), 0x4321);
    EXPECT_EQ(controller.Register(22), 0x00FF);
    // The block write carries the image's values for its other registers.
    EXPECT_EQ(controller.Register(21), 0x1015);
    EXPECT_EQ(controller.Register(16), 0x1010);
    EXPECT_EQ(Image(6), 0xBEEF);
    EXPECT_EQ(Image(2), 0x33);
    EXPECT_EQ(Image(12), 0x0BAD);
    EXPECT_EQ(Image(20), 0x4321);
    EXPECT_EQ(Image(22), 0x00FF);
    ASSERT_EQ(calls().size(), 3u);
    EXPECT_EQ(calls()[0].kind, CallbackRecord::VarNotice);
    EXPECT_EQ(calls()[0].id, 21);
    EXPECT_EQ(calls()[1].kind, CallbackRecord::VarNotice);
    EXPECT_EQ(calls()[1].id, 22);
    EXPECT_EQ(calls()[2].kind, CallbackRecord::OnceReadDone);
    EXPECT_EQ(calls()[2].a, 40);
    EXPECT_EQ(calls()[2].id, 9);
    EXPECT_EQ(calls()[2].b, 4);
    EXPECT_EQ(calls()[2].status, 1);
    EXPECT_EQ(info.cycleComplete, 1);

    // The line drops one reply: the frame goes out again and the image keeps
    // the old value until the retry is answered.
    controller.Register(2) = 0x44;
    const PendingFrame* frame = Serve();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->frame.at(3), 't');
    EXPECT_EQ(Answer(QByteArray(), 0), 0);
    EXPECT_EQ(info.cycleComplete, 0);
    EXPECT_EQ(Image(2), 0x33);
    EXPECT_EQ(Serve(), frame);
    EXPECT_EQ(Answer(controller.Reply(frame->frame)), 1);
    EXPECT_EQ(Image(2), 0x44);

    // Round and round: every reply brings the controller's latest value.
    std::string commands;
    for (int step = 0; step < 12; ++step) {
        controller.Register(0) = static_cast<uint16_t>(0x80 + step);
        controller.Register(11) = static_cast<uint16_t>(0x1100 + step);
        const std::string polled = Poll(1);
        commands += polled;
        if (polled == "v") {
            EXPECT_EQ(Image(0), 0x80 + step) << "step " << step;
        } else if (polled == "x") {
            EXPECT_EQ(Image(11), 0x1100 + step) << "step " << step;
        }
    }
    EXPECT_EQ(commands, "vxtvxtvxtvxt");
    EXPECT_EQ(Image(0), 0x80 + 9);
    EXPECT_EQ(Image(11), 0x1100 + 10);
    EXPECT_EQ(Image(20), 0x4321);
    EXPECT_EQ(info.cycleComplete, 1);
    EXPECT_EQ(info.failureCount, 1) << "a good reply leaves the count";
    EXPECT_EQ(calls().size(), 3u);
}

}  // namespace
}  // namespace tavkon::test
