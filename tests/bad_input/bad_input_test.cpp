// Hostile and careless host input on a fresh driver object: every row names
// the input and the result the driver must give, and the image or the lists
// must come out as stated. Run under AddressSanitizer, a row that reads or
// writes outside the image, the buffer or the reply fails as well.
#include "core/dispatcher.h"
#include "core/register_data.h"
#include "core/scheduler.h"
#include "lists/rebuild.h"
#include "lists/registration.h"
#include "support/qt_compat.h"
#include "support/test_host.h"

#include <array>
#include <cctype>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace tavkon::test {
namespace {

// 65 536 bytes, room for 32 768 registers, far more than the 100 of the image.
constexpr int kBig = 64 * 1024;

using Image = std::array<uint16_t, Tavkon::kRegisterCount>;

// Registers a run of register values changed by a row: first..last := value.
struct Change {
    // Both ends are included: a change of one register has first equal to last.
    int first;
    int last;
    uint16_t value;
};

// Fixture for the rows below. Its constructor runs once per test, not once per row, so a table
// test whose rows store into the image has to put the start pattern back itself.
class BadInputTest : public DriverTest {
protected:
    BadInputTest()
    {
        // Every register holds 0x0100 + its index, so a wrong one shows.
        for (int r = 0; r < Tavkon::kRegisterCount; ++r)
            driver->registerImage[r] = static_cast<uint16_t>(0x0100 + r);
    }

    Image Snapshot() const
    {
        Image image;
        std::copy(std::begin(driver->registerImage), std::end(driver->registerImage), image.begin());
        return image;
    }

    // Compares the whole image with the constructor's start pattern after laying `changes` over
    // it, so a register changed by mistake fails just as one left unchanged does. An empty list
    // means that the image must be untouched. Where changes overlap, the later one counts.
    void ExpectImage(const std::vector<Change>& changes) const
    {
        Image expected;
        for (int r = 0; r < Tavkon::kRegisterCount; ++r)
            expected[r] = static_cast<uint16_t>(0x0100 + r);
        for (const Change& c : changes)
            for (int r = c.first; r <= c.last; ++r)
                expected[r] = c.value;
        // EXPECT rather than ASSERT lets the loop go on, so one run reports each register that
        // differs.
        for (int r = 0; r < Tavkon::kRegisterCount; ++r)
            EXPECT_EQ(driver->registerImage[r], expected[r]) << "register " << r;
    }

