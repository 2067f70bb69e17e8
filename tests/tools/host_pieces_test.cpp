// The small pieces of tools/common that every host tool leans on: station
// lists, times with units, baud rates, the guard time, result codes in
// words, a reply cut from chunks, a read reply's check characters, the
// register book's states, the reasons a serial port gives, reopening a lost
// line, and an interrupt reaching the thread that waits on the line.
#include "engine/check_characters.h"
#include "common/interrupt.h"
#include "engine/line.h"
#include "common/options.h"
#include "engine/protocol_facts.h"
#include "engine/register_book.h"
#include "engine/reopener.h"
#include "engine/reply_collector.h"
#include "engine/result_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace tavkon::tools;

// Pins down the exact results of the tools' parsers, calculations and state keepers, mostly with
// tables that hold one edge case per row. Parser tests put a marker value into the target first,
// so a refusal that wrote to it would show. Where time matters to the reopener and the register
// book, the tests pass in made-up nanosecond times instead of waiting. The interrupt test needs a
// real thread, pipe and signal, and runs in a child process because its effect cannot be taken
// back.
struct StationCase {
    const char* text;
    std::vector<int> stations;  // empty: refused
};

class StationLists : public ::testing::TestWithParam<StationCase> {};

TEST_P(StationLists, ParseAsGiven)
{
    // No row expects 42, so a list changed in spite of a refusal cannot pass for a result.
    std::vector<int> stations{42};
    const bool ok = ParseStationList(GetParam().text, &stations);
    EXPECT_EQ(ok, !GetParam().stations.empty());
    EXPECT_EQ(stations, ok ? GetParam().stations : std::vector<int>{42});  // untouched when refused
}

// The rows fix these rules: stations run from 0 to 255, the order given is kept, both ends of a
// range count, and hexadecimal is accepted. A station named twice refuses the whole text, also
// when a range names it, as 2 in "1-3,2". A range that runs backwards or a comma with nothing
// after it is refused too.
INSTANTIATE_TEST_SUITE_P(Cases, StationLists,
                         ::testing::Values(StationCase{"1", {1}}, StationCase{"0", {0}}, StationCase{"255", {255}},
                                           StationCase{"3,1,5", {3, 1, 5}}, StationCase{"1-4,9", {1, 2, 3, 4, 9}},
                                           StationCase{"0x10", {16}}, StationCase{"256", {}}, StationCase{"1,1", {}},
                                           StationCase{"1-3,2", {}}, StationCase{"4-1", {}}, StationCase{"", {}},
                                           StationCase{"1,", {}}, StationCase{"a", {}}, StationCase{"-1", {}}),
                         [](const ::testing::TestParamInfo<StationCase>& info) {
                             // "1-4,9" -> "s1to4and9"; the empty text -> "s"
                             std::string name = "s";
                             // Test names may hold letters and digits but neither "-" nor ",", and
                             // two rows must not end up with the same name.
                             for (const char* c = info.param.text; *c; ++c)
                                 name += *c == '-' ? std::string("to")
                                     : *c == ','   ? std::string("and")
                                                   : std::string(1, *c);
                             return name;
                         });

TEST(Times, MillisecondsOrSecondsWithTheirUnit)
{
    struct Case {
        const char* text;
        int ms;  // -1: refused
    };
    // A bare number is in milliseconds. The limits 1 and 600000 are both allowed: "600s" passes
    // and "601s" does not, and "0.0001s" is 0.1 ms and too short. A fraction needs the unit s and
    // digits on both sides of the point, so "1.5", "1.s" and ".5s" are refused.
    for (const Case& c :
         {Case{"300", 300},    Case{"300ms", 300},  Case{"300 ms", 300},  Case{"1s", 1000},       Case{"0.5s", 500},
          Case{"1.25S", 1250}, Case{"0.001s", 1},   Case{"600s", 600000}, Case{"600000", 600000}, Case{"0", -1},
          Case{"0s", -1},      Case{"0.0001s", -1}, Case{"601s", -1},     Case{"-1s", -1},        Case{"s", -1},
          Case{"ms", -1},      Case{"1m", -1},      Case{"1.s", -1},      Case{".5s", -1},        Case{"1e3", -1},
          Case{"1.5", -1},     Case{"1.5ms", -1},   Case{"", -1}}) {
        int ms = 7;
        EXPECT_EQ(ParseMs(c.text, 1, 600000, &ms), c.ms >= 0) << c.text;
        // 7 is the marker: a refused text must leave it standing.
        EXPECT_EQ(ms, c.ms >= 0 ? c.ms : 7) << c.text;
    }
}

