// The host's register reads and writes by address text: reads from the image,
// image-only writes, and writes queued one register at a time.
#include "core/register_data.h"
#include "support/qt_compat.h"
#include "support/wire_frames.h"

#include <climits>
#include <ostream>
#include <map>

namespace tavkon::test {
namespace {

using RegisterValues = std::map<int, uint16_t>;

class RegisterDataTest : public DriverTest {
protected:
    int Get(int kind, const QString& address, QByteArray& buffer, int count)
    {
        return tavkon::GetRegisterData(*driver, QStringLiteral("speed"), kind, address, 7, buffer, count);
    }

    int Set(int kind, const QString& address, const QByteArray& buffer, int count, int station = 7)
    {
        return tavkon::SetRegisterData(*driver, QStringLiteral("speed"), kind, address, station, buffer, count, 41, 42);
    }

    // The image is zero at start; every register not listed must still be.
    void ExpectImage(const RegisterValues& changed) const
    {
        for (int reg = 0; reg < Tavkon::kRegisterCount; ++reg) {
            const auto it = changed.find(reg);
            EXPECT_EQ(driver->registerImage[reg], it == changed.end() ? 0 : it->second) << "register " << reg;
        }
    }

    // A queued single-register write as SetRegisterData fills it with the
    // defaults of these tests.
    PlcVariable QueuedWrite(int registerIndex, const QByteArray& data, const QString& address, int station = 1)
    {
        PlcVariable v;
        v.id = 41;
        v.subId = 42;
        v.direction = 1;
        v.variant = 3;
        v.linkTag = 8;
        v.name = QStringLiteral("speed");
        v.addressText = address;
        v.kind = 0;
        v.registerIndex = registerIndex;
        v.station = station;
        v.registerCount = 1;
        v.data = data;
        return v;
    }

