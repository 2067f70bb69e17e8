// tavkon-poll's heading and pass lines, byte for byte, in every format.
#include "poll/output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

using namespace tavkon;

// Runs poll::Output on register books and counts made up by hand, catches what reaches standard
// output, and compares it with the exact text expected. Times are in nanoseconds, written as a
// number of milliseconds times kMs. A book is filled through Read and Failed before each Pass, and
// WritePassLine is called after the last one, still within the capture. The first test shows the
// same two passes in each of four formats; the second follows one book through eight passes in
// CSV.
constexpr int64_t kMs = 1'000'000;

// What `write` sends to standard output; stderr is left alone.
template <typename Write>
std::string StandardOutputOf(Write write)
{
    // Text still in the buffer from before belongs to the real output; unflushed, it would end up
    // in the capture.
    std::fflush(stdout);
    FILE* capture = std::tmpfile();
    const int saved = dup(STDOUT_FILENO);
    // The descriptor itself is swapped, so output written past stdio is caught as well.
    dup2(fileno(capture), STDOUT_FILENO);
    write();
    // Must come before the descriptor is put back, or what is still buffered would go to the real
    // output and be missing from the capture.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string text;
    // The descriptor shares its file position with `capture`, which now stands at the end of what
    // was written.
    std::rewind(capture);
    // c is an int so that a byte of 0xFF is not taken for EOF.
    for (int c; (c = std::fgetc(capture)) != EOF;)
        text += static_cast<char>(c);
    std::fclose(capture);
    return text;
}

struct FormatCase {
    const char* name;
    poll::Format format;
    std::string expected;
};

class PassLines : public ::testing::TestWithParam<FormatCase> {};

// Station 1's pass went wrong and holds a fresh, a stale and a never-read
// register; station 7's went well and read none of them.
TEST_P(PassLines, HeadingThenOnePassThatWentWrongAndOneThatWentWell)
{
    poll::OutputSettings settings;
    settings.format = GetParam().format;
    settings.registers = {0, 2, 10};
    settings.stations = {1, 7};
    // The quotes are there for JSON, which has to escape them; text output shows them as they are.
    settings.line = "pty \"a\"";
    settings.variant = "ascii";
    // Times are shown from this start: the pass at 2250 ms appears as 2.000 and the one at 2500 ms
    // as 2.250.
    settings.startNs = 250 * kMs;

    tools::RegisterBook book;
    const uint16_t hundred = 100, seven = 7;
    // Read and then failed, register 2 keeps its 7 but is stale. At the pass its age is 2250 - 550
    // = 1700 ms, shown as 1.7.
    book.Read({2, 1}, &seven, 550 * kMs);
    book.Failed({2, 1});
    book.Read({0, 1}, &hundred, 1500 * kMs);
    tools::PassCounts wrong;
    wrong.exchanges = 4;
    wrong.accepted = 3;
    wrong.retried = 1;
    wrong.badCheck = 1;
    wrong.late = 2;
    tools::PassCounts well;
    well.exchanges = 3;
    well.accepted = 3;

    const std::string out = StandardOutputOf([&] {
        poll::Output output(settings);
        output.Start();
        // The second argument is a position in settings.stations, not a station number: 0 is
        // station 1 and 1 is station 7.
        output.Pass(3, 0, 2250 * kMs, book, wrong, tools::PassEnd::Done);
        output.Pass(3, 1, 2500 * kMs, tools::RegisterBook{}, well, tools::PassEnd::Done);
        output.WritePassLine();
    });
    EXPECT_EQ(out, GetParam().expected);
}