TEST(CheckCharacters, TheLow8BitsOfTheDataCharactersSum)
{
    struct Case {
        const char* reply;
        CheckVerdict verdict;
        // The value the reply carries, -1 when its two check characters are not hexadecimal.
        int sent;
        int computed;
    };
    // "66": 0x36 + 0x36 = 0x6C. "03EE": 0x30 + 0x33 + 0x45 + 0x45 = 0xED.
    for (const Case& c :
         {Case{"A666C\r", CheckVerdict::Good, 0x6C, 0x6C}, Case{"A666c\r", CheckVerdict::Good, 0x6C, 0x6C},
          Case{"A03EEED\r", CheckVerdict::Good, 0xED, 0xED}, Case{"A066C\r", CheckVerdict::Bad, 0x6C, 0x66},
          Case{"A666D\r", CheckVerdict::Bad, 0x6D, 0x6C}, Case{"A66G6\r", CheckVerdict::Bad, -1, 0x6C},
          Case{"A66 C\r", CheckVerdict::Bad, -1, 0x6C}, Case{"B666C\r", CheckVerdict::NotApplicable, -1, -1},
          Case{"A666C\n", CheckVerdict::NotApplicable, -1, -1}, Case{"A6C\r", CheckVerdict::NotApplicable, -1, -1},
          Case{"A\r", CheckVerdict::NotApplicable, -1, -1}}) {
        const ReplyCheck check = CheckReadReply(c.reply, static_cast<int>(std::strlen(c.reply)));
        EXPECT_EQ(check.verdict, c.verdict) << c.reply;
        EXPECT_EQ(check.sent, c.sent) << c.reply;
        EXPECT_EQ(check.computed, c.computed) << c.reply;
    }
    // Sums past 255 keep their low 8 bits: eighty "F" (0x46) sum to 0x15E0.
    std::string x = "A";
    for (int i = 0; i < 20; ++i)
        x += "FFFF";
    // x holds 81 characters, the "A" and eighty "F"; the 3 added to the length are "E0" and the
    // carriage return.
    EXPECT_EQ(CheckReadReply((x + "E0\r").data(), static_cast<int>(x.size()) + 3).verdict, CheckVerdict::Good);
}

TEST(SerialErrors, TheSystemsReasonRatherThanUnknownError)
{
    struct Case {
        QSerialPort::SerialPortError error;
        const char* text;
        // 0 stands for no errno kept.
        int savedErrno;
        const char* says;
    };
    // The rows go from the best source to the poorest: the port's own text, the text for the saved
    // errno, words for the kind of error, and last the bare error number. "Unknown error" from the
    // port counts as no text, so with EIO saved the answer is "Input/output error".
    for (const Case& c :
         {Case{QSerialPort::DeviceNotFoundError, "No such file or directory", ENOENT, "No such file or directory"},
          Case{QSerialPort::UnknownError, "Unknown error", EIO, "Input/output error"},
          Case{QSerialPort::UnknownError, "", ENOTTY, "Inappropriate ioctl for device"},
          Case{QSerialPort::ResourceError, "Unknown error", 0, "the device disappeared from the system"},
          Case{QSerialPort::PermissionError, "", 0, "permission denied"},
          Case{QSerialPort::UnknownError, "", 0, "the system gave no reason (serial port error 11)"}}) {
        const std::string text = SerialErrorText(c.error, c.text, c.savedErrno);
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        EXPECT_EQ(text.find("Unknown error"), std::string::npos) << text;
    }
}

