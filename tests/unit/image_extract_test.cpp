// What reaches the register image: the values of block-read replies, and the
// echo of kind 0 writes. The image starts filled with a marker so that every
// register a case does not name is checked to be untouched.
#include "image/extract.h"
#include "image/register_image.h"
#include "support/test_host.h"

#include <QMutexLocker>

#include <climits>
#include <ostream>
#include <map>

namespace tavkon::test {
namespace {

using RegisterValues = std::map<int, uint16_t>;

class ImageTest : public DriverTest {
protected:
    static constexpr uint16_t kMarker = 0xA5C3;

    ImageTest()
    {
        for (uint16_t& reg : driver->registerImage)
            reg = kMarker;
    }

    void Extract(int32_t kind, const QByteArray& reply)
    {
        PendingFrame head;
        head.variable.kind = kind;
        QMutexLocker lock(&driver->imageLock);
        tavkon::ExtractReplyValues(*driver, head, reply);
    }

    void ExpectImage(const RegisterValues& changed) const
    {
        for (int reg = 0; reg < Tavkon::kRegisterCount; ++reg) {
            const auto it = changed.find(reg);
            EXPECT_EQ(driver->registerImage[reg], it == changed.end() ? kMarker : it->second) << "register " << reg;
        }
    }
};

// A kind 1 reply: 20 values at their offsets, two unchecked characters and
// the carriage return; 78 bytes.
const QByteArray kBlockReply = QByteArray("A") + "1234" + "abcd" + "ABCD" + "=>?:" + "0000" + "FFFF" + "0010" + "9876" +
    "FF" + "7e" + "0f0F" + "1000" + "0001" + "c0de" + "BEEF" + "5A5a" + "?0?0" + "2468" + "1357" + ":1" + "zz" + "\r";

const RegisterValues kBlockValues = {
    {10, 4660},  {11, 43981}, {12, 43981}, {13, 57082}, {14, 0},    {15, 65535}, {16, 16},
    {17, 39030}, {18, 255},   {19, 126},   {20, 3855},  {21, 4096}, {22, 1},     {23, 49374},
    {24, 48879}, {25, 23130}, {26, 61680}, {27, 9320},  {28, 4951}, {29, 161},
};

struct ExtractCase {
    const char* what;
    int32_t kind;
    QByteArray reply;
    RegisterValues stored;
};

void PrintTo(const ExtractCase& c, std::ostream* os)
{
    *os << c.what;
}

class ExtractTest : public ImageTest, public ::testing::WithParamInterface<ExtractCase> {};

TEST_P(ExtractTest, StoresTheKindsRegisters)
{
    const ExtractCase& c = GetParam();
    SCOPED_TRACE(c.what);
    Extract(c.kind, c.reply);
    ExpectImage(c.stored);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ExtractTest,
    ::testing::Values(ExtractCase{"v reply", 6, QByteArray("A7Fxy\r"), {{0, 127}}},
                      ExtractCase{"t reply, lower-case digit", 5, QByteArray("Aa5xy\r"), {{2, 165}}},
                      ExtractCase{"t reply, colon and question mark", 5, QByteArray("A:?xy\r"), {{2, 175}}},
                      ExtractCase{"v reply of 4 bytes", 6, QByteArray("A7F\r"), {{0, 127}}},
                      ExtractCase{"v reply of 3 bytes", 6, QByteArray("A7F"), {}},
                      ExtractCase{"t reply of 3 bytes", 5, QByteArray("A7F"), {}},
                      ExtractCase{"s reply, mixed case", 4, QByteArray("A12Cfxy\r"), {{4, 4815}}},
                      ExtractCase{"a reply, semicolon to greater-than", 3, QByteArray("A;<=>xy\r"), {{6, 48350}}},
                      ExtractCase{"a reply, lower-case", 3, QByteArray("Aabcdxy\r"), {{6, 43981}}},
                      ExtractCase{"a reply, characters that are no digits", 3, QByteArray("A@GZ\xFFxy\r"), {{6, 48}}},
                      ExtractCase{"s reply of 5 bytes", 4, QByteArray("A1234"), {{4, 4660}}},
                      ExtractCase{"s reply of 4 bytes", 4, QByteArray("A123"), {}},
                      ExtractCase{"a reply of 4 bytes", 3, QByteArray("A123"), {}},
                      ExtractCase{"x reply", 1, kBlockReply, kBlockValues},
                      ExtractCase{"x reply of 75 bytes", 1, kBlockReply.left(75), kBlockValues},
                      ExtractCase{"x reply of 74 bytes", 1, kBlockReply.left(74), {}},
                      ExtractCase{"kind 0 stores nothing", 0, kBlockReply, {}},
                      ExtractCase{"kind 2 stores nothing", 2, QByteArray("A") + QByteArray(40, '7') + "xy\r", {}},
                      ExtractCase{"kind 7", 7, QByteArray("A7Fxy\r"), {}},
                      ExtractCase{"negative kind", -1, QByteArray("A7Fxy\r"), {}}));

// A block reply the same digit for digit as the last one gives the same
// values, whatever the image was given in between.
TEST_F(ImageTest, ARepeatedBlockReplyStoresItsValuesOverWhatWasWrittenSince)
{
    Extract(1, kBlockReply);
    ExpectImage(kBlockValues);
    driver->registerImage[12] = 7;  // as an image-only SetRegisterData or a write echo would
    driver->registerImage[29] = 8;
    Extract(1, kBlockReply);
    ExpectImage(kBlockValues);
}

TEST_F(ImageTest, BlockRepliesThatDifferAreEachConverted)
{
    QByteArray other = kBlockReply;
    other[5] = '9';   // register 11: "abcd" to "9bcd"
    other[74] = '0';  // register 29: ":1" to ":0"
    RegisterValues otherValues = kBlockValues;
    otherValues[11] = 0x9BCD;
    otherValues[29] = 160;
    for (int round = 0; round < 2; ++round) {
        Extract(1, kBlockReply);
        ExpectImage(kBlockValues);
        Extract(1, other);
        ExpectImage(otherValues);
    }
}

TEST_F(ImageTest, RepliesStoreNothingWithMultiStation)
{
    info.multiStation = 1;
    Extract(6, QByteArray("A7Fxy\r"));
    Extract(1, kBlockReply);
    ExpectImage({});
}

PlcVariable Write(int32_t kind, int32_t registerIndex, int32_t registerCount, const QByteArray& data)
{
    PlcVariable v;
    v.direction = 1;
    v.kind = kind;
    v.registerIndex = registerIndex;
    v.registerCount = registerCount;
    v.data = data;
    return v;
}

struct EchoCase {
    const char* what;
    PlcVariable write;
    RegisterValues stored;
};

void PrintTo(const EchoCase& c, std::ostream* os)
{
    *os << c.what;
}

class EchoTest : public ImageTest, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(EchoTest, CopiesFullPairsInsideTheImage)
{
    const EchoCase& c = GetParam();
    SCOPED_TRACE(c.what);
    tavkon::EchoWriteToImage(*driver, c.write);
    ExpectImage(c.stored);
}

const QByteArray kFourPairs = Bytes({1, 0, 2, 0, 3, 0, 4, 0});

INSTANTIATE_TEST_SUITE_P(
    Writes, EchoTest,
    ::testing::Values(
        EchoCase{"trailing odd byte", Write(0, 40, 2, Bytes({0x02, 0x01, 0x78})), {{40, 258}}},
        EchoCase{"two pairs", Write(0, 40, 2, Bytes({0x02, 0x01, 0x05, 0x00})), {{40, 258}, {41, 5}}},
        EchoCase{"count shorter than the data", Write(0, 40, 1, Bytes({0x02, 0x01, 0x05, 0x00})), {{40, 258}}},
        EchoCase{"bytes taken unsigned", Write(0, 0, 2, Bytes({0xFF, 0xFF, 0x80, 0xFE})), {{0, 65535}, {1, 65152}}},
        EchoCase{"count 0", Write(0, 40, 0, kFourPairs), {}},
        EchoCase{"negative count", Write(0, 40, -1, kFourPairs), {}},
        EchoCase{"no data", Write(0, 40, 2, QByteArray()), {}}, EchoCase{"kind 1", Write(1, 40, 2, kFourPairs), {}},
        EchoCase{"kind 5", Write(5, 2, 1, kFourPairs), {}},
        EchoCase{"last register", Write(0, 99, 1, kFourPairs), {{99, 1}}},
        EchoCase{"run past the last register", Write(0, 98, 4, kFourPairs), {{98, 1}, {99, 2}}},
        EchoCase{"first register past the image", Write(0, 100, 1, kFourPairs), {}},
        EchoCase{"run from below the first register", Write(0, -2, 4, kFourPairs), {{0, 3}, {1, 4}}},
        EchoCase{"largest count from -1", Write(0, -1, INT_MAX, kFourPairs), {{0, 2}, {1, 3}, {2, 4}}},
        EchoCase{"largest count from 98", Write(0, 98, INT_MAX, kFourPairs), {{98, 1}, {99, 2}}},
        EchoCase{"largest index and count", Write(0, INT_MAX, INT_MAX, kFourPairs), {}},
        EchoCase{"smallest index, largest count", Write(0, INT_MIN, INT_MAX, kFourPairs), {}}));

TEST_F(ImageTest, WritesEchoNothingWithMultiStation)
{
    info.multiStation = 1;
    tavkon::EchoWriteToImage(*driver, Write(0, 40, 2, Bytes({0x02, 0x01, 0x05, 0x00})));
    ExpectImage({});
}

}  // namespace
}  // namespace tavkon::test
