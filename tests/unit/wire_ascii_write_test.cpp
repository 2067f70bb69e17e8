// BuildAsciiWriteFrame and IssueAsciiWrite: the "S" and "M"
// frames, the writes that queue nothing, the host notice and the echo.
#include "core/issue_write.h"
#include "support/wire_frames.h"
#include "wire/encoders.h"

#include <QMutexLocker>

#include <atomic>
#include <chrono>
#include <climits>
#include <thread>

namespace tavkon::test {
namespace {

// The image of the hand-worked frames: 21..24 hold 1..4, register 16 holds 0x10.
class AsciiWriteTest : public EncoderTest {
protected:
    AsciiWriteTest()
    {
        driver->registerImage[21] = 0x0001;
        driver->registerImage[22] = 0x0002;
        driver->registerImage[23] = 0x0003;
        driver->registerImage[24] = 0x0004;
        driver->registerImage[16] = 0x0010;
    }

    static PlcVariable Write(int32_t station, int32_t registerIndex, const QByteArray& data)
    {
        PlcVariable v = FilledVariable();
        v.station = station;
        v.registerIndex = registerIndex;
        v.data = FollowedByMarker(data);
        return v;
    }
};

// ---- Frames ----------------------------------------------------------------

struct WriteRow {
    const char* name;
    int32_t station;
    int32_t registerIndex;
    ByteRow data;
    ByteRow frame;
};
void PrintTo(const WriteRow& row, std::ostream* os)
{
    *os << row.name;
}

class AsciiWriteFrame : public AsciiWriteTest, public ::testing::WithParamInterface<WriteRow> {};

TEST_P(AsciiWriteFrame, QueuesTheFrame)
{
    const WriteRow& row = GetParam();
    const PlcVariable variable = Write(row.station, row.registerIndex, ToBytes(row.data));

    Run(QueueAsciiWriteFrame, variable);

    const PendingFrame* entry = ExpectQueued(ToBytes(row.frame));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->frameLength, row.registerIndex == 20 ? 11 : 27);
    EXPECT_EQ(entry->expectedReplyLength, 2);
    EXPECT_EQ(entry->replyDataOffset, 0);
    EXPECT_EQ(entry->replyDataLength, 0);
    // The copy is the variable with direction 1; nothing else differs.
    PlcVariable expectedCopy = variable;
    expectedCopy.direction = 1;
    ExpectSameVariable(entry->variable, expectedCopy);
    EXPECT_EQ(variable.direction, 0) << "the argument itself changed";
    // Building neither echoes nor calls the host; that is IssueAsciiWrite's.
    ExpectImage();
    ExpectImageLockFree();
    EXPECT_TRUE(calls().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AsciiWriteFrame,
    ::testing::Values(
        // The sum is 0x17E and only 7E is sent.
        WriteRow{"S_reg20_1234_sum17E_sends_7E",
                 1,
                 20,
                 {0x34, 0x12},
                 {0x3E, 0x30, 0x31, 0x53, 0x31, 0x32, 0x33, 0x34, 0x37, 0x45, 0x0D}},
        // Low byte first in data, most significant digit first on the wire.
        WriteRow{
            "S_reg20_3412", 1, 20, {0x12, 0x34}, {0x3E, 0x30, 0x31, 0x53, 0x33, 0x34, 0x31, 0x32, 0x37, 0x45, 0x0D}},
        WriteRow{
            "S_reg20_000A", 1, 20, {0x0A, 0x00}, {0x3E, 0x30, 0x31, 0x53, 0x30, 0x30, 0x30, 0x41, 0x38, 0x35, 0x0D}},
        // Only data bytes 0 and 1 are used.
        WriteRow{"S_reg20_three_data_bytes",
                 1,
                 20,
                 {0x34, 0x12, 0x99},
                 {0x3E, 0x30, 0x31, 0x53, 0x31, 0x32, 0x33, 0x34, 0x37, 0x45, 0x0D}},
        // Station bits above 8 dropped: 0x1AB sends A B.
        WriteRow{"S_station1AB_0000",
                 0x1AB,
                 20,
                 {0x00, 0x00},
                 {0x3E, 0x41, 0x42, 0x53, 0x30, 0x30, 0x30, 0x30, 0x39, 0x36, 0x0D}},
        WriteRow{"S_stationFF_FFFF_sum1F7",
                 0xFF,
                 20,
                 {0xFF, 0xFF},
                 {0x3E, 0x46, 0x46, 0x53, 0x46, 0x46, 0x46, 0x46, 0x46, 0x37, 0x0D}},
        WriteRow{"S_station_minus1_FFFF",
                 -1,
                 20,
                 {0xFF, 0xFF},
                 {0x3E, 0x46, 0x46, 0x53, 0x46, 0x46, 0x46, 0x46, 0x46, 0x37, 0x0D}},
        // Groups: 21, 22, 23, 24, then 16; the addressed slot holds the new value.
        WriteRow{"M_reg22_00FF_check_A3", 1, 22, {0xFF, 0x00}, {0x3E, 0x30, 0x31, 0x4D, 0x30, 0x30, 0x30, 0x31, 0x30,
                                                                0x30, 0x46, 0x46, 0x30, 0x30, 0x30, 0x33, 0x30, 0x30,
                                                                0x30, 0x34, 0x30, 0x30, 0x31, 0x30, 0x41, 0x33, 0x0D}},
        WriteRow{"M_reg16_ABCD_last_check_C2", 1, 16, {0xCD, 0xAB}, {0x3E, 0x30, 0x31, 0x4D, 0x30, 0x30, 0x30,
                                                                     0x31, 0x30, 0x30, 0x30, 0x32, 0x30, 0x30,
                                                                     0x30, 0x33, 0x30, 0x30, 0x30, 0x34, 0x41,
                                                                     0x42, 0x43, 0x44, 0x43, 0x32, 0x0D}},
        WriteRow{"M_reg21_0000_check_78", 1, 21, {0x00, 0x00}, {0x3E, 0x30, 0x31, 0x4D, 0x30, 0x30, 0x30, 0x30, 0x30,
                                                                0x30, 0x30, 0x32, 0x30, 0x30, 0x30, 0x33, 0x30, 0x30,
                                                                0x30, 0x34, 0x30, 0x30, 0x31, 0x30, 0x37, 0x38, 0x0D}},
        WriteRow{"M_reg23_1234_check_80", 1, 23, {0x34, 0x12, 0x56}, {0x3E, 0x30, 0x31, 0x4D, 0x30, 0x30, 0x30,
                                                                      0x31, 0x30, 0x30, 0x30, 0x32, 0x31, 0x32,
                                                                      0x33, 0x34, 0x30, 0x30, 0x30, 0x34, 0x30,
                                                                      0x30, 0x31, 0x30, 0x38, 0x30, 0x0D}},
        WriteRow{"M_reg24_FFFF_stationFF_check_F8", 0x2FF, 24, {0xFF, 0xFF}, {0x3E, 0x46, 0x46, 0x4D, 0x30, 0x30, 0x30,
                                                                              0x31, 0x30, 0x30, 0x30, 0x32, 0x30, 0x30,
                                                                              0x30, 0x33, 0x46, 0x46, 0x46, 0x46, 0x30,
                                                                              0x30, 0x31, 0x30, 0x46, 0x38, 0x0D}}),
    [](const ::testing::TestParamInfo<WriteRow>& info) { return std::string(info.param.name); });

TEST_F(AsciiWriteTest, BlockFrameTakesItsOtherSlotsFromTheImageAsTheyAreNow)
{
    driver->registerImage[21] = 0xBEEF;
    driver->registerImage[16] = 0x0A0B;
    Run(QueueAsciiWriteFrame, Write(1, 23, Bytes({0x00, 0x00})));
    // Groups BEEF 0002 0000 0004 0A0B; the sum is 0x4E9.
    ASSERT_NE(ExpectQueued(Bytes({0x3E, 0x30, 0x31, 0x4D, 0x42, 0x45, 0x45, 0x46, 0x30, 0x30, 0x30, 0x32, 0x30, 0x30,
                                  0x30, 0x30, 0x30, 0x30, 0x30, 0x34, 0x30, 0x41, 0x30, 0x42, 0x45, 0x39, 0x0D})),
              nullptr);
}

// The builder sends the neighbours it is handed, whatever the image holds (0001
// 0002 0003 0004 0010 here), and leaves the image alone.
TEST_F(AsciiWriteTest, BlockFrameSendsTheNeighboursItIsHanded)
{
    const ascii::BlockNeighbours neighbours = {0xBEEF, 0x0002, 0x0004, 0x0A0B};
    Run([&](Tavkon& d, const PlcVariable& v) { BuildAsciiWriteFrame(d, v, neighbours); },
        Write(1, 23, Bytes({0x00, 0x00})));
    // Groups BEEF 0002 0000 0004 0A0B; the sum is 0x4E9.
    ASSERT_NE(ExpectQueued(Bytes({0x3E, 0x30, 0x31, 0x4D, 0x42, 0x45, 0x45, 0x46, 0x30, 0x30, 0x30, 0x32, 0x30, 0x30,
                                  0x30, 0x30, 0x30, 0x30, 0x30, 0x34, 0x30, 0x41, 0x30, 0x42, 0x45, 0x39, 0x0D})),
              nullptr);
    ExpectImage();
    EXPECT_TRUE(calls().empty());
}

// ---- Writes this variant cannot express: nothing queued, ComInfo untouched --

struct RefusedRow {
    const char* name;
    int32_t registerIndex;
    int32_t registerCount;
    ByteRow data;
};
void PrintTo(const RefusedRow& row, std::ostream* os)
{
    *os << row.name;
}

class AsciiWriteRefused : public AsciiWriteTest, public ::testing::WithParamInterface<RefusedRow> {};

TEST_P(AsciiWriteRefused, QueuesNothing)
{
    const RefusedRow& row = GetParam();
    PlcVariable variable = Write(1, row.registerIndex, ToBytes(row.data));
    variable.registerCount = row.registerCount;

    Run(QueueAsciiWriteFrame, variable);

    ExpectNothingQueued();
    ExpectImage();
    ExpectImageLockFree();
    EXPECT_TRUE(calls().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AsciiWriteRefused,
    ::testing::Values(RefusedRow{"reg19", 19, 1, {0x34, 0x12}}, RefusedRow{"reg25", 25, 1, {0x34, 0x12}},
                      RefusedRow{"reg15", 15, 1, {0x34, 0x12}}, RefusedRow{"reg17", 17, 1, {0x34, 0x12}},
                      RefusedRow{"reg0", 0, 1, {0x34, 0x12}}, RefusedRow{"reg99", 99, 1, {0x34, 0x12}},
                      RefusedRow{"reg100", 100, 1, {0x34, 0x12}}, RefusedRow{"reg_minus1", -1, 1, {0x34, 0x12}},
                      RefusedRow{"reg_intmin", INT_MIN, 1, {0x34, 0x12}},
                      RefusedRow{"reg20_count0", 20, 0, {0x34, 0x12}},
                      RefusedRow{"reg20_count2", 20, 2, {0x34, 0x12, 0x78, 0x56}},
                      RefusedRow{"reg21_count2", 21, 2, {0x34, 0x12, 0x78, 0x56}},
                      RefusedRow{"reg20_count_minus1", 20, -1, {0x34, 0x12}},
                      // Fewer than two data bytes is refused. The marker
                      // after the one byte would show in the frame if it were read.
                      RefusedRow{"reg20_no_data", 20, 1, {}}, RefusedRow{"reg20_one_data_byte", 20, 1, {0x34}},
                      RefusedRow{"reg22_one_data_byte", 22, 1, {0xFF}}, RefusedRow{"reg16_no_data", 16, 1, {}}),
    [](const ::testing::TestParamInfo<RefusedRow>& info) { return std::string(info.param.name); });

// ---- imageLock around the reads of the "M" frame ----------------------------

TEST_F(AsciiWriteTest, BlockFrameReadsTheImageUnderImageLock)
{
    const PlcVariable variable = Write(1, 22, Bytes({0xFF, 0x00}));
    std::atomic<bool> done{false};
    std::thread encoder;
    {
        QMutexLocker held(&driver->imageLock);
        encoder = std::thread([&] {
            QueueAsciiWriteFrame(*driver, variable);
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(done.load()) << "the frame was built while imageLock was held elsewhere";
        // A writer that holds the lock changes register 21 before the encoder may read it.
        driver->registerImage[21] = 0x00AA;
    }
    encoder.join();
    ASSERT_EQ(driver->sendQueue.size(), 2);
    // Groups 00AA 00FF 0003 0004 0010: the sum is 0x4C4.
    EXPECT_EQ(Hex(driver->sendQueue.last().frame),
              "3E 30 31 4D 30 30 41 41 30 30 46 46 30 30 30 33 30 30 30 34 30 30 31 30 43 34 0D");
}

TEST_F(AsciiWriteTest, SingleFrameTakesNoImageLock)
{
    QMutexLocker held(&driver->imageLock);
    Run(QueueAsciiWriteFrame, Write(1, 20, Bytes({0x34, 0x12})));
    ASSERT_NE(ExpectQueued(Bytes({0x3E, 0x30, 0x31, 0x53, 0x31, 0x32, 0x33, 0x34, 0x37, 0x45, 0x0D})), nullptr);
}

// ---- IssueAsciiWrite: frame, then host notice, then echo --------------------

// What the driver looked like each time it called the host.
struct Notice {
    int listSize;
    int id;
    int flag;
    int queued;           // sendQueue entries at the time of the call
    uint16_t register20;  // registerImage at the time of the call
    bool imageLockFree;
};
Tavkon* noticeDriver = nullptr;
std::vector<Notice>& Notices()
{
    static std::vector<Notice> notices;
    return notices;
}
void RecordNotice(QList<PlcVariable>& list, int id, int flag)
{
    const bool free = noticeDriver->imageLock.tryLock();
    if (free)
        noticeDriver->imageLock.unlock();
    Notices().push_back({static_cast<int>(list.size()), id, flag, static_cast<int>(noticeDriver->sendQueue.size()),
                         noticeDriver->registerImage[20], free});
}

class IssueAsciiWriteTest : public AsciiWriteTest {
protected:
    IssueAsciiWriteTest()
    {
        noticeDriver = driver.get();
        Notices().clear();
        driver->varNoticeCallBack = &RecordNotice;
    }
    ~IssueAsciiWriteTest() override { noticeDriver = nullptr; }

    void ExpectOneNotice(int id, int queued, uint16_t register20)
    {
        ASSERT_EQ(Notices().size(), 1u);
        const Notice& n = Notices().front();
        EXPECT_EQ(n.listSize, 0);
        EXPECT_EQ(n.id, id);
        EXPECT_EQ(n.flag, 1);
        EXPECT_EQ(n.queued, queued) << "the frame is queued before the host is told";
        EXPECT_EQ(n.register20, register20) << "the echo comes after the host notice";
        EXPECT_TRUE(n.imageLockFree) << "the host is called with imageLock held";
    }
};

// One served write: the frame if this variant can express it, then the host
// notice (made in every case), then the echo of a framed write while commFault
// is clear. A write that goes out as nothing is never echoed.
struct IssueRow {
    const char* name;
    int32_t station;
    int32_t registerIndex;
    int32_t registerCount;
    int32_t kind;
    ByteRow data;
    bool commFault;
    int32_t multiStation;
    ByteRow frame;  // empty: nothing may be queued
    std::vector<std::pair<int, uint16_t>> echoed;
};
void PrintTo(const IssueRow& row, std::ostream* os)
{
    *os << row.name;
}

class IssueAsciiWriteRows : public IssueAsciiWriteTest, public ::testing::WithParamInterface<IssueRow> {
protected:
    // A stale image word in the slot a block write addresses must not be sent.
    IssueAsciiWriteRows() { driver->registerImage[22] = 0x7777; }
};

TEST_P(IssueAsciiWriteRows, FramesThenNotifiesThenEchoes)
{
    const IssueRow& row = GetParam();
    driver->commFault = row.commFault;
    info.multiStation = row.multiStation;
    PlcVariable variable = Write(row.station, row.registerIndex, ToBytes(row.data));
    variable.kind = row.kind;
    variable.registerCount = row.registerCount;

    Run(IssueAsciiWrite, variable);

    if (row.frame.empty())
        ExpectNothingQueued();
    else
        ASSERT_NE(ExpectQueued(ToBytes(row.frame)), nullptr);
    // Register 20 still 0 when the host is told: the echo comes after the notice.
    ExpectOneNotice(3, row.frame.empty() ? 1 : 2, 0x0000);
    ExpectImage(row.echoed);
    ExpectImageLockFree();
}

const ByteRow kFrameS1234 = {0x3E, 0x30, 0x31, 0x53, 0x31, 0x32, 0x33, 0x34, 0x37, 0x45, 0x0D};

INSTANTIATE_TEST_SUITE_P(
    Rows, IssueAsciiWriteRows,
    ::testing::Values(IssueRow{"S_echoed", 1, 20, 1, 0, {0x34, 0x12}, false, 0, kFrameS1234, {{20, 0x1234}}},
                      // Groups 0001 00FF 0003 0004 0010, check A3; the echo then sets 22.
                      IssueRow{"M_sends_the_new_value_then_echoes",
                               1,
                               22,
                               1,
                               0,
                               {0xFF, 0x00},
                               false,
                               0,
                               {0x3E, 0x30, 0x31, 0x4D, 0x30, 0x30, 0x30, 0x31, 0x30, 0x30, 0x46, 0x46, 0x30, 0x30,
                                0x30, 0x33, 0x30, 0x30, 0x30, 0x34, 0x30, 0x30, 0x31, 0x30, 0x41, 0x33, 0x0D},
                               {{22, 0x00FF}}},
                      IssueRow{"S_commFault_set_not_echoed", 1, 20, 1, 0, {0x34, 0x12}, true, 0, kFrameS1234, {}},
                      IssueRow{"kind1_no_frame", 1, 20, 1, 1, {0x34, 0x12}, false, 0, {}, {}},
                      IssueRow{"reg19_no_frame_no_echo", 1, 19, 1, 0, {0x34, 0x12}, false, 0, {}, {}},
                      IssueRow{"reg19_commFault_set_not_echoed", 1, 19, 1, 0, {0x34, 0x12}, true, 0, {}, {}},
                      IssueRow{
                          "two_registers_no_frame_no_echo", 1, 21, 2, 0, {0x34, 0x12, 0x78, 0x56}, false, 0, {}, {}},
                      // The image holds no neighbours in multi-station mode: no "M" frame.
                      IssueRow{"M_multiStation_no_frame", 7, 22, 1, 0, {0xFF, 0x00}, false, 1, {}, {}},
                      // The marker byte behind the one data byte reaches neither frame nor image.
                      IssueRow{"one_data_byte_no_frame_no_echo", 1, 20, 1, 0, {0x34}, false, 0, {}, {}},
                      // Station 7: 30 37 53 31 32 33 34 sums to 0x184.
                      IssueRow{"multiStation_sent_not_echoed",
                               7,
                               20,
                               1,
                               0,
                               {0x34, 0x12},
                               false,
                               1,
                               {0x3E, 0x30, 0x37, 0x53, 0x31, 0x32, 0x33, 0x34, 0x38, 0x34, 0x0D},
                               {}}),
    [](const ::testing::TestParamInfo<IssueRow>& info) { return std::string(info.param.name); });

TEST_F(IssueAsciiWriteTest, WithoutACallbackStillQueuesAndEchoes)
{
    driver->varNoticeCallBack = nullptr;
    Run(IssueAsciiWrite, Write(1, 20, Bytes({0x34, 0x12})));
    ASSERT_NE(ExpectQueued(Bytes({0x3E, 0x30, 0x31, 0x53, 0x31, 0x32, 0x33, 0x34, 0x37, 0x45, 0x0D})), nullptr);
    EXPECT_TRUE(Notices().empty());
    ExpectImage({{20, 0x1234}});
}

// Regression: without ComInfo the step returned before the host notice, which
// is made in every case. Nothing can be queued without ComInfo.
TEST_F(IssueAsciiWriteTest, NotifiesTheHostEvenBeforeSetComInfo)
{
    Tavkon bare;
    bare.varNoticeCallBack = &RecordNotice;
    noticeDriver = &bare;
    IssueAsciiWrite(bare, Write(1, 20, Bytes({0x34, 0x12})));
    EXPECT_TRUE(bare.sendQueue.isEmpty());
    ExpectOneNotice(3, 0, 0x0000);
    for (uint16_t reg : bare.registerImage)
        EXPECT_EQ(reg, 0);
    noticeDriver = driver.get();
}

TEST_F(IssueAsciiWriteTest, LeavesTheWriteListEntryWhereItIs)
{
    driver->writeList.append(Write(1, 20, Bytes({0x34, 0x12})));
    Run(IssueAsciiWrite, driver->writeList.first());
    ASSERT_EQ(driver->writeList.size(), 1);
    EXPECT_EQ(driver->writeList.first().direction, 0);
    ASSERT_EQ(driver->sendQueue.size(), 2);
    EXPECT_EQ(driver->sendQueue.last().variable.direction, 1);
}

}  // namespace
}  // namespace tavkon::test
