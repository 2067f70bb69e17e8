// BuildAsciiReadFrame: the 7-byte frames, the lengths of the
// command table and the queue entry.
#include "support/wire_frames.h"
#include "wire/encoders.h"

#include <chrono>
#include <climits>
#include <future>

namespace tavkon::test {
namespace {

struct ReadRow {
    const char* name;
    int32_t kind;
    int32_t station;
    ByteRow frame;
    int32_t expectedReplyLength;
    int32_t replyDataLength;
};
void PrintTo(const ReadRow& row, std::ostream* os)
{
    *os << row.name;
}

class AsciiReadFrame : public EncoderTest, public ::testing::WithParamInterface<ReadRow> {};

TEST_P(AsciiReadFrame, QueuesTheFrameAndTheLengthsOfItsKind)
{
    const ReadRow& row = GetParam();
    PlcVariable variable = FilledVariable();
    variable.kind = row.kind;
    variable.station = row.station;
    variable.data = FollowedByMarker(Bytes({0x34, 0x12}));
    const PlcVariable original = variable;

    Run(BuildAsciiReadFrame, variable);

    const PendingFrame* entry = ExpectQueued(ToBytes(row.frame));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->frameLength, 7);
    EXPECT_EQ(entry->expectedReplyLength, row.expectedReplyLength);
    EXPECT_EQ(entry->replyDataOffset, 1);
    EXPECT_EQ(entry->replyDataLength, row.replyDataLength);
    // A full copy with no field changed; the argument itself unchanged.
    ExpectSameVariable(entry->variable, original);
    ExpectSameVariable(variable, original);
    ExpectImage();
    EXPECT_TRUE(calls().empty());
}

// The check digits sum the two station digits and the command byte; only the
// low 8 bits of the sum and of the station go on the wire.
INSTANTIATE_TEST_SUITE_P(
    Rows, AsciiReadFrame,
    ::testing::Values(
        ReadRow{"kind0_x_3E30317844390D", 0, 1, {0x3E, 0x30, 0x31, 0x78, 0x44, 0x39, 0x0D}, 78, 74},
        ReadRow{"kind1_x_3E30317844390D", 1, 1, {0x3E, 0x30, 0x31, 0x78, 0x44, 0x39, 0x0D}, 78, 74},
        ReadRow{"kind2_b_3E30316243330D", 2, 1, {0x3E, 0x30, 0x31, 0x62, 0x43, 0x33, 0x0D}, 44, 40},
        ReadRow{"kind3_a_3E30316143320D", 3, 1, {0x3E, 0x30, 0x31, 0x61, 0x43, 0x32, 0x0D}, 8, 4},
        ReadRow{"kind4_s_3E30317344340D", 4, 1, {0x3E, 0x30, 0x31, 0x73, 0x44, 0x34, 0x0D}, 8, 4},
        ReadRow{"kind5_t_3E30317444350D", 5, 1, {0x3E, 0x30, 0x31, 0x74, 0x44, 0x35, 0x0D}, 6, 2},
        ReadRow{"kind6_v_3E30317644370D", 6, 1, {0x3E, 0x30, 0x31, 0x76, 0x44, 0x37, 0x0D}, 6, 2},
        // Outside 0..6, negative kinds included: the byte 0x01, lengths 0 and -4.
        ReadRow{"kind7_01_3E30310136320D", 7, 1, {0x3E, 0x30, 0x31, 0x01, 0x36, 0x32, 0x0D}, 0, -4},
        ReadRow{"kind_minus1_01_3E30310136320D", -1, 1, {0x3E, 0x30, 0x31, 0x01, 0x36, 0x32, 0x0D}, 0, -4},
        ReadRow{"kind_intmin_01", INT_MIN, 1, {0x3E, 0x30, 0x31, 0x01, 0x36, 0x32, 0x0D}, 0, -4},
        ReadRow{"kind_intmax_01", INT_MAX, 1, {0x3E, 0x30, 0x31, 0x01, 0x36, 0x32, 0x0D}, 0, -4},
        ReadRow{"kind100_01", 100, 1, {0x3E, 0x30, 0x31, 0x01, 0x36, 0x32, 0x0D}, 0, -4},
        ReadRow{"station12_3E31327844420D", 0, 0x12, {0x3E, 0x31, 0x32, 0x78, 0x44, 0x42, 0x0D}, 78, 74},
        ReadRow{"station0_3E30307844380D", 0, 0, {0x3E, 0x30, 0x30, 0x78, 0x44, 0x38, 0x0D}, 78, 74},
        // Station bits above 8 are dropped: 0x1AB and 0x100 send AB and 00.
        ReadRow{"stationAB_3E41427846420D", 0, 0xAB, {0x3E, 0x41, 0x42, 0x78, 0x46, 0x42, 0x0D}, 78, 74},
        ReadRow{"station1AB_3E41427846420D", 0, 0x1AB, {0x3E, 0x41, 0x42, 0x78, 0x46, 0x42, 0x0D}, 78, 74},
        ReadRow{"station100_3E30307844380D", 0, 0x100, {0x3E, 0x30, 0x30, 0x78, 0x44, 0x38, 0x0D}, 78, 74},
        ReadRow{"station_minus1_FF", 0, -1, {0x3E, 0x46, 0x46, 0x78, 0x30, 0x34, 0x0D}, 78, 74},
        // Check-value wrap: F F x sums to 0x104 (sends 04), F F t to 0x100 (sends 00).
        ReadRow{"stationFF_x_sum104_3E46467830340D", 0, 0xFF, {0x3E, 0x46, 0x46, 0x78, 0x30, 0x34, 0x0D}, 78, 74},
        ReadRow{"stationFF_t_sum100_3E46467430300D", 5, 0xFF, {0x3E, 0x46, 0x46, 0x74, 0x30, 0x30, 0x0D}, 6, 2}),
    [](const ::testing::TestParamInfo<ReadRow>& info) { return std::string(info.param.name); });

TEST_F(EncoderTest, AsciiReadIgnoresRegisterIndexCountAndData)
{
    PlcVariable a = FilledVariable();
    a.kind = 0;
    PlcVariable b = a;
    b.registerIndex = 77;
    b.registerCount = 9;
    b.data = Bytes({0x01, 0x02, 0x03});
    PlcVariable c = a;
    c.data.clear();
    c.registerIndex = -5;
    c.registerCount = -1;

    BuildAsciiReadFrame(*driver, a);
    BuildAsciiReadFrame(*driver, b);
    BuildAsciiReadFrame(*driver, c);

    ASSERT_EQ(driver->sendQueue.size(), 4);
    const std::string expected = "3E 30 31 78 44 39 0D";
    EXPECT_EQ(Hex(driver->sendQueue[1].frame), expected);
    EXPECT_EQ(Hex(driver->sendQueue[2].frame), expected);
    EXPECT_EQ(Hex(driver->sendQueue[3].frame), expected);
    // Each call appends at the end; the copies keep what differed.
    EXPECT_EQ(driver->sendQueue[2].variable.registerIndex, 77);
    EXPECT_EQ(Hex(driver->sendQueue[2].variable.data), "01 02 03");
    EXPECT_TRUE(driver->sendQueue[3].variable.data.isEmpty());
}

TEST_F(EncoderTest, AsciiReadResetsTheFrameCountersWhateverTheyHeld)
{
    PlcVariable variable = FilledVariable();
    variable.kind = 5;
    for (int32_t before : {0, 1, -1, 99, INT_MIN}) {
        info.framesAnswered = before;
        info.framesPerRequest = before;
        BuildAsciiReadFrame(*driver, variable);
        EXPECT_EQ(info.framesAnswered, 0) << "from " << before;
        EXPECT_EQ(info.framesPerRequest, 1) << "from " << before;
    }
}

TEST_F(EncoderTest, AsciiReadTakesNoLockAndLeavesTheListsAlone)
{
    driver->cyclicReadList.append(FilledVariable());
    // The scheduler holds listLock around the call, and a host thread may
    // hold imageLock: the builder must need neither.
    driver->listLock.lock();
    driver->imageLock.lock();
    std::future<void> built =
        std::async(std::launch::async, [&] { Run(BuildAsciiReadFrame, driver->cyclicReadList.first()); });
    const bool finished = built.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    driver->imageLock.unlock();
    driver->listLock.unlock();
    built.get();
    EXPECT_TRUE(finished) << "the builder waited for a lock";
    ASSERT_NE(ExpectQueued(Bytes({0x3E, 0x30, 0x31, 0x78, 0x44, 0x39, 0x0D})), nullptr);
    EXPECT_EQ(driver->cyclicReadList.size(), 1);
}

}  // namespace
}  // namespace tavkon::test