TEST(Reopener, AnAttemptWhenDueAndTheSameReasonShownOncePerTenSeconds)
{
    LineSettings settings;
    settings.kind = LineKind::Tcp;
    settings.host = "127.0.0.1";
    settings.tcpPort = 1;  // nothing listens there
    Line line(settings);
    Reopener reopener(line);
    // One second in nanoseconds. The times are handed in, so the eleven seconds of this test pass
    // without waiting, though each attempt that is due really tries to connect.
    const int64_t s = 1000000000;
    // The first attempt is due half a second after the loss, so one at the very moment of the loss
    // is refused.
    reopener.Lost(100 * s);
    EXPECT_EQ(reopener.TryIfDue(100 * s), Reopener::Outcome::NotDue);
    EXPECT_EQ(reopener.TryIfDue(100 * s + s / 2), Reopener::Outcome::Failed);  // 0.5 s after the loss
    EXPECT_NE(reopener.report().find("Connection refused (attempt 1; trying again in 1.0 s)"), std::string::npos)
        << reopener.report();
    // The attempt at 100.5 s set a wait of 1.0 s, so the next is due at 101.5 s and not yet at 101
    // s.
    EXPECT_EQ(reopener.TryIfDue(101 * s), Reopener::Outcome::NotDue);
    EXPECT_EQ(reopener.TryIfDue(101 * s + s / 2), Reopener::Outcome::Failed);
    EXPECT_EQ(reopener.report(), "");  // the same reason, 1 s after it was shown
    // 10.5 s after the reason was last shown, at 100.5 s, so it is shown again. The silent attempt
    // in between was counted, which makes this the third, and the wait has grown from 1.0 s to 4.0
    // s.
    EXPECT_EQ(reopener.TryIfDue(111 * s), Reopener::Outcome::Failed);
    EXPECT_NE(reopener.report().find("(attempt 3; trying again in 4.0 s)"), std::string::npos) << reopener.report();
    EXPECT_FALSE(line.isOpen());
}

TEST(BaudRates, OnlyTheStandardRates)
{
    for (const char* good : {"50", "1200", "9600", "19200", "115200", "4000000"}) {
        qint32 baud = 0;
        EXPECT_TRUE(ParseBaud(good, &baud)) << good;
        EXPECT_EQ(baud, std::stoi(good));
    }
    // 9601 and 4000001 lie right beside accepted rates: being a number within the range is not
    // enough.
    for (const char* bad : {"1", "0", "-9600", "9601", "4000001", "fast", ""}) {
        qint32 baud = 7;
        EXPECT_FALSE(ParseBaud(bad, &baud)) << bad;
        EXPECT_EQ(baud, 7);
    }
}

// One row of a table for ExpectParsed. In a row with ok false the value is not looked at.
template <typename T>
struct NamedSetting {
    const char* text;
    bool ok;
    T value;
};

// Each row parsed on its own; a refused text leaves the value alone.
template <typename T>
void ExpectParsed(bool (*parse)(const QString&, T*), std::initializer_list<NamedSetting<T>> rows, T unset)
{
    for (const NamedSetting<T>& row : rows) {
        // unset must differ from what the rows accept. The callers pass Qt's "unknown" values, so
        // a parser that fell back to a default such as NoParity for "x" would be caught.
        T value = unset;
        EXPECT_EQ(parse(row.text, &value), row.ok) << row.text;
        EXPECT_EQ(value, row.ok ? row.value : unset) << row.text;
    }
}

// Each accepted name, a case or a space off, and a value beside the others.
TEST(SerialSettings, ParityDataBitsAndStopBitsByName)
{
    using P = QSerialPort;
    // The whole word or its first letter is accepted in either case, but no other shortening and
    // no space around it.
    ExpectParsed<P::Parity>(ParseParity,
                            {{"none", true, P::NoParity},
                             {"N", true, P::NoParity},
                             {"Even", true, P::EvenParity},
                             {"e", true, P::EvenParity},
                             {"odd", true, P::OddParity},
                             {"O", true, P::OddParity},
                             {"MARK", true, P::MarkParity},
                             {"m", true, P::MarkParity},
                             {"space", true, P::SpaceParity},
                             {"S", true, P::SpaceParity},
                             {"x", false, P::NoParity},
                             {"ev", false, P::NoParity},
                             {" even", false, P::NoParity},
                             {"", false, P::NoParity}},
                            P::UnknownParity);
    // The text itself has to match, not the number it stands for: "08" and " 8" are refused
    // although both mean 8.
    ExpectParsed<P::DataBits>(ParseDataBits,
                              {{"5", true, P::Data5},
                               {"6", true, P::Data6},
                               {"7", true, P::Data7},
                               {"8", true, P::Data8},
                               {"4", false, P::Data8},
                               {"9", false, P::Data8},
                               {" 8", false, P::Data8},
                               {"08", false, P::Data8},
                               {"", false, P::Data8}},
                              P::UnknownDataBits);
    // "1.5" is a name of its own here, while "1.0" is refused although it equals 1.
    ExpectParsed<P::StopBits>(ParseStopBits,
                              {{"1", true, P::OneStop},
                               {"1.5", true, P::OneAndHalfStop},
                               {"2", true, P::TwoStop},
                               {"1.0", false, P::OneStop},
                               {"3", false, P::OneStop},
                               {"", false, P::OneStop}},
                              P::UnknownStopBits);
}

