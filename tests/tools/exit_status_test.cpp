// tavkon-poll's exit status as a script sees it, over a pseudo-terminal and
// over TCP: 0 only when the last cycle's requests were all accepted and every
// write acknowledged, 1 for anything given up, unacknowledged or lost, 2 for
// a wrong option, 3 for a line that cannot be opened.
#include "scripted_peer.h"
#include "tool_runs.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tavkon::tooltest;

struct StatusCase {
    const char* name;
    Script script;
    QStringList options;
    int status;
    bool noLine = false;  // aimed at a line nobody serves instead of the peer
};

Script Silent(int after)
{
    Script s;
    s.silentAfter = after;
    return s;
}

Script Dropping(int every)
{
    Script s;
    s.dropEvery = every;
    return s;
}

Script IgnoringWrites()
{
    Script s;
    s.ignoreWrites = true;
    return s;
}

Script Closing(int after)
{
    Script s;
    s.closeAfter = after;
    s.comeBackMs = 60000;
    return s;
}

const QStringList kQuick{"--interval", "0", "--timeout", "100", "--guard", "20", "--retries", "0"};

class ExitStatus : public ::testing::TestWithParam<std::tuple<Line, StatusCase>> {};

TEST_P(ExitStatus, SaysHowTheRunWent)
{
    const Line kind = std::get<0>(GetParam());
    const StatusCase& c = std::get<1>(GetParam());
    QStringList target;
    ScriptedPeer peer(kind, c.script);
    if (c.noLine) {
        target = kind == Line::Pty ? QStringList{"--port", "/nonexistent/ttyS99"} : QStringList{"--tcp", "127.0.0.1:1"};
    } else {
        std::string why;
        ASSERT_TRUE(peer.Start(&why)) << why;
        target = peer.Target();
    }
    const PollRun run = RunPoll(target + kQuick + c.options);
    EXPECT_EQ(run.status, c.status) << run.err.toStdString();
    if (c.status >= 2) {  // one line that says what is wrong, and nothing else
        EXPECT_EQ(run.err.count('\n'), 1) << run.err.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExitStatus,
    ::testing::Combine(
        ::testing::Values(Line::Pty, Line::Tcp),
        ::testing::Values(
            StatusCase{"EverythingAccepted", {}, {"-1", "--write", "20=1500"}, 0},
            StatusCase{"AGiveUpInAnEarlierCycleOnly", Dropping(1000), {"--count", "2"}, 0},
            StatusCase{"AReadGivenUpInTheLastCycle", Silent(3), {"--count", "2"}, 1},
            StatusCase{"AWriteNeverAcknowledged", IgnoringWrites(), {"-1", "--write", "20=1500"}, 1},
            StatusCase{"AWriteNeverAcknowledgedBeforeGoodCycles", IgnoringWrites(), {"--count", "3", "-w", "20=1"}, 1},
            StatusCase{"ADeadStationAmongLiveOnes", {}, {"-1", "-a", "1,3"}, 1},
            StatusCase{"TheLineLost", Closing(3), {"--count", "3", "--no-reconnect"}, 1},
            StatusCase{"TheLineDownInTheLastCycle", Closing(3), {"--count", "3", "--reconnect"}, 1},
            StatusCase{"AWrongOption", {}, {"--count", "0"}, 2},
            StatusCase{"ALineThatCannotBeOpened", {}, {"-1"}, 3, true})),
    [](const ::testing::TestParamInfo<std::tuple<Line, StatusCase>>& info) {
        return std::string(std::get<0>(info.param) == Line::Pty ? "Pty" : "Tcp") + std::get<1>(info.param).name;
    });

TEST(ExitStatus, Rs485OnALineWithoutRtsCannotBeOpened)
{
    // A pseudo-terminal has no modem lines: RTS cannot be switched there.
    ScriptedPeer peer(Line::Pty, {});
    std::string why;
    ASSERT_TRUE(peer.Start(&why)) << why;
    const PollRun run = RunPoll(peer.Target() + QStringList{"--rs485", "-1"});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err.count('\n'), 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("for RS-485 direction control (RTS): ")) << run.err.toStdString();
    EXPECT_EQ(peer.requests(), 0);
}

}  // namespace
