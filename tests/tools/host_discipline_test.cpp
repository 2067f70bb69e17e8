// The host loop's side of the line discipline, with the driver loaded as the
// tools load it and a scripted controller over TCP: a read that holds more
// than one reply is never accepted, and after a write that ended without its
// reply no write is handed over until a read has been accepted.
#include "engine/result_words.h"
#include "host_over_a_line.h"

#include <vector>

namespace {

using namespace tavkon::tools;
using tavkon::tooltest::HostOverALine;
using tavkon::tooltest::Script;

TEST_F(HostOverALine, AReadThatHoldsMoreThanOneReplyIsNeverAccepted)
{
    struct Case {
        const char* after;  // sent right after every reply, in the same write
        bool crowded;
    };
    for (const Case c : {Case{"A\r", true}, Case{"A666C\r", true}, Case{"ZZ", false}}) {
        Script script;
        script.trailing = c.after;
        if (!Start(script))
            return;
        Host host(api_, *line_, Settings());
        host.Start();
        host.RunPass(0);
        const Stats& stats = host.stats();
        ASSERT_GT(stats.exchanges, 0);
        if (c.crowded) {
            EXPECT_EQ(stats.accepted, 0) << c.after;
            EXPECT_EQ(stats.crowded, stats.exchanges) << c.after;
            EXPECT_EQ(stats.givenUp, stats.exchanges) << c.after;
            EXPECT_EQ(host.lastPass().crowded, stats.exchanges);
            EXPECT_EQ(host.book(0).at(0).state, RegisterState::NeverRead) << c.after;
            EXPECT_EQ(host.book(0).at(2).state, RegisterState::NeverRead) << c.after;
        } else {
            EXPECT_EQ(stats.accepted, stats.exchanges) << "noise after a reply leaves it trusted";
            EXPECT_EQ(stats.crowded, 0);
            EXPECT_EQ(host.book(0).at(0).value, 100);
            EXPECT_EQ(host.book(0).at(0).state, RegisterState::Fresh);
        }
        EXPECT_EQ(host.lastPass().late, stats.exchanges) << "the bytes after each reply";
    }
}

TEST_F(HostOverALine, AfterAnUnansweredWriteTheNextWaitsForAnAcceptedRead)
{
    // The first pass's write and reads get no reply; the second pass's do.
    Script script;
    script.dropAt = {1, 2, 3, 4};
    if (!Start(script))
        return;
    Host host(api_, *line_, Settings());
    std::vector<char> commands;  // of the frames sent, in turn
    std::vector<int> results;
    host.onExchange = [&](const ExchangeRecord& e) {
        if (!e.sent || e.frameLength < 4)
            return;
        commands.push_back(e.frame[3]);
        results.push_back(e.resultCode);
    };
    host.Start();
    host.QueueWrite(1, 20, 1111);
    host.RunPass(0);
    ASSERT_EQ(commands, (std::vector<char>{'S', 't', 'v', 'x'}));
    for (int code : results)
        ASSERT_FALSE(Accepted(code));

    const int id = host.QueueWrite(1, 20, 4660);
    commands.clear();
    results.clear();
    host.RunPass(0);
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[0], 't') << "a read goes first: the first write's late \"A\" would meet its longer reply";
    EXPECT_TRUE(Accepted(results[0]));
    EXPECT_EQ(commands[1], 'S') << "handed over as soon as the read was accepted";
    ASSERT_EQ(host.writes().size(), 2u);
    EXPECT_EQ(host.writes()[1].id, id);
    EXPECT_EQ(host.writes()[1].state, WriteState::Acknowledged);
    EXPECT_EQ(host.stats().writesAcknowledged, 1);
}

}  // namespace