    void ExpectListsEmpty() const
    {
        EXPECT_TRUE(driver->cyclicReadList.isEmpty());
        EXPECT_TRUE(driver->writeList.isEmpty());
        EXPECT_TRUE(driver->onceReadList.isEmpty());
        EXPECT_TRUE(driver->sendQueue.isEmpty());
    }
};

// ---------------------------------------------------------------------------
// Null pointers

TEST_F(BadInputTest, NullRecordsAreRefusedAndChangeNothing)
{
    // The null check comes before the force argument matters, so forced and unforced registrations
    // both return 0, the same number an empty list would give as its length.
    EXPECT_EQ(tavkon::AddListReadVar(*driver, nullptr), 0);
    EXPECT_EQ(tavkon::AddListWriteVar(*driver, nullptr, 0), 0);
    EXPECT_EQ(tavkon::AddListWriteVar(*driver, nullptr, 1), 0);
    EXPECT_EQ(tavkon::AddListOnceReadVar(*driver, nullptr, 0), 0);
    EXPECT_EQ(tavkon::AddListOnceReadVar(*driver, nullptr, 1), 0);
    EXPECT_EQ(tavkon::ReCreatReadVarList(*driver, nullptr), 0);
    // An existing but empty host list must end like a null one: 0 returned and no cyclic read
    // registered.
    const QList<HostReadItem> empty;
    EXPECT_EQ(tavkon::ReCreatReadVarList(*driver, &empty), 0);
    tavkon::SetComInfo(*driver, nullptr);
    // A null ComInfo is ignored, not stored: the driver keeps pointing at the fixture's `info`,
    // which the next call still works with.
    EXPECT_EQ(driver->comInfo, &info);
    // With all three request lists empty there is nothing to build a frame from, so the result is
    // null and the send queue stays empty.
    EXPECT_EQ(tavkon::ComCommunication(*driver), nullptr);
    ExpectListsEmpty();
    ExpectImage({});
    EXPECT_TRUE(calls().empty());
}

// ---------------------------------------------------------------------------
// GetRegisterData: address texts, kinds and counts

struct GetRow {
    const char* label;
    int kind;
    const char* address;
    int count;
    // 0 means refused. 1 does not prove that something was copied: a count of 0 or below and a
    // kind outside the table also give 1 and leave the buffer as it was.
    int expectedResult;
    std::vector<int> expectedBuffer;  // the buffer starts as EE EE
};

// Registers come out low byte first: register 99 holds 0x0163 and gives 63 01. A negative index or
// a run past register 99 is refused, while a text that is no number in int range reads as register
// 0, hence 00 01. Count INT_MAX from register 99 is there because index plus count no longer fits
// an int.
const GetRow kGetRows[] = {
    {"negative index", 0, "-1", 1, 0, {0xEE, 0xEE}},
    {"most negative index", 0, "-2147483648", 1, 0, {0xEE, 0xEE}},
    {"index just past the image", 0, "100", 1, 0, {0xEE, 0xEE}},
    {"largest index", 0, "2147483647", 1, 0, {0xEE, 0xEE}},
    {"run reaching past register 99", 0, "99", 2, 0, {0xEE, 0xEE}},
    {"count INT_MAX", 0, "0", INT_MAX, 0, {0xEE, 0xEE}},
    {"count INT_MAX from the last register", 0, "99", INT_MAX, 0, {0xEE, 0xEE}},
    {"negative count", 0, "5", -1, 1, {0xEE, 0xEE}},
    {"count INT_MIN", 0, "5", INT_MIN, 1, {0xEE, 0xEE}},
    {"count 0", 0, "5", 0, 1, {0xEE, 0xEE}},
    {"last register", 0, "99", 1, 1, {0x63, 0x01}},
    {"last three registers", 0, "97", 3, 1, {0x61, 0x01, 0x62, 0x01, 0x63, 0x01}},
    {"too many digits is register 0", 0, "12345678901", 1, 1, {0x00, 0x01}},
    {"one past INT_MAX is register 0", 0, "2147483648", 1, 1, {0x00, 0x01}},
    {"leading zeros", 0, "0000000000012", 1, 1, {0x0C, 0x01}},
    {"leading space", 0, " 5", 1, 1, {0x05, 0x01}},
    {"trailing space", 0, "5 ", 1, 1, {0x05, 0x01}},
    {"leading tab", 0, "\t9", 1, 1, {0x09, 0x01}},
    {"space inside the number is register 0", 0, "1 2", 1, 1, {0x00, 0x01}},
    {"plus sign", 0, "+7", 1, 1, {0x07, 0x01}},
    {"two signs is register 0", 0, "+-3", 1, 1, {0x00, 0x01}},
    {"minus zero", 0, "-0", 1, 1, {0x00, 0x01}},
    {"empty text is register 0", 0, "", 1, 1, {0x00, 0x01}},
    {"letters are register 0", 0, "1A", 1, 1, {0x00, 0x01}},
    {"kind 7", 7, "5", 1, 1, {0xEE, 0xEE}},
    {"kind -1", -1, "5", 1, 1, {0xEE, 0xEE}},
    {"kind INT_MAX", INT_MAX, "5", 1, 1, {0xEE, 0xEE}},
    {"kind INT_MIN with a negative text", INT_MIN, "-5", 1, 1, {0xEE, 0xEE}},
};

TEST_F(BadInputTest, GetRegisterDataTable)
{
    for (const GetRow& row : kGetRows) {
        SCOPED_TRACE(row.label);
        // The buffer starts with room for one register. The three-register row expects six bytes
        // back, so the call has to lengthen it.
        QByteArray buffer("\xEE\xEE", 2);
        EXPECT_EQ(tavkon::GetRegisterData(*driver, QStringLiteral("n"), row.kind, QString::fromLatin1(row.address), 0,
                                          buffer, row.count),
                  row.expectedResult);
        QByteArray expected;
        for (int b : row.expectedBuffer)
            expected.append(static_cast<char>(b));
        // Compared as hex text, so that a failure prints readable bytes; a wrong length shows up
        // as well.
        EXPECT_EQ(StdString(SpacedHex(buffer)), StdString(SpacedHex(expected)));
    }
    ExpectImage({});
}

TEST_F(BadInputTest, GetRegisterDataIntoA64KiBBufferOnlyReplacesTheRun)
{
    // A buffer longer than the run must neither be cut to the run's length nor be written behind
    // it.
    QByteArray buffer(kBig, '\xEE');
    EXPECT_EQ(tavkon::GetRegisterData(*driver, QString(), 0, QStringLiteral("98"), 0, buffer, 2), 1);
    ASSERT_EQ(buffer.size(), kBig);
    EXPECT_EQ(StdString(SpacedHex(buffer.left(4))), "62 01 63 01");
    // None of the four copied bytes is EE, so a count of 65 536 - 4 = 65 532 shows that every byte
    // behind them is still the filler.
    EXPECT_EQ(buffer.count('\xEE'), kBig - 4);
}

// ---------------------------------------------------------------------------
// SetRegisterData into the image only (writeMode 0)

struct SetRow {
    const char* label;
    int kind;
    const char* address;
    QByteArray buffer;
    int count;
    // As for reads, 1 can stand beside an empty `changes`: a negative count, an empty buffer or a
    // kind outside the table is accepted and stores nothing.
    int expectedResult;
    std::vector<Change> changes;
};

std::vector<SetRow> SetRows()
{
    // Low byte first, so these two bytes make the register value 0x1234.
    const QByteArray pair("\x34\x12", 2);
    // The range is judged by the count, not by what the buffer holds: count INT_MAX is refused
    // even with a two-byte buffer. Within range, the buffer limits what is stored: three bytes for
    // two registers set register 5 to 0x0201, and register 6 keeps 0x0106. The 64 KiB row over the
    // whole image uses the first 200 bytes for its 100 registers.
    return {
        {"negative index", 0, "-1", pair, 1, 0, {}},
        {"index just past the image", 0, "100", pair, 1, 0, {}},
        {"largest index", 0, "2147483647", pair, 1, 0, {}},
        {"run reaching past register 99", 0, "98", QByteArray(6, '\x11'), 3, 0, {}},
        {"count INT_MAX", 0, "0", pair, INT_MAX, 0, {}},
        {"negative count", 0, "0", pair, -1, 1, {}},
        {"count INT_MIN", 0, "0", pair, INT_MIN, 1, {}},
        {"last register", 0, "99", pair, 1, 1, {{99, 99, 0x1234}}},
        {"leading space", 0, " 5", pair, 1, 1, {{5, 5, 0x1234}}},
        {"plus sign", 0, "+7", pair, 1, 1, {{7, 7, 0x1234}}},
        {"too many digits is register 0", 0, "12345678901", pair, 1, 1, {{0, 0, 0x1234}}},
        {"two signs is register 0", 0, "-+1", pair, 1, 1, {{0, 0, 0x1234}}},
        {"odd byte is never stored", 0, "5", QByteArray("\x01\x02\x03", 3), 2, 1, {{5, 5, 0x0201}}},
        {"empty buffer stores nothing", 0, "5", QByteArray(), 3, 1, {}},
        {"kind 7", 7, "5", pair, 1, 1, {}},
        {"kind -1", -1, "5", pair, 1, 1, {}},
        {"kind INT_MIN", INT_MIN, "-5", pair, 1, 1, {}},
        {"64 KiB buffer over the whole image", 0, "0", QByteArray(kBig, '\x5A'), 100, 1, {{0, 99, 0x5A5A}}},
        {"64 KiB buffer, more registers than the image", 0, "0", QByteArray(kBig, '\x5A'), kBig / 2, 0, {}},
        {"80 000 bytes for 40 000 registers", 0, "0", QByteArray(80000, '\x5A'), 40000, 0, {}},
    };
}

TEST_F(BadInputTest, SetRegisterDataImageOnlyTable)
{
    info.writeMode = 0;
    for (const SetRow& row : SetRows()) {
        SCOPED_TRACE(row.label);
        // Earlier rows have stored values, and ExpectImage measures from the start pattern, so the
        // image is put back before each row.
        for (int r = 0; r < Tavkon::kRegisterCount; ++r)
            driver->registerImage[r] = static_cast<uint16_t>(0x0100 + r);
        // The call gets a copy, so that the row's own bytes remain for the comparison afterwards.
        QByteArray buffer = row.buffer;
        EXPECT_EQ(tavkon::SetRegisterData(*driver, QStringLiteral("n"), row.kind, QString::fromLatin1(row.address), 3,
                                          buffer, row.count, 1, 2),
                  row.expectedResult);
        EXPECT_EQ(buffer, row.buffer) << "the caller's buffer changed";
        ExpectImage(row.changes);
        // With writeMode 0 a value goes to the image alone; even an accepted row must not leave a
        // write waiting.
        EXPECT_TRUE(driver->writeList.isEmpty());
    }
}

// ---------------------------------------------------------------------------
// SetRegisterData queued as single-register writes (writeMode 2)

struct QueuedRow {
    const char* label;
    const char* address;
    QByteArray buffer;
    int count;
    // In this mode the result is the length of writeList, not a plain yes or no, so one number
    // serves both checks.
    int expectedResult;  // also the writeList length afterwards
};

TEST_F(BadInputTest, SetRegisterDataQueuedRefusalsAndBounds)
{
    info.writeMode = 2;
    const QByteArray pair("\x34\x12", 2);
    // The image's size is no limit here: register 2147483647 is accepted alone and refused with a
    // count of 2, as the second index would pass INT_MAX. Counts of 0 and below give 0, the length
    // of the empty list. The 1500 writes go to different registers, so none replaces another and
    // the list stops at kListBound, 1024.
    const QueuedRow rows[] = {
        {"count 0", "0", pair, 0, 0},
        {"negative count", "0", pair, -1, 0},
        {"count INT_MIN", "0", pair, INT_MIN, 0},
        {"negative index", "-1", pair, 1, 0},
        {"last index past INT_MAX", "2147483647", pair, 2, 0},
        {"largest index, one register", "2147483647", pair, 1, 1},
        {"more writes than the list holds", "0", pair, 1500, 1024},
    };
    for (const QueuedRow& row : rows) {
        SCOPED_TRACE(row.label);
        // Without this the entries of earlier rows would be counted in the returned length.
        driver->writeList.clear();
        QByteArray buffer = row.buffer;
        EXPECT_EQ(tavkon::SetRegisterData(*driver, QString(), 0, QString::fromLatin1(row.address), 3, buffer, row.count,
                                          1, 2),
                  row.expectedResult);
        EXPECT_EQ(driver->writeList.size(), row.expectedResult);
    }
    // Queuing alone does not touch the image, and no frame is built in this test.
    ExpectImage({});
}

TEST_F(BadInputTest, SetRegisterDataQueuedFromA70000ByteBufferTakesOnlyItsPairs)
{
    info.writeMode = 2;
    // Three registers need six bytes; the other 69 994 must neither be queued nor change the
    // result.
    QByteArray buffer(70000, '\x00');
    buffer[0] = '\x01';
    buffer[1] = '\x02';
    buffer[2] = '\x03';
    buffer[3] = '\x04';
    buffer[4] = '\x05';
    buffer[5] = '\x06';
    ASSERT_EQ(tavkon::SetRegisterData(*driver, QString(), 0, QStringLiteral("30"), 3, buffer, 3, 1, 2), 3);
    ASSERT_EQ(driver->writeList.size(), 3);
    const char* expected[] = {"01 02", "03 04", "05 06"};
    // One call for three registers becomes three separate writes with consecutive indices, 30 to
    // 32, each carrying its own two bytes in the buffer's order.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(driver->writeList[i].registerIndex, 30 + i);
        EXPECT_EQ(driver->writeList[i].registerCount, 1);
        EXPECT_EQ(StdString(SpacedHex(driver->writeList[i].data)), expected[i]);
    }
    ExpectImage({});
}

