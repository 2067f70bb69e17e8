// The result code of an exchange: the families of both reply paths, the
// offset n taken from the variable's id, and the codes DataCom gives itself.
#include "support/exchange_test.h"
#include "support/wire_frames.h"

#include <cstring>

namespace tavkon::test {
namespace {

constexpr int kForeignTag = 7;  // any linkTag other than the settings record's 0

// A 6-byte reply to a "t" or "v" read: "A", two digits, two characters, CR.
const QByteArray kShortRead("A7F00\r");

struct CodeCase {
    const char* name;
    bool foreign;
    int id;
    int kind;  // 5: a 6-byte reply is awaited; 1: 78 bytes
    QByteArray reply;
    int length;
    int code;
};

class ResultCodeTest : public ExchangeTest, public ::testing::WithParamInterface<CodeCase> {};

// With retryLimit 0 the first failure is final, so its code shows at once.
TEST_P(ResultCodeTest, FirstReplyGivesTheCode)
{
    const CodeCase& c = GetParam();
    info.retryLimit = 0;
    PlcVariable read = ReadVariable(c.kind, c.id);
    read.linkTag = c.foreign ? kForeignTag : 0;
    read.aux1 = -1;
    QueueCyclic(read);
    ASSERT_NE(Serve(), nullptr);
    EXPECT_EQ(Answer(c.reply, c.length), c.code);
    EXPECT_TRUE(driver->sendQueue.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    BothPaths, ResultCodeTest,
    ::testing::Values(CodeCase{"MatchingAccepted", false, 3, 5, kShortRead, 6, 1},
                      CodeCase{"MatchingNoReplyIdThree", false, 3, 1, QByteArray(), 0, 44},
                      CodeCase{"MatchingNoReplyIdZero", false, 0, 5, QByteArray(), 0, 41},
                      CodeCase{"MatchingNoReplyIdEleven", false, 11, 5, QByteArray(), 0, 52},
                      CodeCase{"MatchingNoReplyIdTwelve", false, 12, 5, QByteArray(), 0, 41},
                      CodeCase{"MatchingNoReplyIdMinusOne", false, -1, 5, QByteArray(), 0, 41},
                      CodeCase{"MatchingShortReply", false, 0, 5, QByteArray("A7F0\r"), 5, 71},
                      CodeCase{"MatchingLengthBeyondBuffer", false, 4, 5, QByteArray("A7F0\r"), 6, 15},
                      CodeCase{"MatchingNegativeLength", false, 11, 5, kShortRead, -1, 82},
                      CodeCase{"MatchingLowerCaseLead", false, 3, 5, QByteArray("a7F00\r"), 6, 14},
                      CodeCase{"MatchingLineFeedEnd", false, 11, 5, QByteArray("A7F00\n"), 6, 22},
                      CodeCase{"MatchingRejectedIdTwelve", false, 12, 5, QByteArray("A7F00\n"), 6, 11},
                      CodeCase{"ForeignAccepted", true, 3, 5, kShortRead, 6, 1},
                      CodeCase{"ForeignNoReplyIdThree", true, 3, 5, QByteArray(), 0, 144},
                      CodeCase{"ForeignNoReplyIdMinusOne", true, -1, 5, QByteArray(), 0, 141},
                      CodeCase{"ForeignNoReplyIdEleven", true, 11, 1, QByteArray(), 0, 152},
                      CodeCase{"ForeignLength77Of78", true, 0, 1, QByteArray(77, 'A'), 77, 171},
                      CodeCase{"ForeignLongReplyIdTwelve", true, 12, 5, QByteArray("A7F000\r"), 7, 171},
                      CodeCase{"ForeignWrongLengthIdEleven", true, 11, 5, QByteArray("A7F0\r"), 5, 182},
                      CodeCase{"ForeignLowerCaseLead", true, 5, 5, QByteArray("a7F00\r"), 6, 116},
                      CodeCase{"ForeignRejectedIdEleven", true, 11, 5, QByteArray("A7F00\n"), 6, 122},
                      CodeCase{"ForeignRejectedIdMinusOne", true, -1, 5, QByteArray("A7F00\n"), 6, 111}),
    [](const ::testing::TestParamInfo<CodeCase>& info) { return info.param.name; });

// The scripted controller answers every read kind with the length the
// driver awaits, so each exchange is accepted.
class EveryKindTest : public ExchangeTest, public ::testing::WithParamInterface<int> {};

TEST_P(EveryKindTest, ScriptedReplyIsAccepted)
{
    QueueCyclic(ReadVariable(GetParam(), 1));
    const PendingFrame* frame = Serve();
    ASSERT_NE(frame, nullptr);
    const QByteArray reply = controller.Reply(frame->frame);
    EXPECT_EQ(reply.size(), frame->expectedReplyLength);
    EXPECT_EQ(Answer(reply), 1);
}

INSTANTIATE_TEST_SUITE_P(AsciiReads, EveryKindTest, ::testing::Range(0, 7));

// On the foreign-tag path values are taken only from a variable with aux1
// -1, and 100 tells the host when they were not, or when framesAnswered
// already stood at 1.
struct ForeignAcceptCase {
    const char* name;
    int aux1;
    int framesAnswered;
    int code;
    uint16_t register2;
};

class ForeignAcceptTest : public ExchangeTest, public ::testing::WithParamInterface<ForeignAcceptCase> {};

TEST_P(ForeignAcceptTest, CodeAndValues)
{
    const ForeignAcceptCase& c = GetParam();
    PlcVariable read = ReadVariable(5, 2);
    read.linkTag = kForeignTag;
    read.aux1 = c.aux1;
    QueueCyclic(read);
    ASSERT_NE(Serve(), nullptr);
    info.framesAnswered = c.framesAnswered;
    EXPECT_EQ(Answer(QByteArray("Aa5zz\r")), c.code);
    EXPECT_EQ(driver->registerImage[2], c.register2);
    EXPECT_EQ(driver->cyclicReadList.size(), 1);
    EXPECT_EQ(driver->result.id, 2);  // booked as any finished request
    EXPECT_FALSE(driver->commFault.load());
}

INSTANTIATE_TEST_SUITE_P(ForeignTag, ForeignAcceptTest,
                         ::testing::Values(ForeignAcceptCase{"AuxZeroTakesNothing", 0, 0, 100, 0},
                                           ForeignAcceptCase{"AuxFiveTakesNothing", 5, 0, 100, 0},
                                           ForeignAcceptCase{"AuxMinusOneTakesValues", -1, 0, 1, 165},
                                           ForeignAcceptCase{"AuxMinusOneSecondFrame", -1, 1, 100, 165}),
                         [](const ::testing::TestParamInfo<ForeignAcceptCase>& info) { return info.param.name; });

// A write acknowledgement carries no values: bytes 1 to 6 of a binary reply
// are not read, whatever kind the write has.
TEST_F(ExchangeTest, ForeignWriteReplyLeavesTheImageAlone)
{
    info.variant = 1;
    PlcVariable write = WriteVariable(0, 0x0102, 1);
    write.kind = 6;  // a read reply of this kind would fill register 0
    write.linkTag = kForeignTag;
    write.aux1 = -1;
    QueueWrite(write);
    ASSERT_NE(Serve(), nullptr);
    EXPECT_EQ(Answer(QByteArray("A7F1234\r")), 1);
    EXPECT_EQ(driver->registerImage[0], 0);
    EXPECT_TRUE(driver->writeList.isEmpty());
}

TEST_F(ExchangeTest, AnyLengthAwaitedStillReportsAMissingReply)
{
    info.retryLimit = 0;
    QueueCyclic(ReadVariable(5, 3));
    PendingFrame* frame = Serve();
    ASSERT_NE(frame, nullptr);
    frame->expectedReplyLength = -1;
    EXPECT_EQ(Answer(QByteArray("A5\r")), 1);  // 3 bytes, not the 6 of a "t" reply

    frame = Serve();
    ASSERT_NE(frame, nullptr);
    frame->expectedReplyLength = -1;
    EXPECT_EQ(Answer(QByteArray(), 0), 44);
}

// DataCom while nothing is queued: code 1 and no other effect, also right
// after a finished write, when currentSource still names writeList.
TEST_F(ExchangeTest, NothingQueuedGivesOneAndChangesNothing)
{
    QueueCyclic(ReadVariable(6));
    ASSERT_EQ(Answer(kShortRead), 1);
    EXPECT_EQ(driver->currentSource, 100);
    EXPECT_EQ(driver->cyclicReadList.size(), 1);
    EXPECT_EQ(driver->result.name, QString());
    EXPECT_EQ(driver->result.kind, 0);
    EXPECT_TRUE(calls().empty());

    QueueWrite(WriteVariable(20, 0x1234, 4));
    QueueWrite(WriteVariable(21, 0x0001, 5));
    ASSERT_NE(Serve(), nullptr);
    ASSERT_EQ(Answer(Bytes({'A', '\r'})), 1);
    calls().clear();
    const ComInfo infoBefore = info;
    const PlcVariable resultBefore = driver->result;
    const int cycleReplyCount = driver->cycleReplyCount;

    for (const QByteArray& reply : {QByteArray(), QByteArray("A\r"), QByteArray("junk")}) {
        PlcVariable* result = tavkon::DataCom(*driver, reply, reply.size());
        EXPECT_EQ(result, &driver->result);
        EXPECT_EQ(result->resultCode, 1);
    }
    ExpectSameVariable(driver->result, resultBefore);
    ASSERT_EQ(driver->writeList.size(), 1);
    EXPECT_EQ(driver->writeList.first().id, 5);
    EXPECT_EQ(driver->cyclicReadList.size(), 1);
    EXPECT_EQ(driver->cycleReplyCount, cycleReplyCount);
    EXPECT_FALSE(driver->commFault.load());
    EXPECT_EQ(std::memcmp(&info, &infoBefore, sizeof info), 0) << "ComInfo changed";
    EXPECT_TRUE(calls().empty());
}

// A request that awaits no reply and gets none is settled like a good reply
// with no content: not sent again, not given up, nothing purged.
struct SilentCase {
    const char* name;
    int linkTag;
    int aux1;
    int code;
};

class NoReplyAwaitedTest : public ExchangeTest, public ::testing::WithParamInterface<SilentCase> {
protected:
    NoReplyAwaitedTest()
    {
        info.variant = 1;
        info.retryLimit = 0;  // any failure would give up and purge at once
        controller = ScriptedController(ScriptedController::Variant::Binary);
    }

    // A broadcast (station 0) with a write for station 1 and a once-read behind it.
    void QueueBroadcast()
    {
        PlcVariable broadcast = WriteVariable(40, 0x0102, 2, 0);
        broadcast.linkTag = GetParam().linkTag;
        broadcast.aux1 = GetParam().aux1;
        QueueWrite(broadcast);
        QueueWrite(WriteVariable(41, 0x0304, 3, 1));
        QueueOnceRead(ReadVariable(5, 9));
    }
};

TEST_P(NoReplyAwaitedTest, SilenceIsASuccess)
{
    QueueBroadcast();
    const PendingFrame* frame = Serve();
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->expectedReplyLength, 0);
    ASSERT_TRUE(controller.Reply(frame->frame).isEmpty());

    EXPECT_EQ(Answer(QByteArray(), 0), GetParam().code);
    EXPECT_TRUE(driver->sendQueue.isEmpty());
    EXPECT_FALSE(driver->commFault.load());
    EXPECT_EQ(info.failureCount, 0);
    EXPECT_EQ(driver->result.id, 2);
    EXPECT_TRUE(calls().empty());
    ASSERT_EQ(driver->writeList.size(), 1);
    EXPECT_EQ(driver->onceReadList.size(), 1);

    const PendingFrame* next = Serve();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->variable.id, 3);
    EXPECT_EQ(Answer(controller.Reply(next->frame)), 1);
}

TEST_P(NoReplyAwaitedTest, AnyReplyIsStillALengthFailure)
{
    QueueBroadcast();
    ASSERT_NE(Serve(), nullptr);
    // n is 3 for id 2.
    EXPECT_EQ(Answer(QByteArray("A\x01\x02\x03\x04\x05\x06\r", 8)), GetParam().linkTag == 0 ? 73 : 173);
    EXPECT_TRUE(driver->writeList.isEmpty());
    EXPECT_TRUE(driver->onceReadList.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(BinaryBroadcast, NoReplyAwaitedTest,
                         ::testing::Values(SilentCase{"MatchingTag", 0, 0, 1},
                                           SilentCase{"ForeignTagAuxZero", kForeignTag, 0, 100},
                                           SilentCase{"ForeignTagAuxMinusOne", kForeignTag, -1, 1}),
                         [](const ::testing::TestParamInfo<SilentCase>& info) { return info.param.name; });

// The ASCII read of a kind with no command awaits 0 bytes, yet a read always
// awaits a reply: silence fails it like any unanswered request, and the
// once-read is given up, not completed.
TEST_F(ExchangeTest, UnknownReadKindAnsweredBySilenceIsGivenUp)
{
    info.callbackContext = 31;
    info.retryLimit = 1;
    QueueOnceRead(ReadVariable(7, 4));
    const PendingFrame* frame = Serve();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(Hex(frame->frame), "3E 30 31 01 36 32 0D");
    ASSERT_EQ(frame->expectedReplyLength, 0);
    ASSERT_TRUE(controller.Reply(frame->frame).isEmpty());
    EXPECT_EQ(Answer(QByteArray(), 0), 0);
    EXPECT_TRUE(calls().empty());
    ASSERT_EQ(Serve(), frame) << "a retried request is offered again";
    // n is 5 for id 4.
    EXPECT_EQ(Answer(QByteArray(), 0), 45);
    EXPECT_TRUE(driver->onceReadList.isEmpty());
    EXPECT_TRUE(driver->commFault.load());
    ASSERT_EQ(calls().size(), 2u);
    EXPECT_EQ(calls()[0].kind, CallbackRecord::OnceReadDone);
    EXPECT_EQ(calls()[0].a, 31);
    EXPECT_EQ(calls()[0].id, 4);
    EXPECT_EQ(calls()[0].status, 2);
    EXPECT_EQ(calls()[1].kind, CallbackRecord::VarNotice);
    EXPECT_EQ(calls()[1].id, 4);
}

// Silence is judged by the record's direction, as the form check tells
// writes from reads: the same unknown-kind read registered with direction 1
// awaits 0 bytes as a write would, so silence settles it, and the once-read
// reports done (status 1) although nothing was read.
TEST_F(ExchangeTest, UnknownReadKindWithWriteDirectionIsSettledBySilence)
{
    info.callbackContext = 31;
    info.retryLimit = 1;
    PlcVariable read = ReadVariable(7, 4);
    read.direction = 1;
    QueueOnceRead(read);
    const PendingFrame* frame = Serve();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(Hex(frame->frame), "3E 30 31 01 36 32 0D");
    ASSERT_EQ(frame->expectedReplyLength, 0);
    uint16_t imageBefore[Tavkon::kRegisterCount];
    std::memcpy(imageBefore, driver->registerImage, sizeof imageBefore);
    EXPECT_EQ(Answer(QByteArray(), 0), 1);
    EXPECT_TRUE(driver->sendQueue.isEmpty());
    EXPECT_TRUE(driver->onceReadList.isEmpty());
    EXPECT_FALSE(driver->commFault.load());
    EXPECT_EQ(info.failureCount, 0);
    EXPECT_EQ(std::memcmp(imageBefore, driver->registerImage, sizeof imageBefore), 0) << "nothing stored";
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].kind, CallbackRecord::OnceReadDone);
    EXPECT_EQ(calls()[0].a, 31);
    EXPECT_EQ(calls()[0].id, 4);
    EXPECT_EQ(calls()[0].status, 1);
}

}  // namespace
}  // namespace tavkon::test