TEST(GuardTime, FixedOnTcpScaledWithTheBaudRateOnSerial)
{
    LineSettings tcp;
    tcp.kind = LineKind::Tcp;
    // No character times on TCP, so just the fixed 100 ms that the serial cases also contain.
    EXPECT_EQ(DefaultGuardMs(tcp), 100);
    LineSettings serial;
    serial.serial.baud = 9600;  // 8N1: 10 bits, 78 bytes in 81.25 ms
    // One start, eight data and one stop bit make 10 bits; 78 bytes are 780 bits, 81.25 ms at 9600
    // baud. Rounded up to 82 and added to 100 ms this gives 182.
    EXPECT_EQ(DefaultGuardMs(serial), 182);
    serial.serial.baud = 1200;
    serial.serial.parity = QSerialPort::EvenParity;
    // Parity and a second stop bit make it 12 bits: 936 bits take 780 ms at 1200 baud.
    serial.serial.stopBits = QSerialPort::TwoStop;  // 12 bits: 780 ms
    EXPECT_EQ(DefaultGuardMs(serial), 880);
    serial.serial.baud = 115200;
    // The same object is used on, so parity and stop bits must be put back to get 10 bits again.
    // 780 bits at 115200 baud take 6.8 ms, rounded up to 7.
    serial.serial.parity = QSerialPort::NoParity;
    serial.serial.stopBits = QSerialPort::OneStop;
    EXPECT_EQ(DefaultGuardMs(serial), 107);
}

TEST(ResultWords, EveryFamilyOnBothPaths)
{
    struct Case {
        int code;
        const char* words;
    };
    // Each family of words appears with codes below and above 100. 23 and 40 lie right beside
    // known codes and must not be drawn into their families.
    for (const Case& c : {Case{1, "accepted"}, Case{100, "accepted"}, Case{0, "retrying"}, Case{11, "malformed reply"},
                          Case{22, "malformed reply"}, Case{122, "malformed reply"}, Case{41, "no reply"},
                          Case{152, "no reply"}, Case{71, "wrong reply length"}, Case{182, "wrong reply length"},
                          Case{23, "unknown result"}, Case{40, "unknown result"}, Case{-1, "unknown result"}}) {
        EXPECT_STREQ(ResultWords(c.code), c.words) << c.code;
        // Everything but "retrying" (0) and "accepted" (1 and 100) counts as given up, also codes
        // without words of their own such as -1.
        EXPECT_EQ(GivenUp(c.code), c.code != 0 && c.code != 1 && c.code != 100) << c.code;
    }
}

TEST(ReplyCollector, CutsAtTheLengthOrTheFirstCarriageReturn)
{
    char buffer[16];
    // The last argument is the length expected; -1 below means that it is not known and a carriage
    // return ends the reply.
    ReplyCollector sized(buffer, sizeof buffer, 6);
    for (const char* chunk : {"A6", "66", "C\rA6"}) {
        // The bytes go where space() points and Took then says how many came. space() has to be
        // asked again for the next chunk, since it moves on with every Took.
        std::memcpy(sized.space(), chunk, std::strlen(chunk));
        sized.Took(static_cast<int>(std::strlen(chunk)));
    }
    EXPECT_TRUE(sized.complete());
    // Eight bytes came in three chunks; the reply is cut after the sixth.
    EXPECT_EQ(sized.length(), 6);
    EXPECT_TRUE(sized.unsettled());  // "A6" came after it

    ReplyCollector open(buffer, sizeof buffer, -1);
    // Zero bytes count like others, so the length is 3 and no string function could have found it.
    // Without a carriage return the reply is unfinished, and that too is unsettled.
    std::memcpy(open.space(), "A\0\0", 3);
    EXPECT_FALSE(open.Took(3));
    EXPECT_EQ(open.length(), 3);
    EXPECT_TRUE(open.unsettled());
    std::memcpy(open.space(), "\r", 1);
    EXPECT_TRUE(open.Took(1));
    EXPECT_EQ(open.length(), 4);
    // The carriage return was the last byte to come, so nothing is left over.
    EXPECT_FALSE(open.unsettled());

    ReplyCollector shortReply(buffer, sizeof buffer, 8);
    std::memcpy(shortReply.space(), "A03E", 4);
    // Four of eight bytes: not complete, yet the length tells how much did arrive.
    EXPECT_FALSE(shortReply.Took(4));
    EXPECT_EQ(shortReply.length(), 4);
}