TEST_F(BadInputTest, SetRegisterDataQueuedPastTheBufferSendsZeros)
{
    info.writeMode = 2;
    // One byte for three registers: the first write is filled up to 34 00 and the other two are
    // all zero. The indices run on to 101, past the image, because queued writes are not held to
    // its 100 registers.
    QByteArray buffer("\x34", 1);
    ASSERT_EQ(tavkon::SetRegisterData(*driver, QString(), 0, QStringLiteral("99"), 3, buffer, 3, 1, 2), 3);
    const char* expected[] = {"34 00", "00 00", "00 00"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(driver->writeList[i].registerIndex, 99 + i);
        EXPECT_EQ(StdString(SpacedHex(driver->writeList[i].data)), expected[i]);
    }
}

// ---------------------------------------------------------------------------
// Registration: counts, indices, kinds and block sizes

struct OnceReadRow {
    const char* label;
    int kind;
    const char* address;
    int registerIndex;
    int registerCount;
    int readBlockSize;
    // Both the return value and the length of onceReadList afterwards, since each row starts with
    // an empty list.
    int expectedResult;
    int firstIndex;  // of the first entry queued, when there is one
    int firstCount;
};

TEST_F(BadInputTest, OnceReadRegistrationTable)
{
    // The address text counts for kind 0 alone: there " 12" replaces registerIndex 0, while kind 7
    // with "-3" keeps index 40. A read is cut into blocks: 25 registers in blocks of 10 make three
    // entries, of 10, 10 and 5. From INT_MAX the second block's start would not fit an int, so one
    // entry remains. A count of -5 is queued as it is, but -20 and INT_MIN queue nothing.
    const OnceReadRow rows[] = {
        {"negative address text", 0, "-3", 0, 5, 10, 0, 0, 0},
        {"most negative address text", 0, "-2147483648", 0, 5, 10, 0, 0, 0},
        {"address with a leading space", 0, " 12", 0, 5, 10, 1, 12, 5},
        {"address with too many digits starts at 0", 0, "99999999999", 0, 5, 10, 1, 0, 5},
        {"count 0", 0, "12", 0, 0, 10, 0, 0, 0},
        {"negative count below one block", 1, "", 7, -5, 10, 1, 7, -5},
        {"negative count of whole blocks", 1, "", 7, -20, 10, 0, 0, 0},
        {"count INT_MIN", 1, "", 7, INT_MIN, 10, 0, 0, 0},
        {"count INT_MAX in blocks of 1 stops at the bound", 1, "", 0, INT_MAX, 1, 1024, 0, 1},
        {"count INT_MAX in one block", 1, "", 0, INT_MAX, INT_MAX, 1, 0, INT_MAX},
        {"block size 0 keeps the read whole", 1, "", 4, 25, 0, 1, 4, 25},
        {"negative block size keeps the read whole", 1, "", 4, 25, -3, 1, 4, 25},
        {"block size INT_MIN keeps the read whole", 1, "", 4, 25, INT_MIN, 1, 4, 25},
        {"largest index forms only the piece that fits", 1, "", INT_MAX, 25, 10, 1, INT_MAX, 10},
        {"most negative index", 1, "", INT_MIN, 25, 10, 3, INT_MIN, 10},
        {"kind 7", 7, "-3", 40, 3, 10, 1, 40, 3},
        {"kind -1", -1, "-3", 40, 3, 10, 1, 40, 3},
        {"kind INT_MAX", INT_MAX, "", 40, 3, 10, 1, 40, 3},
    };
    for (const OnceReadRow& row : rows) {
        SCOPED_TRACE(row.label);
        driver->onceReadList.clear();
        info.readBlockSize = row.readBlockSize;
        PlcVariable record;
        record.kind = row.kind;
        record.addressText = QString::fromLatin1(row.address);
        record.registerIndex = row.registerIndex;
        record.registerCount = row.registerCount;
        // A marker that is neither 0 nor another value used here, so that a change to a refused
        // record can be seen.
        record.aux1 = 9;
        EXPECT_EQ(tavkon::AddListOnceReadVar(*driver, &record, 0), row.expectedResult);
        ASSERT_EQ(driver->onceReadList.size(), row.expectedResult);
        if (row.expectedResult > 0) {
            // Checking the first entry is enough to show where the read starts and how it was cut;
            // the number of entries has been checked above.
            EXPECT_EQ(driver->onceReadList.first().registerIndex, row.firstIndex);
            EXPECT_EQ(driver->onceReadList.first().registerCount, row.firstCount);
        } else if (row.kind == 0 && row.address[0] == '-') {
            // Reached by the two rows refused for a negative address text. The other rows that
            // queue nothing fail on their count, and nothing is claimed about their record.
            EXPECT_EQ(record.aux1, 9) << "a refused record must stay untouched";
        }
    }
    ExpectImage({});
}

