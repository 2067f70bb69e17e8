// Seeded fault injection: each fault does what it says, and a seed gives the
// same faults again.
#include "simulator/faults.h"
#include "simulator/sim_options.h"
#include "simulator/simulator.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

using tavkon::sim::FaultInjector;
using tavkon::sim::FaultSettings;

// Twenty bytes that stand in for a controller's reply. Apply edits the reply it is given, so the
// tests below start from a fresh copy and compare the result with this one.
const QByteArray kReply("A03F203F303F403F5CC\r");

// A probability of 1 makes each outcome certain whatever the seed is. Each block turns on one
// fault alone, so no other fault can hide or cause the result.
TEST(Faults, EachFaultAtCertainty)
{
    FaultSettings drop;
    drop.drop = 1;
    QByteArray reply = kReply;
    EXPECT_EQ(FaultInjector(drop).Apply(reply), 0);
    EXPECT_TRUE(reply.isEmpty());

    FaultSettings corrupt;
    corrupt.corrupt = 1;
    reply = kReply;
    FaultInjector(corrupt).Apply(reply);
    // A fatal check, because the loop below indexes kReply up to reply.size().
    ASSERT_EQ(reply.size(), kReply.size());
    int changed = 0;
    // Exactly one differing position is wanted: 0 would mean that the byte was replaced by itself,
    // 2 or more that the corruption spread.
    for (int i = 0; i < reply.size(); ++i)
        changed += reply[i] != kReply[i];
    EXPECT_EQ(changed, 1);

    FaultSettings cut;
    cut.cut = 1;
    reply = kReply;
    FaultInjector(cut).Apply(reply);
    // A cut reply keeps its first 1 to 19 bytes of 20. An empty one would look the same as a
    // dropped one.
    EXPECT_GE(reply.size(), 1);
    EXPECT_LT(reply.size(), kReply.size());
    EXPECT_EQ(reply, kReply.left(reply.size()));

    FaultSettings delay;
    delay.delay = 1;
    delay.delayMs = 250;
    reply = kReply;
    // The delay only comes back as a return value in milliseconds. Apply neither waits nor touches
    // the bytes, so the caller has to hold the reply back.
    EXPECT_EQ(FaultInjector(delay).Apply(reply), 250);
    EXPECT_EQ(reply, kReply);
}

TEST(Faults, NoneAtProbabilityZero)
{
    // Default settings have every fault off, and a hundred rounds give a fault that slipped
    // through a chance to show.
    FaultSettings none;
    FaultInjector injector(none);
    for (int i = 0; i < 100; ++i) {
        QByteArray reply = kReply;
        EXPECT_EQ(injector.Apply(reply), 0);
        EXPECT_EQ(reply, kReply);
    }
}

std::vector<QByteArray> Replies(uint64_t seed, int replies)
{
    FaultSettings settings;
    settings.drop = 0.2;
    settings.corrupt = 0.2;
    settings.seed = seed;
    // One injector serves the whole sequence, so its random state runs on from reply to reply.
    // Making a new one in the loop would restart from the seed and repeat the first outcome.
    FaultInjector injector(settings);
    std::vector<QByteArray> out;
    for (int i = 0; i < replies; ++i) {
        QByteArray reply = kReply;
        injector.Apply(reply);
        out.push_back(reply);
    }
    return out;
}

TEST(Faults, TheSameSeedGivesTheSameFaults)
{
    EXPECT_EQ(Replies(7, 200), Replies(7, 200));
    // With two faults at 0.2 over 200 replies, two seeds agreeing by chance on every outcome is
    // practically impossible.
    EXPECT_NE(Replies(7, 200), Replies(8, 200));
}

TEST(Faults, RatesComeCloseToTheirProbabilities)
{
    FaultSettings settings;
    settings.drop = 0.2;
    // The fixed seed makes the count repeatable, so this test cannot fail now and then by bad
    // luck. One standard deviation is the root of 5000 * 0.2 * 0.8, about 28.3.
    settings.seed = 11;
    FaultInjector injector(settings);
    for (int i = 0; i < 5000; ++i) {
        QByteArray reply = kReply;
        injector.Apply(reply);
    }
    // 1000 expected; four standard deviations are about 113.
    EXPECT_GT(injector.dropped, 880);
    EXPECT_LT(injector.dropped, 1120);
}