TEST(RegisterBook, NeverReadThenFreshThenStaleThenFreshAgain)
{
    RegisterBook book;
    const RegisterRange x = RegistersOfKind(1);
    EXPECT_EQ(x.first, 10);
    EXPECT_EQ(x.count, 20);
    EXPECT_EQ(book.at(10).state, RegisterState::NeverRead);
    book.Failed(x);  // a failed read of what was never read leaves it never read
    EXPECT_EQ(book.at(10).state, RegisterState::NeverRead);

    uint16_t values[20];
    // Each value is 1000 plus its register number, so a value booked one place off would show:
    // register 29 must hold 1029.
    for (int i = 0; i < 20; ++i)
        values[i] = static_cast<uint16_t>(1010 + i);
    book.Read(x, values, 5000);
    EXPECT_EQ(book.at(29).value, 1029);
    EXPECT_EQ(book.at(29).state, RegisterState::Fresh);
    EXPECT_EQ(book.at(29).readNs, 5000);
    // Register 9 lies just before the range and must not be touched.
    EXPECT_EQ(book.at(9).state, RegisterState::NeverRead);

    // After a good read a failure changes the state alone; value and read time stay those of the
    // last good read.
    book.Failed(x);
    EXPECT_EQ(book.at(10).state, RegisterState::Stale);
    EXPECT_EQ(book.at(10).value, 1010);  // the last good value, kept
    EXPECT_EQ(book.at(10).readNs, 5000);

    values[0] = 7;
    book.Read(x, values, 9000);
    EXPECT_EQ(book.at(10).state, RegisterState::Fresh);
    EXPECT_EQ(book.at(10).value, 7);

    const RegisterRange v = RegistersOfKind(6);
    book.Read(v, values, 9000);
    // Stale applies only to what was read before: register 0 came with the read above and turns
    // stale, register 2 did not and stays never read.
    book.AllStale();
    EXPECT_EQ(book.at(0).state, RegisterState::Stale);
    EXPECT_EQ(book.at(2).state, RegisterState::NeverRead);
    EXPECT_EQ(RegistersOfKind(2).count, 0);  // "b" fills nothing
}

// changes() is what a display trusts to skip looking at the book again: it
// must grow with every change of a value or a state, and only then.
TEST(RegisterBook, ChangesGrowWithEveryChangeOfAValueOrAState)
{
    RegisterBook book;
    uint16_t values[2] = {1, 2};
    uint64_t before = book.changes();
    // Tells whether the count moved since the last call and sets the mark anew. It must therefore
    // be asked after every step, or the next answer covers two steps.
    auto grew = [&] {
        const bool changed = book.changes() != before;
        before = book.changes();
        return changed;
    };
    book.Failed({0, 2});
    EXPECT_FALSE(grew()) << "a failed read of what was never read";
    book.Read({0, 2}, values, 100);
    EXPECT_TRUE(grew()) << "never read to fresh";
    book.Read({0, 2}, values, 200);
    EXPECT_FALSE(grew()) << "the same values read again";
    // The read time moves on although no change is counted, so changes() does not tell of a newer
    // read time.
    EXPECT_EQ(book.at(1).readNs, 200);
    values[1] = 3;
    // The first value is the same as before; a comparison that stopped early would miss the
    // second.
    book.Read({0, 2}, values, 300);
    EXPECT_TRUE(grew()) << "the last value of the range changed";
    book.Failed({0, 2});
    EXPECT_TRUE(grew()) << "fresh to stale";
    book.Failed({0, 2});
    EXPECT_FALSE(grew()) << "stale stays stale";
    book.Read({0, 2}, values, 400);
    EXPECT_TRUE(grew()) << "stale to fresh with the same values";
    // Register 1 already holds 3 from the read before, and is fresh.
    book.Written(1, 3, 500);
    EXPECT_FALSE(grew()) << "a write of the value read";
    book.Written(1, 9, 600);
    EXPECT_TRUE(grew()) << "a write of another value";
    book.AllStale();
    EXPECT_TRUE(grew()) << "everything stale";
    book.AllStale();
    EXPECT_FALSE(grew());

    // Read again: the values booked last, as a reply like the last one brings them.
    book.ReadAgain({0, 2}, 700);
    EXPECT_TRUE(grew()) << "stale to fresh, read again";
    book.ReadAgain({0, 2}, 800);
    EXPECT_FALSE(grew()) << "read again with nothing stale";
    EXPECT_EQ(book.at(1).readNs, 800);
    // The range is first register and count, so only register 1 goes stale here.
    book.Failed({1, 1});
    EXPECT_TRUE(grew());
    book.ReadAgain({0, 2}, 900);
    EXPECT_TRUE(grew()) << "read again after a part of it went stale";
    EXPECT_EQ(book.at(1).state, RegisterState::Fresh);
    // The 9 comes from Written, not from a read: reading again confirms whatever value was booked
    // last. Register 0 was not stale but gets the new time as well.
    EXPECT_EQ(book.at(1).value, 9);
    EXPECT_EQ(book.at(0).readNs, 900);
}