TEST_F(BadInputTest, WriteRegistrationStopsAtTheBoundUnlessForced)
{
    PlcVariable write;
    write.kind = 0;
    write.registerCount = 1;
    write.data = QByteArray("\x01\x00", 2);
    int last = 0;
    for (int i = 0; i < 1100; ++i) {
        // A new register each time keeps a write from replacing a waiting one, so the list really
        // grows: registers 0 to 1023 are taken and the last 76 writes are dropped.
        write.registerIndex = i;
        last = tavkon::AddListWriteVar(*driver, &write, 0);
    }
    EXPECT_EQ(last, 1024);
    EXPECT_EQ(driver->writeList.size(), 1024);
    // Once the list is full, the newest write is dropped; the last one waiting is not overwritten
    // to make room.
    EXPECT_EQ(driver->writeList.last().registerIndex, 1023);
    write.registerIndex = 5000;
    // Force 1 passes the bound, so the full list grows from 1024 to 1025.
    EXPECT_EQ(tavkon::AddListWriteVar(*driver, &write, 1), 1025);
    // Huge and negative fields are stored as they are; nothing is interpreted.
    write.registerIndex = INT_MIN;
    write.registerCount = INT_MIN;
    write.station = INT_MAX;
    write.kind = -1;
    EXPECT_EQ(tavkon::AddListWriteVar(*driver, &write, 1), 1026);
    ExpectImage({});
}