TEST(Faults, OnlyTheFirstRepliesWhenLimited)
{
    FaultSettings settings;
    settings.drop = 1;
    // With drop at certainty, replies 1 to 3 are emptied and 4 to 10 pass untouched. The default
    // of 0 sets no limit.
    settings.onlyFirst = 3;
    FaultInjector injector(settings);
    int empty = 0;
    for (int i = 0; i < 10; ++i) {
        QByteArray reply = kReply;
        injector.Apply(reply);
        empty += reply.isEmpty();
    }
    EXPECT_EQ(empty, 3);
}

TEST(Faults, ADelayedReplyIsDueOnlyAfterItsDelay)
{
    tavkon::sim::SimSettings settings;
    settings.faults.delay = 1;
    settings.faults.delayMs = 300;
    tavkon::sim::Simulator simulator(settings);
    // The last argument is the time in milliseconds, handed in by the caller, so the test needs no
    // sleeping: 1000 + 300 makes the reply due at 1300. The due time itself counts as due, 1299
    // does not.
    simulator.Receive(">01tD5\r", 7, 1000);
    EXPECT_EQ(simulator.NextDue(), 1300);
    QByteArray out;
    simulator.TakeDue(1299, out);
    EXPECT_TRUE(out.isEmpty());
    simulator.TakeDue(1300, out);
    EXPECT_EQ(out, QByteArray("A666C\r"));
}

TEST(Faults, AReplyDueAtOnceStaysBehindALateOneThatIsDueToo)
{
    tavkon::sim::SimSettings settings;
    settings.faults.delay = 1;
    settings.faults.delayMs = 300;
    // Only the first reply is late; the two after it are due the moment their requests arrive.
    settings.faults.onlyFirst = 1;
    tavkon::sim::Simulator simulator(settings);
    QByteArray out;
    simulator.Receive(">01tD5\r", 7, 1000);  // late: due at 1300
    simulator.Receive(">01vD7\r", 7, 1100);
    simulator.TakeDue(1100, out);
    EXPECT_EQ(out, QByteArray("A646A\r"));  // due at once, not held by the late one
    // TakeDue appends to out, so the reply already checked has to go first.
    out.clear();
    // This request arrives just as the late reply falls due. Both are then ready at 1300, and the
    // one queued first must leave first.
    simulator.Receive(">01aC2\r", 7, 1300);
    simulator.TakeDue(1300, out);
    EXPECT_EQ(out, QByteArray("A666C\rA03EEED\r"));  // in the order they were queued
}

// The lines are expected in exactly this order, and sent is all that has gone out by 250 ms.
struct LogCase {
    const char* what;
    FaultSettings faults;
    std::vector<std::string> lines;
    QByteArray sent;
};

FaultSettings Faults(double drop, double delay, int onlyFirst)
{
    FaultSettings faults;
    faults.drop = drop;
    faults.delay = delay;
    faults.delayMs = 250;
    faults.onlyFirst = onlyFirst;
    return faults;
}

class Log : public ::testing::TestWithParam<LogCase> {};

// A request for station 1, one for station 2 and one more for station 1.
TEST_P(Log, ALineForEveryRequestAndOneForWhatBecameOfItsReply)
{
    tavkon::sim::SimSettings settings;
    settings.faults = GetParam().faults;
    tavkon::sim::Simulator simulator(settings);
    std::vector<std::string> lines;
    // Hooked up before the first Receive, since the reply lines are logged there too, even for a
    // reply that goes out later.
    simulator.log = [&](const std::string& line) { lines.push_back(line); };
    simulator.Receive(">01tD5\r>02tD6\r>01vD7\r", 21, 0);
    QByteArray out;
    // Requests arrive at time 0, so 250 is the moment the late replies fall due and one call
    // collects everything in each case.
    simulator.TakeDue(250, out);
    EXPECT_EQ(lines, GetParam().lines);
    EXPECT_EQ(out, GetParam().sent);
}

