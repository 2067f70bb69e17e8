// Which list the scheduler serves next: writes, then once-reads, then the
// cyclic list, at most five writes and five once-reads in a row.
#include "support/exchange_test.h"
#include "support/wire_frames.h"

#include <string>

namespace tavkon::test {
namespace {

class ServingTest : public ExchangeTest {
protected:
    // One letter per call, every served request answered well: W write,
    // O once-read (kind 5, "t"), C cyclic read (kind 6, "v"), - nothing sent.
    std::string ServePattern(int calls)
    {
        std::string pattern;
        for (int i = 0; i < calls; ++i) {
            const PendingFrame* frame = Serve();
            if (!frame) {
                pattern += '-';
                continue;
            }
            switch (frame->frame.at(3)) {
            case 'S':
            case 'M': pattern += 'W'; break;
            case 't': pattern += 'O'; break;
            case 'v': pattern += 'C'; break;
            default: pattern += '?'; break;
            }
            EXPECT_EQ(Answer(controller.Reply(frame->frame)), 1) << "call " << i;
        }
        return pattern;
    }

    void QueueWrites(int count)
    {
        for (int i = 0; i < count; ++i)
            QueueWrite(WriteVariable(20, static_cast<uint16_t>(i), i));
    }

    void QueueOnceReads(int count)
    {
        for (int i = 0; i < count; ++i)
            QueueOnceRead(ReadVariable(5, i));
    }
};

TEST_F(ServingTest, NothingQueuedGivesNullAndMarksTheCycleComplete)
{
    for (int call = 0; call < 2; ++call) {
        info.cycleComplete = 0;
        EXPECT_EQ(Serve(), nullptr);
        EXPECT_EQ(info.cycleComplete, 1);
        EXPECT_EQ(driver->currentSource, 100);
    }
}

TEST_F(ServingTest, SixWritesGoFiveThenAnIdleCallThenTheSixth)
{
    // Six different registers, so nothing is folded together.
    const int registers[] = {20, 21, 22, 23, 24, 16};
    for (int i = 0; i < 6; ++i) {
        PlcVariable write = WriteVariable(registers[i], 0x100 + i, i);
        tavkon::AddListWriteVar(*driver, &write, 0);
    }
    for (int i = 0; i < 5; ++i) {
        const PendingFrame* frame = Serve();
        ASSERT_NE(frame, nullptr) << "call " << i;
        EXPECT_EQ(frame->variable.id, i);
        EXPECT_EQ(Answer(Bytes({'A', '\r'})), 1);
    }
    info.cycleComplete = 0;
    EXPECT_EQ(Serve(), nullptr);
    EXPECT_EQ(info.cycleComplete, 1);
    EXPECT_EQ(driver->writeList.size(), 1);

    const PendingFrame* sixth = Serve();
    ASSERT_NE(sixth, nullptr);
    EXPECT_EQ(sixth->variable.id, 5);
    EXPECT_EQ(sixth->variable.registerIndex, 16);
}

TEST_F(ServingTest, WritesAndOnceReadsTakeFiveTurnsEachThenAnIdleCall)
{
    QueueWrites(12);
    QueueOnceReads(12);
    EXPECT_EQ(ServePattern(22), "WWWWWOOOOO-WWWWWOOOOO-");
}

TEST_F(ServingTest, AllThreeListsGiveFiveWritesFiveOnceReadsOneCyclic)
{
    QueueWrites(12);
    QueueOnceReads(12);
    QueueCyclic(ReadVariable(6));
    EXPECT_EQ(ServePattern(22), "WWWWWOOOOOCWWWWWOOOOOC");
}

TEST_F(ServingTest, OnceReadsAloneRunFiveThenAnIdleCall)
{
    QueueOnceReads(7);
    EXPECT_EQ(ServePattern(8), "OOOOO-OO");
}

TEST_F(ServingTest, AWaitingFrameIsHandedOutAgainWhateverTheListsDo)
{
    QueueWrite(WriteVariable(20, 0x1234, 1));
    PendingFrame* first = Serve();
    ASSERT_NE(first, nullptr);
    const QByteArray bytes = first->frame;

    QueueWrite(WriteVariable(21, 7, 2));
    QueueOnceRead(ReadVariable(5, 3));
    QueueCyclic(ReadVariable(6));
    info.cycleComplete = 0;
    for (int call = 0; call < 3; ++call) {
        EXPECT_EQ(Serve(), first);
        EXPECT_EQ(Hex(first->frame), Hex(bytes));
    }
    EXPECT_EQ(driver->sendQueue.size(), 1);
    EXPECT_EQ(driver->writeStreak, 1);
    EXPECT_EQ(driver->onceReadStreak, 0);
    EXPECT_EQ(driver->currentSource, 1);
    EXPECT_EQ(info.cycleComplete, 0);
}

TEST_F(ServingTest, BinaryVariantServesWritesButNeverReads)
{
    info.variant = 1;
    controller = ScriptedController(ScriptedController::Variant::Binary);
    QueueOnceRead(ReadVariable(5, 1));
    QueueCyclic(ReadVariable(6));

    // The once-read turn is taken (and used up) although nothing is sent.
    std::string sources;
    for (int call = 0; call < 12; ++call) {
        EXPECT_EQ(Serve(), nullptr) << "call " << call;
        sources += static_cast<char>('0' + driver->currentSource);
        if (call == 4) {
            EXPECT_EQ(driver->onceReadStreak, 5);
        }
    }
    EXPECT_EQ(sources, "222220222220");
    EXPECT_EQ(driver->onceReadStreak, 0);
    EXPECT_EQ(driver->onceReadList.size(), 1);
    EXPECT_EQ(driver->cyclicReadList.size(), 1);

    QueueWrite(WriteVariable(40, 0x0102, 4));
    const PendingFrame* write = Serve();
    ASSERT_NE(write, nullptr);
    EXPECT_EQ(write->frameLength, 24);
    EXPECT_EQ(write->expectedReplyLength, 8);
    EXPECT_EQ(Answer(controller.Reply(write->frame)), 1);
    EXPECT_TRUE(driver->writeList.isEmpty());
    EXPECT_EQ(controller.Register(40), 0x0102);
}

// An ASCII write the variant cannot express: the host is told, nothing goes
// into the image since nothing was sent, and the entry leaves the list so the
// writes behind it are not blocked.
struct UnsendableWrite {
    const char* name;
    int kind;
    int reg;
    int registerCount;
    QByteArray data;
};

class UnsendableWriteTest : public ServingTest, public ::testing::WithParamInterface<UnsendableWrite> {};

TEST_P(UnsendableWriteTest, IsNoticedAndDroppedUnechoedAndTheNextWriteGoesOut)
{
    const UnsendableWrite& c = GetParam();
    PlcVariable bad = WriteVariable(c.reg, 0, 7);
    bad.kind = c.kind;
    bad.registerCount = c.registerCount;
    bad.data = c.data;
    QueueWrite(bad);
    QueueWrite(WriteVariable(20, 0x1234, 8));
    const PlcVariable resultBefore = driver->result;

    EXPECT_EQ(Serve(), nullptr);
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].kind, CallbackRecord::VarNotice);
    EXPECT_EQ(calls()[0].id, 7);
    EXPECT_EQ(calls()[0].b, 1);
    ASSERT_EQ(driver->writeList.size(), 1);
    EXPECT_EQ(driver->writeList.first().id, 8);
    EXPECT_TRUE(driver->sendQueue.isEmpty());
    EXPECT_EQ(driver->currentSource, 1);
    ExpectSameVariable(driver->result, resultBefore);
    for (int reg = 0; reg < Tavkon::kRegisterCount; ++reg)
        EXPECT_EQ(driver->registerImage[reg], 0) << "register " << reg;

    const PendingFrame* next = Serve();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(Hex(next->frame), "3E 30 31 53 31 32 33 34 37 45 0D");
}

INSTANTIATE_TEST_SUITE_P(AsciiVariant, UnsendableWriteTest,
                         ::testing::Values(UnsendableWrite{"KindOne", 1, 20, 1, Bytes({0x34, 0x12})},
                                           UnsendableWrite{"TwoRegisters", 0, 20, 2, Bytes({0x34, 0x12})},
                                           UnsendableWrite{"RegisterNineteen", 0, 19, 1, Bytes({0x34, 0x12})},
                                           UnsendableWrite{"OneDataByte", 0, 20, 1, Bytes({0x34})}),
                         [](const ::testing::TestParamInfo<UnsendableWrite>& info) { return info.param.name; });

}  // namespace
}  // namespace tavkon::test