TEST_F(BadInputTest, ReadFramesForKindsOutsideTheTable)
{
    const int kinds[] = {7, -1, INT_MAX, INT_MIN, 255};
    for (int kind : kinds) {
        SCOPED_TRACE(kind);
        // The frame and the cyclic read of the previous kind are still there. Both go, so that the
        // registration returns 1 and the frame looked at belongs to this row.
        driver->sendQueue.clear();
        driver->cyclicReadList.clear();
        PlcVariable read;
        read.kind = kind;
        read.station = 1;
        ASSERT_EQ(tavkon::AddListReadVar(*driver, &read), 1);
        const PendingFrame* frame = tavkon::ComCommunication(*driver);
        ASSERT_NE(frame, nullptr);
        // The five kinds must give the same seven bytes: a kind outside the table neither shows in
        // the frame nor makes the build fail.
        EXPECT_EQ(StdString(SpacedHex(frame->frame)), "3e 30 31 01 36 32 0d");
        EXPECT_EQ(frame->expectedReplyLength, 0);
        EXPECT_EQ(frame->replyDataLength, -4);
    }
}

TEST_F(BadInputTest, BinaryWriteOfMoreThan64KiBKeepsEveryByteAndItsCheckByte)
{
    // Variant 1 selects the binary form of the write frame, whose data bytes go out as they are.
    info.variant = 1;
    PlcVariable write;
    write.direction = 1;
    write.station = 1;
    write.data = QByteArray(70000, '\x01');
    ASSERT_EQ(tavkon::AddListWriteVar(*driver, &write, 1), 1);
    const PendingFrame* frame = tavkon::ComCommunication(*driver);
    ASSERT_NE(frame, nullptr);
    // 21 bytes before the data, 70 000 data bytes and one check byte make 70 022. The data
    // therefore fills offsets 21 to 70 020 and the check byte stands at 70 021.
    ASSERT_EQ(frame->frameLength, 70022);
    ASSERT_EQ(frame->frame.size(), 70022);
    // Length 70 022 = 0x11186: the low byte 0x86 goes out. Check byte: 0x86
    // + direction 1 + station 1 + 70 000 data bytes of 1 = 70 136, low byte 0xF8.
    EXPECT_EQ(static_cast<uint8_t>(frame->frame[0]), 0x86);
    EXPECT_EQ(static_cast<uint8_t>(frame->frame[70021]), 0xF8);
    EXPECT_EQ(frame->frame.mid(21, 70000), QByteArray(70000, '\x01'));
}