    void QueueWrites()
    {
        info.writeMode = 2;
        info.variant = 3;
        info.linkTag = 8;
    }
};

// A read that copies: registers 0, 12, 13 and 99 hold 0x1234, 258, 5 and
// 0x0102; the buffer grows to two bytes per register and keeps any tail.
struct CopyingReadCase {
    const char* what;
    const char* address;
    int count;
    QByteArray before;
    QByteArray after;
};

void PrintTo(const CopyingReadCase& c, std::ostream* os)
{
    *os << c.what;
}

class CopyingReadTest : public RegisterDataTest, public ::testing::WithParamInterface<CopyingReadCase> {};

TEST_P(CopyingReadTest, CopiesLowByteFirst)
{
    const CopyingReadCase& c = GetParam();
    driver->registerImage[0] = 0x1234;
    driver->registerImage[12] = 258;
    driver->registerImage[13] = 5;
    driver->registerImage[99] = 0x0102;
    QByteArray buffer = c.before;
    EXPECT_EQ(Get(0, QString::fromLatin1(c.address), buffer, c.count), 1);
    EXPECT_EQ(Hex(buffer), Hex(c.after));
}

INSTANTIATE_TEST_SUITE_P(
    Reads, CopyingReadTest,
    ::testing::Values(
        CopyingReadCase{"empty buffer", "12", 2, QByteArray(), Bytes({0x02, 0x01, 0x05, 0x00})},
        CopyingReadCase{"short buffer grows", "12", 2, Bytes({0xEE, 0xEE, 0xEE}), Bytes({0x02, 0x01, 0x05, 0x00})},
        CopyingReadCase{"long buffer keeps its tail", "12", 2, Bytes({0xEE, 0xEE, 0xEE, 0xEE, 0xDD, 0xCC}),
                        Bytes({0x02, 0x01, 0x05, 0x00, 0xDD, 0xCC})},
        CopyingReadCase{"last register", "99", 1, Bytes({0xEE, 0xDD, 0xCC}), Bytes({0x02, 0x01, 0xCC})},
        CopyingReadCase{"text that is no number starts at register 0", "abc", 1, QByteArray(), Bytes({0x34, 0x12})}));

TEST_F(RegisterDataTest, ReadOfTheWholeImage)
{
    driver->registerImage[0] = 0x1234;
    driver->registerImage[99] = 0xBEEF;
    QByteArray buffer;
    EXPECT_EQ(Get(0, QStringLiteral("0"), buffer, 100), 1);
    ASSERT_EQ(buffer.size(), 200);
    EXPECT_EQ(Hex(buffer.left(2)), Hex(Bytes({0x34, 0x12})));
    EXPECT_EQ(Hex(buffer.mid(2, 196)), Hex(QByteArray(196, '\0')));
    EXPECT_EQ(Hex(buffer.right(2)), Hex(Bytes({0xEF, 0xBE})));
}

// A call with an address text and a count; for a write, the registers the
// call changes (a read case leaves the buffer unchanged).
struct RunCase {
    const char* what;
    int kind;
    const char* address;
    int count;
    int multiStation;
    int result;
    RegisterValues changed = {};
};

void PrintTo(const RunCase& c, std::ostream* os)
{
    *os << c.what;
}

class UnchangedReadTest : public RegisterDataTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(UnchangedReadTest, LeavesTheBufferAsItWas)
{
    const RunCase& c = GetParam();
    for (uint16_t& reg : driver->registerImage)
        reg = 0x0101;
    info.multiStation = c.multiStation;
    QByteArray buffer = Bytes({0xEE, 0xDD, 0xCC});
    EXPECT_EQ(Get(c.kind, QString::fromLatin1(c.address), buffer, c.count), c.result) << c.what;
    EXPECT_EQ(Hex(buffer), Hex(Bytes({0xEE, 0xDD, 0xCC}))) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Reads, UnchangedReadTest,
                         ::testing::Values(RunCase{"negative index", 0, "-1", 1, 0, 0},
                                           RunCase{"most negative index", 0, "-2147483648", 1, 0, 0},
                                           RunCase{"kind 1", 1, "12", 2, 0, 1},
                                           RunCase{"multiStation", 0, "12", 2, 1, 1},
                                           RunCase{"multiStation, run past the image", 0, "99", 2, 1, 1},
                                           RunCase{"count 0", 0, "12", 0, 0, 1},
                                           RunCase{"negative count", 0, "12", -1, 0, 1},
                                           RunCase{"run past the last register", 0, "99", 2, 0, 0},
                                           RunCase{"first register past the image", 0, "100", 1, 0, 0},
                                           RunCase{"one register more than the image", 0, "0", 101, 0, 0},
                                           RunCase{"largest index", 0, "2147483647", 1, 0, 0},
                                           RunCase{"largest count", 0, "1", INT_MAX, 0, 0},
                                           RunCase{"largest count from the middle", 0, "50", INT_MAX, 0, 0}));

class ImageWriteTest : public RegisterDataTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(ImageWriteTest, WritesOnlyTheImage)
{
    const RunCase& c = GetParam();
    SCOPED_TRACE(c.what);
    info.writeMode = 0;
    info.multiStation = c.multiStation;
    EXPECT_EQ(Set(c.kind, QString::fromLatin1(c.address), Bytes({0x02, 0x01, 0x05, 0x00, 0x78}), c.count), c.result);
    ExpectImage(c.changed);
    EXPECT_TRUE(driver->writeList.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Writes, ImageWriteTest,
    ::testing::Values(RunCase{"two registers", 0, "12", 2, 0, 1, {{12, 258}, {13, 5}}},
                      RunCase{"trailing odd byte not stored", 0, "12", 3, 0, 1, {{12, 258}, {13, 5}}},
                      RunCase{"last two registers", 0, "98", 2, 0, 1, {{98, 258}, {99, 5}}},
                      RunCase{"text that is no number", 0, "x1", 1, 0, 1, {{0, 258}}},
                      RunCase{"negative index", 0, "-1", 1, 0, 0, {}},
                      RunCase{"run past the last register", 0, "99", 2, 0, 0, {}},
                      RunCase{"first register past the image", 0, "100", 1, 0, 0, {}},
                      RunCase{"one register more than the image", 0, "0", 101, 0, 0, {}},
                      RunCase{"largest index", 0, "2147483647", 1, 0, 0, {}},
                      RunCase{"largest count", 0, "1", INT_MAX, 0, 0, {}}, RunCase{"count 0", 0, "12", 0, 0, 1, {}},
                      RunCase{"negative count", 0, "12", -1, 0, 1, {}}, RunCase{"kind 1", 1, "12", 2, 0, 1, {}},
                      RunCase{"multiStation", 0, "12", 2, 1, 1, {}},
                      RunCase{"multiStation, run past the image", 0, "99", 2, 1, 1, {}}));

TEST_F(RegisterDataTest, QueuedWriteBecomesOneWritePerRegister)
{
    QueueWrites();
    const QByteArray buffer = Bytes({0x11, 0x12, 0x21, 0x22, 0x31, 0x32});
    EXPECT_EQ(Set(0, QStringLiteral("30"), buffer, 3), 3);
    ASSERT_EQ(driver->writeList.size(), 3);
    ExpectSameVariable(driver->writeList[0], QueuedWrite(30, Bytes({0x11, 0x12}), QStringLiteral("30")));
    ExpectSameVariable(driver->writeList[1], QueuedWrite(31, Bytes({0x21, 0x22}), QStringLiteral("30")));
    ExpectSameVariable(driver->writeList[2], QueuedWrite(32, Bytes({0x31, 0x32}), QStringLiteral("30")));
    // The frames echo these later; the call itself leaves the image alone.
    ExpectImage({});
}

TEST_F(RegisterDataTest, QueuedWritePadsAShortBufferWithZero)
{
    QueueWrites();
    EXPECT_EQ(Set(0, QStringLiteral("30"), Bytes({0x11, 0x12, 0x21}), 3), 3);
    ASSERT_EQ(driver->writeList.size(), 3);
    EXPECT_EQ(Hex(driver->writeList[1].data), Hex(Bytes({0x21, 0x00})));
    EXPECT_EQ(Hex(driver->writeList[2].data), Hex(Bytes({0x00, 0x00})));
}

TEST_F(RegisterDataTest, QueuedWriteRefusesWhatItCannotQueue)
{
    QueueWrites();
    const QByteArray buffer = Bytes({0x11, 0x12, 0x21, 0x22});
    EXPECT_EQ(Set(0, QStringLiteral("30"), buffer, 0), 0);
    EXPECT_EQ(Set(0, QStringLiteral("30"), buffer, -1), 0);
    EXPECT_EQ(Set(0, QStringLiteral("-1"), buffer, 1), 0);
    // Register 2147483647 + 1 has no index.
    EXPECT_EQ(Set(0, QStringLiteral("2147483647"), buffer, 2), 0);
    EXPECT_TRUE(driver->writeList.isEmpty());
    EXPECT_EQ(Set(0, QStringLiteral("2147483647"), buffer, 1), 1);
    ASSERT_EQ(driver->writeList.size(), 1);
    EXPECT_EQ(driver->writeList[0].registerIndex, INT_MAX);
}

TEST_F(RegisterDataTest, QueuedWriteReplacesAWaitingWriteAndReturnsTheLastLength)
{
    QueueWrites();
    PlcVariable head = QueuedWrite(31, Bytes({0xA0, 0xA1}), QStringLiteral("31"));
    PlcVariable waiting = QueuedWrite(31, Bytes({0xB0, 0xB1}), QStringLiteral("31"));
    PlcVariable other = QueuedWrite(50, Bytes({0xC0, 0xC1}), QStringLiteral("50"));
    driver->writeList = {head, waiting, other};

    EXPECT_EQ(Set(0, QStringLiteral("30"), Bytes({0x11, 0x12, 0x21, 0x22, 0x31, 0x32}), 3), 5);
    ASSERT_EQ(driver->writeList.size(), 5);
    ExpectSameVariable(driver->writeList[0], head);
    ExpectSameVariable(driver->writeList[1], QueuedWrite(31, Bytes({0x21, 0x22}), QStringLiteral("30")));
    ExpectSameVariable(driver->writeList[2], other);
    EXPECT_EQ(driver->writeList[3].registerIndex, 30);
    EXPECT_EQ(driver->writeList[4].registerIndex, 32);
}

TEST_F(RegisterDataTest, QueuedWriteEchoesAtOnceWhileCommFaultIsSet)
{
    QueueWrites();
    driver->commFault = true;
    EXPECT_EQ(Set(0, QStringLiteral("30"), Bytes({0x02, 0x01, 0x05, 0x00, 0x78}), 3), 3);
    EXPECT_EQ(driver->writeList.size(), 3);
    ExpectImage({{30, 258}, {31, 5}, {32, 0x0078}});
}

TEST_F(RegisterDataTest, QueuedWriteEchoesOnlyInsideTheImage)
{
    QueueWrites();
    driver->commFault = true;
    EXPECT_EQ(Set(0, QStringLiteral("98"), Bytes({0x02, 0x01, 0x05, 0x00, 0x03, 0x00, 0x04, 0x00}), 4), 4);
    ASSERT_EQ(driver->writeList.size(), 4);
    EXPECT_EQ(driver->writeList[3].registerIndex, 101);
    ExpectImage({{98, 258}, {99, 5}});
}

TEST_F(RegisterDataTest, QueuedWriteWithMultiStationGoesToTheGivenStationWithoutEcho)
{
    QueueWrites();
    info.multiStation = 1;
    driver->commFault = true;
    EXPECT_EQ(Set(0, QStringLiteral("30"), Bytes({0x02, 0x01}), 1, 9), 1);
    ASSERT_EQ(driver->writeList.size(), 1);
    ExpectSameVariable(driver->writeList[0], QueuedWrite(30, Bytes({0x02, 0x01}), QStringLiteral("30"), 9));
    ExpectImage({});
}

// Dropped, it is never sent, so the image must not show it either.
TEST_F(RegisterDataTest, QueuedWriteToAFullListIsDroppedAndNotEchoed)
{
    QueueWrites();
    driver->commFault = true;
    for (int i = 0; i < 1024; ++i)
        driver->writeList.append(QueuedWrite(1000 + i, Bytes({0, 0}), QStringLiteral("1000")));
    EXPECT_EQ(Set(0, QStringLiteral("30"), Bytes({0x02, 0x01}), 1), 1024);
    EXPECT_EQ(driver->writeList.size(), 1024);
    EXPECT_EQ(driver->writeList.last().registerIndex, 2023);
    ExpectImage({});
}

}  // namespace
}  // namespace tavkon::test
