// BuildBinaryWriteFrame: the big-endian header, the data,
// the check byte, the awaited reply length and the echo into the image.
#include "core/issue_write.h"
#include "support/wire_frames.h"
#include "wire/encoders.h"

#include <climits>

namespace tavkon::test {
namespace {

struct Fields {
    int32_t id, direction, linkTag, station, kind, registerIndex, registerCount, aux1, aux2;
};

// The reference variable: id 3, direction 1, station 1, register 20, one register.
constexpr Fields kExample = {3, 1, 0, 1, 0, 20, 1, 0, 0};

PlcVariable BinaryWrite(const Fields& f, const QByteArray& data)
{
    PlcVariable v = FilledVariable();
    v.id = f.id;
    v.direction = f.direction;
    v.linkTag = f.linkTag;
    v.station = f.station;
    v.kind = f.kind;
    v.registerIndex = f.registerIndex;
    v.registerCount = f.registerCount;
    v.aux1 = f.aux1;
    v.aux2 = f.aux2;
    v.data = FollowedByMarker(data);
    return v;
}

class BinaryWriteTest : public EncoderTest {
protected:
    BinaryWriteTest() { info.variant = 1; }

    // Queued exactly `expected`, with the entry's other fields as a binary write sets them.
    void ExpectEntry(const PlcVariable& variable, const QByteArray& expected, int32_t expectedReplyLength)
    {
        const PendingFrame* entry = ExpectQueued(expected);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->frameLength, variable.data.size() + 22);
        EXPECT_EQ(entry->expectedReplyLength, expectedReplyLength);
        EXPECT_EQ(entry->replyDataOffset, 0);
        EXPECT_EQ(entry->replyDataLength, 0);
        ExpectSameVariable(entry->variable, variable);  // no field changed, direction included
        EXPECT_TRUE(calls().empty()) << "the binary write makes no host callback";
        ExpectImageLockFree();
    }
};

// ---- Frames ----------------------------------------------------------------

struct BinaryRow {
    const char* name;
    Fields fields;
    ByteRow data;
    ByteRow frame;
    int32_t expectedReplyLength;
};
void PrintTo(const BinaryRow& row, std::ostream* os)
{
    *os << row.name;
}

class BinaryWriteFrame : public BinaryWriteTest, public ::testing::WithParamInterface<BinaryRow> {};

TEST_P(BinaryWriteFrame, QueuesTheFrame)
{
    const BinaryRow& row = GetParam();
    const PlcVariable variable = BinaryWrite(row.fields, ToBytes(row.data));
    const PlcVariable original = variable;
    info.multiStation = 1;  // keeps the echo out of this table; it has tests of its own

    Run(BuildBinaryWriteFrame, variable);

    ExpectEntry(original, ToBytes(row.frame), row.expectedReplyLength);
    ExpectSameVariable(variable, original);
    ExpectImage();
}

// Layout: length, id, direction, linkTag, station, kind(2), registerIndex(4),
// registerCount(2), aux1(4), aux2(4), data, check byte over all before it.
INSTANTIATE_TEST_SUITE_P(
    Rows, BinaryWriteFrame,
    ::testing::Values(BinaryRow{"example_24_bytes_check_78",
                                kExample,
                                {0x34, 0x12},
                                {0x18, 0x03, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14, 0x00,
                                 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x34, 0x12, 0x78},
                                8},
                      BinaryRow{"station0_check_77_no_reply",
                                {3, 1, 0, 0, 0, 20, 1, 0, 0},
                                {0x34, 0x12},
                                {0x18, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14, 0x00,
                                 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x34, 0x12, 0x77},
                                0},
                      BinaryRow{"empty_data_22_bytes_check_2F",
                                {3, 1, 0, 1, 0, 20, 0, 0, 0},
                                {},
                                {0x16, 0x03, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14,
                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2F},
                                8},
                      // Station bits above 8 dropped from the frame, not from the reply test.
                      BinaryRow{"station256_sends_00_awaits_8",
                                {3, 1, 0, 256, 0, 20, 1, 0, 0},
                                {0x34, 0x12},
                                {0x18, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14, 0x00,
                                 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x34, 0x12, 0x77},
                                8},
                      BinaryRow{"station_minus256_sends_00_awaits_8",
                                {3, 1, 0, -256, 0, 20, 1, 0, 0},
                                {0x34, 0x12},
                                {0x18, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14, 0x00,
                                 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x34, 0x12, 0x77},
                                8},
                      // Two's complement: offsets 7..10 and 13..16 hold FF FF FF FF; sum 0x85C.
                      BinaryRow{"registerIndex_and_aux1_minus1",
                                {3, 1, 0, 1, 0, -1, 1, -1, 0},
                                {0x34, 0x12},
                                {0x18, 0x03, 0x01, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00,
                                 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x34, 0x12, 0x5C},
                                8},
                      // Every field negative or at a limit; direction -1 is sent as it is.
                      BinaryRow{"all_fields_negative",
                                {-1, -1, -1, -1, -2, -2, -3, INT_MIN, INT_MAX},
                                {0x80},
                                {0x17, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF,
                                 0xFD, 0x80, 0x00, 0x00, 0x00, 0x7F, 0xFF, 0xFF, 0xFF, 0x80, 0x83},
                                8},
                      // Each field distinct, wider than its slot: only its low bytes, big-endian.
                      BinaryRow{"fields_cut_to_their_width",
                                {0x1A2, 0x101, 0x7F, 0x1FE, 0x12345, 0x0A0B0C0D, 0x10203, 0x11223344, -2},
                                {0x01, 0x02, 0x03},
                                {0x19, 0xA2, 0x01, 0x7F, 0xFE, 0x23, 0x45, 0x0A, 0x0B, 0x0C, 0x0D, 0x02, 0x03,
                                 0x11, 0x22, 0x33, 0x44, 0xFF, 0xFF, 0xFF, 0xFE, 0x01, 0x02, 0x03, 0x7F},
                                8},
                      // Direction is not forced to 1 here, unlike the ASCII write.
                      BinaryRow{"direction0_kept",
                                {3, 0, 0, 1, 0, 20, 1, 0, 0},
                                {0x34, 0x12},
                                {0x18, 0x03, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14, 0x00,
                                 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x34, 0x12, 0x77},
                                8},
                      // An odd number of data bytes goes out whole.
                      BinaryRow{"odd_data_length",
                                {3, 1, 0, 1, 0, 20, 2, 0, 0},
                                {0x34, 0x12, 0x78},
                                {0x19, 0x03, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14, 0x00, 0x02,
                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x34, 0x12, 0x78, 0xF2},
                                8}),
    [](const ::testing::TestParamInfo<BinaryRow>& info) { return std::string(info.param.name); });

// ---- Long frames: the length byte keeps 8 bits, frameLength all of them ----

// The header for id 3, direction 1, station 1, register 20, 117 registers.
const ByteRow kLongHeader = {0x03, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14,
                             0x00, 0x75, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

struct LongRow {
    const char* name;
    int dataBytes;  // each 0x01
    uint8_t lengthByte;
    uint8_t checkByte;  // 3+1+1+0x14+0x75 = 142, plus the data and the length byte
};
void PrintTo(const LongRow& row, std::ostream* os)
{
    *os << row.name;
}

class BinaryWriteLong : public BinaryWriteTest, public ::testing::WithParamInterface<LongRow> {};

TEST_P(BinaryWriteLong, SendsEveryByteAndCutsOnlyTheLengthByte)
{
    const LongRow& row = GetParam();
    Fields fields = kExample;
    fields.registerCount = 117;
    const PlcVariable variable = BinaryWrite(fields, QByteArray(row.dataBytes, '\x01'));
    info.multiStation = 1;  // no echo

    Run(BuildBinaryWriteFrame, variable);

    const QByteArray expected = QByteArray(1, static_cast<char>(row.lengthByte)) + ToBytes(kLongHeader) +
        QByteArray(row.dataBytes, '\x01') + QByteArray(1, static_cast<char>(row.checkByte));
    ExpectEntry(variable, expected, 8);
    ASSERT_EQ(driver->sendQueue.size(), 2);
    EXPECT_EQ(driver->sendQueue.last().frameLength, row.dataBytes + 22);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BinaryWriteLong,
    ::testing::Values(LongRow{"data233_frame255_length_FF", 233, 0xFF, 0x76},   // 142 + 233 + 255 = 0x276
                      LongRow{"data234_frame256_length_00", 234, 0x00, 0x78},   // 142 + 234 + 0 = 0x178
                      LongRow{"data235_frame257_length_01", 235, 0x01, 0x7A}),  // 142 + 235 + 1 = 0x17A
    [](const ::testing::TestParamInfo<LongRow>& info) { return std::string(info.param.name); });

TEST_F(BinaryWriteTest, FrameLongerThanOneByteSumRunIsSummedWhole)
{
    // 70000 data bytes of 0xFF: 70022 bytes, length byte 70022 mod 256 = 0x86.
    // Check: 3+1+1+0x14+1 = 26, + 0x86 = 160, + 70000 * 255 = 17850160 = 0x1105F30 -> 30.
    const QByteArray data(70000, '\xFF');
    const PlcVariable variable = BinaryWrite(kExample, data);
    info.multiStation = 1;

    Run(BuildBinaryWriteFrame, variable);

    const ByteRow header = {0x86, 0x03, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14,
                            0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    ExpectEntry(variable, ToBytes(header) + data + QByteArray(1, '\x30'), 8);
}

// Regression: the check byte was summed in a signed 32-bit total, which
// overflows past about 8.4 MB of 0xFF bytes (UndefinedBehaviorSanitizer stops).
TEST_F(BinaryWriteTest, CheckByteOfAFrameBeyondEightMegabytesDoesNotOverflow)
{
    // 9,000,000 bytes of 0xFF: length byte 9000022 mod 256 = 0x56; check
    // 26 + 0x56 + (9000000 * 255 mod 256 = 192) = 304 -> 0x30.
    const QByteArray data(9000000, '\xFF');
    const PlcVariable variable = BinaryWrite(kExample, data);
    info.multiStation = 1;

    Run(BuildBinaryWriteFrame, variable);

    ASSERT_EQ(driver->sendQueue.size(), 2);
    const PendingFrame& entry = driver->sendQueue.last();
    EXPECT_EQ(entry.frameLength, 9000022);
    ASSERT_EQ(entry.frame.size(), 9000022);
    EXPECT_EQ(static_cast<uint8_t>(entry.frame.at(0)), 0x56);
    EXPECT_EQ(static_cast<uint8_t>(entry.frame.at(entry.frame.size() - 1)), 0x30);
}

// ---- The echo into the register image ---------------------------------------

// Unlike the ASCII write, the echo waits neither for a clean line nor for a
// reply; it stores kind 0 only, full pairs only, and nothing with multiStation.
struct EchoRow {
    const char* name;
    Fields fields;
    ByteRow data;
    bool commFault;
    int32_t multiStation;
    ByteRow frame;
    int32_t expectedReplyLength;
    std::vector<std::pair<int, uint16_t>> echoed;
};
void PrintTo(const EchoRow& row, std::ostream* os)
{
    *os << row.name;
}

class BinaryWriteEcho : public BinaryWriteTest, public ::testing::WithParamInterface<EchoRow> {};

TEST_P(BinaryWriteEcho, SendsTheFrameThenEchoes)
{
    const EchoRow& row = GetParam();
    driver->commFault = row.commFault;
    info.multiStation = row.multiStation;
    const PlcVariable variable = BinaryWrite(row.fields, ToBytes(row.data));

    Run(IssueBinaryWrite, variable);

    ExpectEntry(variable, ToBytes(row.frame), row.expectedReplyLength);
    ExpectImage(row.echoed);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BinaryWriteEcho,
    ::testing::Values(EchoRow{"two_registers",
                              {3, 1, 0, 1, 0, 30, 2, 0, 0},
                              {0x01, 0x02, 0x03, 0x04},
                              false,
                              0,
                              {0x1A, 0x03, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1E, 0x00, 0x02,
                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x49},
                              8,
                              {{30, 0x0201}, {31, 0x0403}}},
                      EchoRow{"commFault_set_still_echoes",
                              kExample,
                              {0x34, 0x12},
                              true,
                              0,
                              {0x18, 0x03, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14, 0x00,
                               0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x34, 0x12, 0x78},
                              8,
                              {{20, 0x1234}}},
                      EchoRow{"station0_no_reply_awaited_still_echoes",
                              {3, 1, 0, 0, 0, 20, 1, 0, 0},
                              {0x34, 0x12},
                              false,
                              0,
                              {0x18, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14, 0x00,
                               0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x34, 0x12, 0x77},
                              0,
                              {{20, 0x1234}}},
                      EchoRow{"kind2_sent_not_echoed",
                              {3, 1, 0, 1, 2, 20, 1, 0, 0},
                              {0x34, 0x12},
                              false,
                              0,
                              {0x18, 0x03, 0x01, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x14, 0x00,
                               0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x34, 0x12, 0x7A},
                              8,
                              {}},
                      // One pair and a lone byte: the byte is sent, never stored; the marker after it stays unread.
                      EchoRow{"odd_trailing_byte_sent_not_stored",
                              {3, 1, 0, 1, 0, 40, 2, 0, 0},
                              {0x02, 0x01, 0x78},
                              false,
                              0,
                              {0x19, 0x03, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x28, 0x00, 0x02,
                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x78, 0xC3},
                              8,
                              {{40, 0x0102}}},
                      EchoRow{"multiStation_sent_not_echoed",
                              kExample,
                              {0x34, 0x12},
                              false,
                              1,
                              {0x18, 0x03, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14, 0x00,
                               0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x34, 0x12, 0x78},
                              8,
                              {}}),
    [](const ::testing::TestParamInfo<EchoRow>& info) { return std::string(info.param.name); });

struct OutsideRow {
    const char* name;
    int32_t registerIndex;
    int32_t registerCount;
    int dataBytes;
    int firstInside;  // -1: no register of the run lies inside the image
};
void PrintTo(const OutsideRow& row, std::ostream* os)
{
    *os << row.name;
}

class BinaryWriteOutsideTheImage : public BinaryWriteTest, public ::testing::WithParamInterface<OutsideRow> {};

TEST_P(BinaryWriteOutsideTheImage, SendsTheFrameAndTouchesNothingOutsideTheImage)
{
    const OutsideRow& row = GetParam();
    Fields fields = kExample;
    fields.registerIndex = row.registerIndex;
    fields.registerCount = row.registerCount;
    QByteArray data;
    for (int i = 0; i < row.dataBytes; ++i)
        data.append(static_cast<char>(0x11 * (i + 1)));
    Run(IssueBinaryWrite, BinaryWrite(fields, data));

    ASSERT_EQ(driver->sendQueue.size(), 2);
    EXPECT_EQ(driver->sendQueue.last().frame.size(), row.dataBytes + 22);
    // ExpectImage also checks the members right behind the image.
    if (row.firstInside < 0)
        ExpectImage();
    else
        ExpectImage({{row.firstInside, 0x2211}});
}

INSTANTIATE_TEST_SUITE_P(Rows, BinaryWriteOutsideTheImage,
                         ::testing::Values(OutsideRow{"reg99_count3_stops_at_99", 99, 3, 6, 99},
                                           OutsideRow{"reg100_count1", 100, 1, 2, -1},
                                           OutsideRow{"reg_intmax_count2", INT_MAX, 2, 4, -1},
                                           OutsideRow{"reg_intmin_count2", INT_MIN, 2, 4, -1},
                                           OutsideRow{"reg_minus2_count1", -2, 1, 2, -1},
                                           OutsideRow{"count_intmax_short_data", 99, INT_MAX, 2, 99}),
                         [](const ::testing::TestParamInfo<OutsideRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavkon::test