// ---------------------------------------------------------------------------
// Replies of every length from 0 to 300, and received lengths that do not
// match the buffer: larger than it, negative, extreme.

QByteArray ShapedReply(int size)
{
    // "A", then "5" digits, then a carriage return: well formed once size >= 2.
    QByteArray reply(size, '5');
    // The two guards keep the short sizes valid: 0 stays empty, 1 is a lone "A", and 2 is "A" and
    // a carriage return with no digit between.
    if (size >= 1)
        reply[0] = 'A';
    if (size >= 2)
        reply[size - 1] = '\r';
    return reply;
}

std::vector<int> ReceivedLengthsFor(int size)
{
    // size + 1 matters most next to an expected length: a 5-byte reply reported as 6 bytes passes
    // the length check for kind 5 and must then be stopped by the form check. For small sizes some
    // values repeat, which merely repeats a round.
    return {size, size + 1, size + 1000, size - 1, 0, -1, -size - 1, INT_MIN, INT_MAX};
}

struct ReplyCase {
    const char* label;
    int kind;
    // The length the frame builder sets for this request; a received length other than this is a
    // failure before the bytes are looked at.
    int expectedLength;  // -1 is put into the queue directly: any length passes
    bool foreignTag;
    int writeVariant = -1;  // 0 or 1: a write to register 20 in that variant, not a read
};