// A register never read is -- in text and values, null in JSON and an empty field in CSV, so it
// can't be mistaken for a 0. Both passes ended as Done, so it is the counts that make the first
// one "errors".
INSTANTIATE_TEST_SUITE_P(
    Formats, PassLines,
    ::testing::Values(
        FormatCase{"Text", poll::Format::Text,
                   "line pty \"a\"  station 1,7  ascii\n"
                   "cycle 3  station 1  errors (exchanges 4, accepted 3, retried 1, given up 0, bad check 1, late 2)"
                   "  0=100  2=7(stale 1.7s)  10=--\n"
                   "cycle 3  station 7  ok  0=--  2=--  10=--\n"},
        FormatCase{"Json", poll::Format::Json,
                   "{\"line\":\"pty \\\"a\\\"\",\"stations\":[1,7],\"variant\":\"ascii\",\"version\":\"" TAVKON_VERSION
                   "\"}\n"
                   "{\"cycle\":3,\"station\":1,\"time\":2.000,\"status\":\"errors\",\"exchanges\":4,\"accepted\":3,"
                   "\"retried\":1,\"given_up\":0,\"bad_check\":1,\"late\":2,\"registers\":{\"0\":100,\"2\":7,"
                   "\"10\":null},\"stale\":{\"2\":1.7}}\n"
                   "{\"cycle\":3,\"station\":7,\"time\":2.250,\"status\":\"ok\",\"exchanges\":3,\"accepted\":3,"
                   "\"retried\":0,\"given_up\":0,\"bad_check\":0,\"late\":0,\"registers\":{\"0\":null,\"2\":null,"
                   "\"10\":null},\"stale\":{}}\n"},
        FormatCase{"Csv", poll::Format::Csv,
                   "station,cycle,time,status,exchanges,accepted,retried,given_up,bad_check,late,r0,r2,r10,stale\n"
                   "1,3,2.000,errors,4,3,1,0,1,2,100,7,,2:1.7\n"
                   "7,3,2.250,ok,3,3,0,0,0,0,,,,\n"},
        FormatCase{"Values", poll::Format::Values, "100 -- --\n-- -- --\n"}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// The lines of passes over one station's book as it changes between them:
// what a pass shows is the book at that pass, whatever the passes before it
// showed, and a stale value's age grows with every pass.
TEST(PassLines, EachShowsTheBookAndTheCountsOfItsOwnPass)
{
    // Output::Start is not called in this test, so the text expected has no heading.
    poll::OutputSettings settings;
    settings.format = poll::Format::Csv;
    settings.registers = {0, 2};
    settings.stations = {1};
    settings.startNs = 0;

    tools::RegisterBook book;
    tools::PassCounts well;
    well.exchanges = 3;
    well.accepted = 3;
    // Each set of counts starts as a copy of the one before, so retriedTwice has 5 exchanges, 3
    // accepted and 2 retried.
    tools::PassCounts retried = well;
    retried.exchanges = 4;
    retried.retried = 1;
    tools::PassCounts retriedTwice = retried;
    retriedTwice.exchanges = 5;
    retriedTwice.retried = 2;
    uint16_t value = 5;
    const std::string out = StandardOutputOf([&] {
        poll::Output output(settings);
        book.Read({0, 1}, &value, 1000 * kMs);
        output.Pass(1, 0, 1000 * kMs, book, well, tools::PassEnd::Done);
        book.Read({0, 1}, &value, 2000 * kMs);  // the same value read again
        output.Pass(2, 0, 2000 * kMs, book, well, tools::PassEnd::Done);
        value = 6;
        book.Read({0, 1}, &value, 3000 * kMs);
        output.Pass(3, 0, 3000 * kMs, book, retried, tools::PassEnd::Done);
        // The 6 was read at 3000 ms, so the passes at 3500 and 4000 ms show it 0.5 and 1.0 seconds
        // old, though nothing touches the book between them.
        book.Failed({0, 1});
        output.Pass(4, 0, 3500 * kMs, book, well, tools::PassEnd::Done);
        output.Pass(5, 0, 4000 * kMs, book, well, tools::PassEnd::Done);
        value = 7;
        // A new read ends the staleness, so the last field is empty again from pass 6 on.
        book.Read({0, 1}, &value, 4500 * kMs);
        output.Pass(6, 0, 4500 * kMs, book, well, tools::PassEnd::Done);
        output.Pass(7, 0, 5000 * kMs, book, retried, tools::PassEnd::Done);
        output.Pass(8, 0, 5500 * kMs, book, retriedTwice, tools::PassEnd::Done);  // the same status, other counts
        output.WritePassLine();
    });
    EXPECT_EQ(out,
              "1,1,1.000,ok,3,3,0,0,0,0,5,,\n"
              "1,2,2.000,ok,3,3,0,0,0,0,5,,\n"
              "1,3,3.000,errors,4,3,1,0,0,0,6,,\n"
              "1,4,3.500,ok,3,3,0,0,0,0,6,,0:0.5\n"
              "1,5,4.000,ok,3,3,0,0,0,0,6,,0:1.0\n"
              "1,6,4.500,ok,3,3,0,0,0,0,7,,\n"
              "1,7,5.000,errors,4,3,1,0,0,0,7,,\n"
              "1,8,5.500,errors,5,3,2,0,0,0,7,,\n");
}

}  // namespace
