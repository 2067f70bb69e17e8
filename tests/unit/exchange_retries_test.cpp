// Failed replies: the frame is offered again while retries are left, the
// request is given up after them, and failureCount runs across requests.
#include "support/exchange_test.h"
#include "support/wire_frames.h"

namespace tavkon::test {
namespace {

using RetryTest = ExchangeTest;

TEST_F(RetryTest, TwoRetriesThenTheGiveUpWithCode44)
{
    // id 3, an "x" read that awaits 78 bytes, nothing received; retryLimit 2.
    QueueCyclic(ReadVariable(1, 3));
    PendingFrame* frame = Serve();
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->expectedReplyLength, 78);
    const QByteArray bytes = frame->frame;

    for (int failure = 1; failure <= 2; ++failure) {
        EXPECT_EQ(Answer(QByteArray(), 0), 0) << "failure " << failure;
        EXPECT_EQ(info.failureCount, failure);
        EXPECT_TRUE(driver->commFault.load());
        EXPECT_EQ(driver->result.id, 0) << "the result record still describes no request";
        EXPECT_TRUE(calls().empty());
        EXPECT_EQ(Serve(), frame);
        EXPECT_EQ(Hex(frame->frame), Hex(bytes));
    }
    EXPECT_EQ(Answer(QByteArray(), 0), 44);
    EXPECT_EQ(info.failureCount, 0);
    EXPECT_TRUE(driver->sendQueue.isEmpty());
    EXPECT_EQ(driver->result.id, 3);
    EXPECT_EQ(driver->result.kind, 1);
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].kind, CallbackRecord::VarNotice);
    EXPECT_EQ(calls()[0].id, 3);
    EXPECT_EQ(calls()[0].a, 0) << "the list handed over is empty";
    EXPECT_EQ(calls()[0].b, 1);

    // The cyclic entry survives the give-up and is polled again.
    ASSERT_EQ(driver->cyclicReadList.size(), 1);
    const PendingFrame* again = Serve();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Hex(again->frame), Hex(bytes));
}

TEST_F(RetryTest, AGoodReplyAfterARetryFinishesTheRequest)
{
    QueueWrite(WriteVariable(20, 0x1234, 6));
    ASSERT_NE(Serve(), nullptr);
    EXPECT_EQ(Answer(QByteArray("AA")), 0);  // the right length, but no carriage return
    EXPECT_EQ(Exchange(), 1);
    EXPECT_FALSE(driver->commFault.load());
    EXPECT_TRUE(driver->writeList.isEmpty());
    EXPECT_EQ(driver->result.id, 6);
    EXPECT_EQ(controller.Register(20), 0x1234);
}

class NoRetryTest : public ExchangeTest, public ::testing::WithParamInterface<int> {};

TEST_P(NoRetryTest, TheFirstFailureGivesUp)
{
    info.retryLimit = GetParam();
    QueueCyclic(ReadVariable(5, 12));
    ASSERT_NE(Serve(), nullptr);
    EXPECT_EQ(Answer(QByteArray(), 0), 41);
    EXPECT_TRUE(driver->sendQueue.isEmpty());
    EXPECT_EQ(info.failureCount, 0);
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].id, 12);
}

INSTANTIATE_TEST_SUITE_P(LimitZeroOrLess, NoRetryTest, ::testing::Values(0, -1, -5));

// A good reply does not reset failureCount, so failures of different
// requests add up.
TEST_F(RetryTest, FailuresOfDifferentRequestsAddUp)
{
    info.retryLimit = 1;
    QueueWrite(WriteVariable(20, 0x0011, 1));
    QueueWrite(WriteVariable(21, 0x0022, 2));

    ASSERT_NE(Serve(), nullptr);
    EXPECT_EQ(Answer(QByteArray(), 0), 0);
    EXPECT_EQ(Exchange(), 1);
    EXPECT_EQ(info.failureCount, 1);
    EXPECT_EQ(driver->result.id, 1);

    const PendingFrame* second = Serve();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->variable.id, 2);
    EXPECT_EQ(Answer(QByteArray(), 0), 43);
    EXPECT_EQ(info.failureCount, 0);
    EXPECT_EQ(driver->result.id, 2);
    EXPECT_TRUE(driver->writeList.isEmpty());
}

// The host may carry failureCount in from earlier; it is honoured.
TEST_F(RetryTest, AFailureCountHandedInShortensTheRetries)
{
    info.failureCount = 2;
    QueueCyclic(ReadVariable(6, 0));
    ASSERT_NE(Serve(), nullptr);
    EXPECT_EQ(Answer(QByteArray("A0\r")), 71);
    EXPECT_EQ(info.failureCount, 0);
}

}  // namespace
}  // namespace tavkon::test