// What DataCom must report for one reply, retryLimit 0 and id 0 (n = 1), and
// whether the reply's values go into the image.
struct Verdict {
    int code;
    // Kept apart from the code because a reply can be accepted with code 1 and still be too short
    // for its values to be stored.
    bool stores;
};

// Restates the expected order of checks independently of the driver. For kind 5, expecting 6
// bytes: received 0 gives 41, a 6-byte reply reported as 7 gives 71, a 5-byte reply reported as 6
// gives 11, and 6 reported as 6 gives 1. A foreign tag adds 100 to the failure codes.
Verdict Judge(const ReplyCase& c, int size, int received)
{
    const int path = c.foreignTag ? 100 : 0;
    // Must stand before the length comparison: 0 differs from the expected lengths too and would
    // otherwise be judged as 71.
    if (received == 0 && c.expectedLength != 0)
        return {path + 41, false};
    if (received != c.expectedLength && c.expectedLength != -1)
        return {path + 71, false};
    // The form check: within the buffer, CR at received - 1, "A" first. The
    // shaped reply has its only CR at its last byte.
    const bool wellFormed = received >= 2 && received == size;
    // A received length below 2 fails here as well, which covers INT_MIN and the other negative
    // values when any length passes the comparison above.
    if (!wellFormed)
        return {path + 11, false};
    if (c.foreignTag)
        return {100, false};  // aux1 is 0: the values are not taken
    if (c.writeVariant >= 0)
        return {1, false};  // an acknowledgement stores nothing
    // Stored only when the buffer is longer than the kind's threshold.
    const int threshold = c.kind == 1 ? 74 : 3;
    // For kind 1 with any length, a 74-byte reply is accepted but stores nothing, and 75 bytes is
    // the first size that stores. The kind 5 case gets this far with 6 bytes, above its threshold
    // of 3.
    return {1, size > threshold};
}

// The registers and values that a stored reply of "5" digits must leave in the image. For kind 1
// the digits add up to 8 x 4 + 2 x 2 + 9 x 4 + 2 = 74, which with the leading "A" fill offsets 0
// to 74.
std::vector<Change> StoredChanges(int kind, int size)
{
    // Every digit is "5": two digits give 0x55, four give 0x5555.
    if (kind == 5)
        return {{2, 2, 0x55}};
    // In a 75-byte reply register 29's second digit is the carriage return,
    // which counts as digit 0.
    const uint16_t last = size == 75 ? 0x50 : 0x55;
    return {{10, 17, 0x5555}, {18, 19, 0x55}, {20, 28, 0x5555}, {29, 29, last}};
}

