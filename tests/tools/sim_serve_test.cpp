// The simulator's serving loop on a socket: a client that stops sending is
// let go after the idle time, whether the loop waits in a read or in poll(),
// and what depends on the time of a request gets it in a loop that waits in
// a read.
#include "simulator/register_model.h"
#include "simulator/simulator.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <chrono>
#include <future>
#include <thread>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace tavkon::sim;
using Clock = std::chrono::steady_clock;

class SocketPair {
public:
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0); }
    ~SocketPair()
    {
        for (int fd : fds_)
            if (fd >= 0)
                close(fd);
    }
    int served() const { return fds_[0]; }
    int client() const { return fds_[1]; }

private:
    int fds_[2] = {-1, -1};
};

// Up to `size` bytes that arrive within `ms`.
QByteArray ReadFor(int fd, int size, int ms)
{
    QByteArray got;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < size && Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        char buffer[64];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<int>(n));
    }
    return got;
}

struct IdleCase {
    const char* name;
    bool blockingReads;
};

class IdleClient : public ::testing::TestWithParam<IdleCase> {};

TEST_P(IdleClient, IsAnsweredThenLetGoAfterTheIdleTime)
{
    constexpr int kIdleMs = 300;
    SocketPair line;
    Simulator simulator(SimSettings{});
    const int64_t start = SteadyNowNs();
    std::future<ServeEnd> end = std::async(std::launch::async, [&] {
        return Serve(simulator, line.served(), nullptr, start, GetParam().blockingReads, kIdleMs);
    });
    // A request now and then, each well within the idle time, keeps the line.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(write(line.client(), ">01tD5\r", 7), 7);
        EXPECT_EQ(ReadFor(line.client(), 6, 2000), QByteArray("A666C\r"));
        std::this_thread::sleep_for(std::chrono::milliseconds(kIdleMs / 3));
    }
    const auto lastRequest = Clock::now();
    if (end.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        shutdown(line.client(), SHUT_WR);  // ends the loop, so the test ends too
        FAIL() << "the idle client was kept";
    }
    const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastRequest).count();
    EXPECT_EQ(end.get(), ServeEnd::Idle);
    // Both clocks count whole milliseconds, so each may be up to one short.
    constexpr int kTruncationMs = 2;
    EXPECT_GE(idle + kIdleMs / 3 + kTruncationMs, kIdleMs) << "let go before the idle time";
    EXPECT_EQ(simulator.requests, 3);
}

INSTANTIATE_TEST_SUITE_P(Waits, IdleClient, ::testing::Values(IdleCase{"InARead", true}, IdleCase{"InPoll", false}),
                         [](const ::testing::TestParamInfo<IdleCase>& info) { return info.param.name; });

TEST(IdleClient, WithoutAnIdleTimeIsKeptUntilItCloses)
{
    SocketPair line;
    Simulator simulator(SimSettings{});
    std::future<ServeEnd> end =
        std::async(std::launch::async, [&] { return Serve(simulator, line.served(), nullptr, SteadyNowNs(), true); });
    EXPECT_EQ(end.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    shutdown(line.client(), SHUT_WR);
    ASSERT_EQ(end.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(end.get(), ServeEnd::Closed);
}

// A request that comes well after the loop started: a time taken at the
// start instead of the request's would show at once.
constexpr int kRequestAfterMs = 400;

TEST(TimedServe, ALateReplyKeepsItsDelayInALoopThatWaitsInARead)
{
    constexpr int kDelayMs = 300;
    SimSettings settings;
    settings.faults.delay = 1;
    settings.faults.delayMs = kDelayMs;
    SocketPair line;
    Simulator simulator(settings);
    std::future<ServeEnd> end =
        std::async(std::launch::async, [&] { return Serve(simulator, line.served(), nullptr, SteadyNowNs(), true); });
    std::this_thread::sleep_for(std::chrono::milliseconds(kRequestAfterMs));
    const auto sent = Clock::now();
    ASSERT_EQ(write(line.client(), ">01tD5\r", 7), 7);
    const QByteArray reply = ReadFor(line.client(), 6, 3000);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
    shutdown(line.client(), SHUT_WR);
    EXPECT_EQ(reply, QByteArray("A666C\r"));
    EXPECT_GE(waited, kDelayMs - 10) << "the late reply came early";
    ASSERT_EQ(end.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(end.get(), ServeEnd::Closed);
}

TEST(TimedServe, ALiveModelIsAdvancedToTheTimeOfTheRequest)
{
    SimSettings settings;
    settings.live = true;
    SocketPair line;
    Simulator simulator(settings);
    const int64_t start = SteadyNowNs();
    std::future<ServeEnd> end =
        std::async(std::launch::async, [&] { return Serve(simulator, line.served(), nullptr, start, true); });
    std::this_thread::sleep_for(std::chrono::milliseconds(kRequestAfterMs));
    const int64_t sentAfterMs = (SteadyNowNs() - start) / 1000000;
    ASSERT_EQ(write(line.client(), ">01tD5\r", 7), 7);
    EXPECT_EQ(ReadFor(line.client(), 6, 2000).size(), 6);
    shutdown(line.client(), SHUT_WR);
    ASSERT_EQ(end.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(end.get(), ServeEnd::Closed);
    // The counter counts tenths of a second since the loop's clock started;
    // the request was read no sooner than it was sent.
    EXPECT_GE(simulator.model().Get(kLiveCounterRegister), sentAfterMs / 100);
}

}  // namespace
