// ByteSum, NibbleToHex and HexToNibble against their tables.
#include "support/wire_frames.h"
#include "wire/checksum.h"

#include <vector>

namespace tavkon::test {
namespace {

// ---- ByteSum ---------------------------------------------------------------

struct SumRow {
    const char* name;
    ByteRow bytes;  // the buffer; bytes past `count` must not be summed
    uint16_t count;
    int32_t sum;
};
void PrintTo(const SumRow& row, std::ostream* os)
{
    *os << row.name;
}

class ByteSumRows : public ::testing::TestWithParam<SumRow> {};

TEST_P(ByteSumRows, SumsExactlyCountUnsignedBytes)
{
    const SumRow& row = GetParam();
    EXPECT_EQ(ByteSum(row.bytes.data(), row.count), row.sum);
}

INSTANTIATE_TEST_SUITE_P(Rows, ByteSumRows,
                         ::testing::Values(
                             // 0, 1, x: the sum behind the check digits D9 of a station-1 "x" read.
                             SumRow{"chars_0_1_x_is_D9", {0x30, 0x31, 0x78}, 3, 0xD9},
                             // Bytes are unsigned: 0x80 + 0x80 is 0x100, not 0 or negative.
                             SumRow{"bytes_80_80_is_100", {0x80, 0x80}, 2, 0x100},
                             SumRow{"byte_FF_is_255", {0xFF}, 1, 255},
                             // Not reduced to 8 bits: the body of an "S" frame sums to 0x17E.
                             SumRow{"S_frame_body_is_17E", {0x30, 0x31, 0x53, 0x31, 0x32, 0x33, 0x34}, 7, 0x17E},
                             SumRow{"count_0_is_0", {0xFF, 0xFF}, 0, 0},
                             // The marker byte after the counted run stays out of the sum.
                             SumRow{"stops_at_count_before_marker", {0x01, 0x02, 0x03, 0xEE}, 3, 6}),
                         [](const ::testing::TestParamInfo<SumRow>& info) { return std::string(info.param.name); });

TEST(ByteSum, CountZeroReadsNothingWhateverThePointer)
{
    EXPECT_EQ(ByteSum(nullptr, 0), 0);
}

TEST(ByteSum, SumsTheFullSixteenBitCount)
{
    // 65535 bytes of 0xFF: 65535 * 255 = 0xFEFF01. The 65536th byte, right
    // behind the run, is never read.
    std::vector<uint8_t> bytes(65536, 0xFF);
    bytes.back() = 0x01;
    EXPECT_EQ(ByteSum(bytes.data(), 65535), 0xFEFF01);
}

// ---- NibbleToHex -----------------------------------------------------------

TEST(NibbleToHex, GivesUpperCaseDigitsZeroToFifteen)
{
    const char digits[] = "0123456789ABCDEF";
    for (int32_t value = 0; value < 16; ++value)
        EXPECT_EQ(NibbleToHex(value), digits[value]) << "value " << value;
}

TEST(NibbleToHex, WorkedExamples)
{
    EXPECT_EQ(NibbleToHex(9), 0x39);
    EXPECT_EQ(NibbleToHex(10), 0x41);
    EXPECT_EQ(NibbleToHex(15), 0x46);
}

// ---- HexToNibble -----------------------------------------------------------

struct DigitRow {
    const char* name;
    int32_t character;  // as a signed 8-bit value widened to 32 bits
    int32_t value;
};
void PrintTo(const DigitRow& row, std::ostream* os)
{
    *os << row.name;
}

class HexToNibbleRows : public ::testing::TestWithParam<DigitRow> {};

TEST_P(HexToNibbleRows, FollowsTheTable)
{
    const DigitRow& row = GetParam();
    EXPECT_EQ(HexToNibble(row.character), row.value);
}

INSTANTIATE_TEST_SUITE_P(Rows, HexToNibbleRows,
                         ::testing::Values(DigitRow{"nul", 0x00, 0}, DigitRow{"space", 0x20, 0},
                                           DigitRow{"slash_2F", 0x2F, 0}, DigitRow{"digit_0", 0x30, 0},
                                           DigitRow{"digit_9", 0x39, 9},
                                           // ":" to "?" are the digits 10 to 15, like "A" to "F".
                                           DigitRow{"colon_is_10", 0x3A, 10}, DigitRow{"semicolon_is_11", 0x3B, 11},
                                           DigitRow{"less_is_12", 0x3C, 12}, DigitRow{"equals_is_13", 0x3D, 13},
                                           DigitRow{"greater_is_14", 0x3E, 14}, DigitRow{"question_is_15", 0x3F, 15},
                                           DigitRow{"at_sign_is_0", 0x40, 0}, DigitRow{"upper_A_is_10", 0x41, 10},
                                           DigitRow{"upper_F_is_15", 0x46, 15},
                                           // Not reduced to a nibble: other letters run on past 15.
                                           DigitRow{"upper_G_is_16", 0x47, 16}, DigitRow{"upper_Z_is_35", 0x5A, 35},
                                           DigitRow{"lower_a_is_42", 0x61, 42}, DigitRow{"lower_f_is_47", 0x66, 47},
                                           DigitRow{"del_7F_is_72", 0x7F, 72},
                                           // Bytes 0x80 to 0xFF arrive negative and give 0.
                                           DigitRow{"byte_FF_as_minus_1", -1, 0},
                                           DigitRow{"byte_80_as_minus_128", -128, 0},
                                           DigitRow{"byte_C1_as_minus_63", -63, 0}),
                         [](const ::testing::TestParamInfo<DigitRow>& info) { return std::string(info.param.name); });

TEST(HexToNibble, EveryByteFrom80ToFFGivesZero)
{
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        const auto asSigned = static_cast<int32_t>(static_cast<int8_t>(static_cast<uint8_t>(byte)));
        EXPECT_EQ(HexToNibble(asSigned), 0) << "byte " << byte << " as a signed char";
        // The reply path hands the byte over unsigned; only its low 8 bits count.
        EXPECT_EQ(HexToNibble(byte), 0) << "byte " << byte << " as an unsigned char";
    }
}

TEST(HexToNibble, EveryCharacterBelowDigitZeroGivesZero)
{
    for (int32_t c = 0; c < 0x30; ++c)
        EXPECT_EQ(HexToNibble(c), 0) << "character " << c;
}

}  // namespace
}  // namespace tavkon::test