// Joins the fixture's image and list checks with a ReplyCase as parameter, so each case runs as a
// test of its own.
class ReplyLengthTest : public BadInputTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyLengthTest, EveryLengthFrom0To300)
{
    const ReplyCase& c = GetParam();
    // With no retries the first failed reply settles the request. That is why the queue must be
    // empty after each round, whatever the verdict.
    info.retryLimit = 0;
    // The driver's own tag is 0, so a request carrying tag 7 counts as foreign.
    info.linkTag = 0;
    for (int size = 0; size <= 300; ++size) {
        // Each reply gets its own heap buffer of exactly its size.
        const QByteArray reply = ShapedReply(size);
        for (int received : ReceivedLengthsFor(size)) {
            SCOPED_TRACE(testing::Message() << "size " << size << ", received " << received);
            // Each round is judged as if it were the first, so the image, the queue, the cyclic
            // list, the fault flag and the write streak are all set back; a round before this one
            // may have changed them.
            for (int r = 0; r < Tavkon::kRegisterCount; ++r)
                driver->registerImage[r] = static_cast<uint16_t>(0x0100 + r);
            driver->sendQueue.clear();
            driver->cyclicReadList.clear();
            driver->commFault = false;
            driver->writeStreak = 0;  // every row is the first write served
            PlcVariable request;
            request.kind = c.kind;
            request.station = 1;
            request.linkTag = c.foreignTag ? 7 : 0;
            if (c.writeVariant >= 0) {
                // Chooses the ASCII or the binary write frame, which expect acknowledgements of 2
                // and 8 bytes.
                info.variant = c.writeVariant;
                request.direction = 1;
                request.registerIndex = 20;
                request.registerCount = 1;
                request.data = QByteArray("\x34\x12", 2);
                tavkon::AddListWriteVar(*driver, &request, 1);
            } else {
                tavkon::AddListReadVar(*driver, &request);
            }
            ASSERT_NE(tavkon::ComCommunication(*driver), nullptr);
            // Has to come after ComCommunication, which builds the frame and sets its length, and
            // before DataCom, which judges the reply by it.
            if (c.expectedLength == -1)
                driver->sendQueue.first().expectedReplyLength = -1;
            // Judge relies on this length. If the builder set another one, the verdicts below
            // would be compared against the wrong case, so the test stops here.
            ASSERT_EQ(driver->sendQueue.first().expectedReplyLength, c.expectedLength);

            const Verdict verdict = Judge(c, size, received);
            const PlcVariable* result = tavkon::DataCom(*driver, reply, received);
            ASSERT_EQ(result->resultCode, verdict.code);
            EXPECT_TRUE(driver->sendQueue.isEmpty()) << "settled requests leave the queue";
            if (c.writeVariant >= 0) {
                EXPECT_TRUE(driver->writeList.isEmpty()) << "the write is answered or given up";
                // The write's own echo when its frame was built; the reply adds nothing.
                ExpectImage({{20, 20, 0x1234}});
            } else {
                // A cyclic read stays registered after a good reply and after a failed one, to be
                // read again in its turn.
                EXPECT_EQ(driver->cyclicReadList.size(), 1);
                if (verdict.stores)
                    ExpectImage(StoredChanges(c.kind, size));
                else
                    ExpectImage({});
            }
            // Stops at the first bad round: there are 301 sizes with 9 lengths each, 2709 rounds a
            // case, and one error could otherwise be reported thousands of times.
            if (HasFailure())
                return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, ReplyLengthTest,
                         ::testing::Values(ReplyCase{"kind 5, 6 bytes", 5, 6, false},
                                           ReplyCase{"kind 1, 78 bytes", 1, 78, false},
                                           ReplyCase{"kind 1, any length", 1, -1, false},
                                           ReplyCase{"kind 5, foreign tag", 5, 6, true},
                                           ReplyCase{"kind 1, any length, foreign tag", 1, -1, true},
                                           ReplyCase{"ASCII write, 2 bytes", 0, 2, false, 0},
                                           ReplyCase{"binary write, 8 bytes", 0, 8, false, 1}),
                         [](const testing::TestParamInfo<ReplyCase>& info) {
                             // GoogleTest accepts letters, digits and underscores in a parameter's
                             // name, and the names must differ. Dropping the rest turns "kind 5, 6
                             // bytes" into "kind56bytes", so labels must still differ without
                             // their spaces and commas.
                             std::string name;
                             for (const char* p = info.param.label; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p)))
                                     name += *p;
                             return name;
                         });

TEST_F(BadInputTest, DataComWithNothingQueuedIgnoresAnyReplyAndLength)
{
    // A well-formed reply, so that it is the empty queue and not a form error that decides the
    // outcome.
    const QByteArray reply = ShapedReply(300);
    const ComInfo before = info;
    // 300 is the true length; 301 and INT_MAX reach past the buffer, and the rest are empty or
    // negative. With no request waiting, all of them give code 1.
    for (int received : {0, -1, 300, 301, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(received);
        EXPECT_EQ(tavkon::DataCom(*driver, reply, received)->resultCode, 1);
    }
    // The communication settings are compared byte for byte with the copy taken before the calls,
    // so a change to any of their members would show.
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
    ExpectListsEmpty();
    ExpectImage({});
    EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace tavkon::test