// Station 2 is not served by default, hence "(no reply)" in each case, which is a different line
// from a dropped reply. In the text part the carriage return shows as a dot.
INSTANTIATE_TEST_SUITE_P(
    Faults, Log,
    ::testing::Values(
        LogCase{"no faults",
                Faults(0, 0, 0),
                {"<- 3E 30 31 74 44 35 0D  \">01tD5.\"", "-> 41 36 36 36 43 0D  \"A666C.\"",
                 "<- 3E 30 32 74 44 36 0D  \">02tD6.\"", "   (no reply)", "<- 3E 30 31 76 44 37 0D  \">01vD7.\"",
                 "-> 41 36 34 36 41 0D  \"A646A.\""},
                "A666C\rA646A\r"},
        LogCase{"the first reply dropped",
                Faults(1, 0, 1),
                {"<- 3E 30 31 74 44 35 0D  \">01tD5.\"", "   (reply dropped)", "<- 3E 30 32 74 44 36 0D  \">02tD6.\"",
                 "   (no reply)", "<- 3E 30 31 76 44 37 0D  \">01vD7.\"", "-> 41 36 34 36 41 0D  \"A646A.\""},
                "A646A\r"},
        LogCase{"every reply late",
                Faults(0, 1, 0),
                {"<- 3E 30 31 74 44 35 0D  \">01tD5.\"", "-> 41 36 36 36 43 0D  \"A666C.\"  (250 ms late)",
                 "<- 3E 30 32 74 44 36 0D  \">02tD6.\"", "   (no reply)", "<- 3E 30 31 76 44 37 0D  \">01vD7.\"",
                 "-> 41 36 34 36 41 0D  \"A646A.\"  (250 ms late)"},
                "A666C\rA646A\r"}),
    [](const ::testing::TestParamInfo<LogCase>& info) {
        // GoogleTest allows only letters, digits and underscores in these names, so "no faults"
        // becomes "nofaults". Names must stay unique after the spaces are gone.
        std::string name;
        for (const char* c = info.param.what; *c; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c)))
                name += *c;
        return name;
    });

// The fault options as a user gives them: each value taken, or refused with
// the line that names it and leaves the setting as it was.
TEST(FaultOptions, TakenOrRefusedWithTheOptionNamed)
{
    // 500 and 0 are the defaults, expected again wherever a value is refused. 3000000000 is
    // refused because it does not fit an int, and "0x10" is read as hex, 16. A count of 0 is
    // refused although it is the default.
    const struct {
        QStringList arguments;
        const char* refusal;  // "" when taken
        int delayMs;
        int onlyFirst;
    } rows[] = {
        {{}, "", 500, 0},
        {{"--delay-ms", "40", "--fault-replies", "3"}, "", 40, 3},
        {{"--delay-ms", "0"}, "", 0, 0},
        {{"--delay-ms", " 12 "}, "", 12, 0},
        {{"--delay-ms", "0x10"}, "", 16, 0},
        {{"--delay-ms", "-5"}, "--delay-ms wants a number of milliseconds, not '-5'", 500, 0},
        {{"--delay-ms", "12x"}, "--delay-ms wants a number of milliseconds, not '12x'", 500, 0},
        {{"--delay-ms", "3000000000"}, "--delay-ms wants a number of milliseconds, not '3000000000'", 500, 0},
        {{"--fault-replies", "0"}, "--fault-replies wants a positive number, not '0'", 500, 0},
        {{"--fault-replies", ""}, "--fault-replies wants a positive number, not ''", 500, 0},
        {{"--drop", "120%"}, "--drop wants a probability from 0 to 1 or 0% to 100%, not '120%'", 500, 0},
    };
    for (const auto& row : rows) {
        QCommandLineParser parser;
        tavkon::sim::AddModelOptions(parser);
        // parse() reports a bad command line by returning false, where process() would end the
        // test program. The leading "sim" fills the place of the program name, which the parser
        // skips.
        ASSERT_TRUE(parser.parse(QStringList{"sim"} + row.arguments)) << parser.errorText().toStdString();
        tavkon::sim::SimSettings settings;
        QString error;
        const bool taken = tavkon::sim::ReadModelOptions(parser, &settings, &error);
        const std::string said = row.arguments.join(' ').toStdString();
        EXPECT_EQ(taken, *row.refusal == '\0') << said;
        // Compared for accepted rows as well: there the error text must stay empty.
        EXPECT_EQ(error.toStdString(), row.refusal) << said;
        EXPECT_EQ(settings.faults.delayMs, row.delayMs) << said;
        EXPECT_EQ(settings.faults.onlyFirst, row.onlyFirst) << said;
    }
}

}  // namespace