// Which registers each variant and mode can write, over the whole image.
TEST(WriteRefusal, OnlyTheRegistersTheLineCanWrite)
{
    const std::vector<int> ascii = {16, 20, 21, 22, 23, 24};
    // An empty text means that the register may be written. In ASCII these are the six in the
    // list, with several stations only 20 remains, and in the binary variant there is no
    // restriction.
    for (int reg = 0; reg < kImageRegisters; ++reg) {
        const bool inAscii = std::find(ascii.begin(), ascii.end(), reg) != ascii.end();
        EXPECT_EQ(WriteRefusal(reg, false, false, "m").empty(), inAscii) << reg;
        EXPECT_EQ(WriteRefusal(reg, false, true, "m").empty(), reg == 20) << reg;
        EXPECT_EQ(WriteRefusal(reg, true, false, "m"), "") << reg;
        EXPECT_EQ(WriteRefusal(reg, true, true, "m"), "") << reg;
    }
    // Two refusals with different reasons: register 5 cannot be written in ASCII at all, while 16
    // could be but for the option. The last argument is the option's name as the message shows it.
    EXPECT_EQ(WriteRefusal(5, false, true, "--multi-station"),
              "register 5 cannot be written in the ASCII variant (only 16 and 20 to 24)");
    EXPECT_EQ(WriteRefusal(16, false, true, "--multi-station"),
              "register 16 is written together with its neighbours from the register image, which --multi-station "
              "leaves unused");
}

TEST(Blocks, EachRegisterInOneBlockAtMostAndInsideTheImage)
{
    // -1 marks a register without a block, which is allowed; two blocks for one register are not.
    std::vector<int> owner(kImageRegisters, -1);
    for (const Block& b : kBlocks) {
        EXPECT_GT(b.registers.count, 0) << b.name;
        for (int r = b.registers.first; r < b.registers.first + b.registers.count; ++r) {
            // Must stop the test rather than just note the failure, because r is used as an index
            // right after.
            ASSERT_TRUE(r >= 0 && r < kImageRegisters) << b.name;
            EXPECT_EQ(owner[static_cast<size_t>(r)], -1) << "register " << r << " in two blocks";
            owner[static_cast<size_t>(r)] = b.kind;
        }
        EXPECT_STREQ(BlockName(b.kind), b.name);
    }
    EXPECT_EQ(owner[16], kBlockXKind);  // an "M" write's neighbours come from the "x" reply
    EXPECT_EQ(owner[24], kBlockXKind);
    // Kinds without a block of their own get "?" rather than a null pointer, whether inside the
    // range of kinds or below it.
    EXPECT_STREQ(BlockName(2), "?");
    EXPECT_STREQ(BlockName(-1), "?");
}

// In a child process of its own: the interrupt stays set for good.
int BlockedReadAfterARequestFromAnotherThread()
{
    // Has to come before the other thread makes its request, which would otherwise find no
    // handler.
    InstallInterruptHandlers();
    // The alarm's signal ends the process when it is not handled, which is no exit with code 0.
    alarm(5);  // a read nothing ends fails the test instead of hanging it
    int fds[2];
    if (pipe(fds) != 0)
        return 3;
    std::thread other([] {
        // Gives the first thread time to be inside read when the request comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        RequestInterrupt();
    });
    char byte;
    // The write end stays open in this process; were it closed, read would return 0 at once
    // instead of waiting.
    const ssize_t n = read(fds[0], &byte, 1);  // nothing ever comes: only a signal ends it
    // Saved right away, since join may change errno.
    const int error = errno;
    other.join();
    return n < 0 && error == EINTR && Interrupted() ? 0 : 1;
}

TEST(Interrupt, ARequestFromAnotherThreadEndsAReadThatWaitsOnTheLinesThread)
{
    // The child's exit code carries the result: 0 only if read failed with EINTR and the interrupt
    // is set, 1 otherwise, 3 if there was no pipe.
    EXPECT_EXIT(std::exit(BlockedReadAfterARequestFromAnotherThread()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
