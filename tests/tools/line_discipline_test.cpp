// The line's discipline against late replies, on a TCP line whose far end
// the test holds: the quiet time raised by what comes late, its bound and
// its shrinking, a read that holds more than one reply, and a shorter whole
// reply taken for what it is.
#include "common/clock.h"
#include "engine/line.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace tavkon::tools;

constexpr int64_t kMs = kNsPerMs;
constexpr int64_t kSecond = 1000 * kMs;

TEST(QuietTime, RaisedToTheLatenessSeenAfterAnUnansweredWait)
{
    QuietTime quiet(100);
    EXPECT_EQ(quiet.Late(5 * kSecond), 0) << "nothing owed: noise raises nothing";
    EXPECT_EQ(quiet.ms(), 100);

    quiet.Unanswered(10 * kSecond);
    EXPECT_EQ(quiet.Late(10 * kSecond + 150 * kMs), 150);
    EXPECT_EQ(quiet.ms(), 250);
    EXPECT_EQ(quiet.Late(10 * kSecond + 90 * kMs), 0) << "less late than seen before";
    EXPECT_EQ(quiet.ms(), 250);
    EXPECT_EQ(quiet.Late(10 * kSecond + 200 * kMs), 50) << "by the difference";
    EXPECT_EQ(quiet.ms(), 300);

    // The lateness counts from the last wait that ended without its reply.
    quiet.Unanswered(20 * kSecond);
    EXPECT_EQ(quiet.Late(20 * kSecond + 250 * kMs), 50);
    EXPECT_EQ(quiet.ms(), 350);

    quiet.Forget();
    EXPECT_EQ(quiet.Late(20 * kSecond + 400 * kMs), 0) << "a line opened anew owes nothing";
}

TEST(QuietTime, LatenessPastTheBoundIsNoise)
{
    struct Case {
        int mostMs;
        int lateMs;
        int guardMs;  // afterwards
    };
    for (const Case c :
         {Case{1200, 1200, 1300}, Case{1200, 1201, 100}, Case{400, 401, 100}, Case{400, 399, 499}, Case{0, 1, 100}}) {
        QuietTime quiet(100);
        quiet.SetMostMs(c.mostMs);
        quiet.Unanswered(kSecond);
        quiet.Late(kSecond + c.lateMs * kMs);
        EXPECT_EQ(quiet.ms(), c.guardMs) << c.lateMs << " ms late, bound " << c.mostMs;
    }
}

TEST(QuietTime, TheExcessShrinksByASixteenthPerSecond)
{
    QuietTime quiet(100);
    quiet.Unanswered(0);
    quiet.Late(160 * kMs);  // raised at 0.16 s
    const int64_t raised = 160 * kMs;
    quiet.Pass(raised + 999 * kMs);
    EXPECT_EQ(quiet.ms(), 260) << "not a whole second yet";
    quiet.Pass(raised + kSecond);
    EXPECT_EQ(quiet.ms(), 250);  // 160 - 10
    quiet.Pass(raised + 3 * kSecond);
    EXPECT_EQ(quiet.ms(), 231);  // 150 - 10, then 140 - 9
    quiet.Pass(raised + 3 * kSecond + 500 * kMs);
    EXPECT_EQ(quiet.ms(), 231);

    // Seen late again, if less so: the shrinking starts over from then.
    quiet.Unanswered(raised + 3 * kSecond + 500 * kMs);
    EXPECT_EQ(quiet.Late(raised + 3 * kSecond + 600 * kMs), 0);
    quiet.Pass(raised + 4 * kSecond + 500 * kMs);
    EXPECT_EQ(quiet.ms(), 231);
    quiet.Pass(raised + 4 * kSecond + 600 * kMs);
    EXPECT_EQ(quiet.ms(), 222);  // 131 - 9

    quiet.Pass(raised + 600 * kSecond);
    EXPECT_EQ(quiet.ms(), 100) << "back to the guard time";
    EXPECT_EQ(quiet.extraMs(), 0);
}

// A Line over TCP to a listening socket of the test, and the far end.
class FarEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(listener_, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listener_, 1), 0);
        socklen_t size = sizeof address;
        ASSERT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size), 0);
        settings_.kind = LineKind::Tcp;
        settings_.host = "127.0.0.1";
        settings_.tcpPort = ntohs(address.sin_port);
        settings_.guardMs = kGuardMs;
    }
    void TearDown() override
    {
        if (far_ >= 0)
            close(far_);
        if (listener_ >= 0)
            close(listener_);
    }

    // Opens `line` and settles what open leaves: nothing waits.
    void Connect(Line& line)
    {
        std::string why;
        ASSERT_TRUE(line.Open(&why)) << why;
        far_ = accept(listener_, nullptr, nullptr);
        ASSERT_GE(far_, 0);
        ASSERT_TRUE(line.Settle(SteadyNowNs() + kSecond));
    }
    void Send(const std::string& bytes) const
    {
        ASSERT_EQ(write(far_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // A wait for a 6-byte reply of `ms`; returns the reply's length.
    static int Await(Line& line, char* buffer, int ms)
    {
        const int64_t sent = SteadyNowNs();
        return line.Receive(buffer, 512, 6, sent + ms * kMs, sent);
    }
    static void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

    static constexpr int kGuardMs = 50;
    LineSettings settings_;
    int listener_ = -1;
    int far_ = -1;
};

TEST_F(FarEnd, AReplyAfterItsWaitRaisesTheQuietTimeAndTheNextSettleWaitsItOut)
{
    Line line(settings_);
    Connect(line);
    char buffer[512];
    ASSERT_EQ(Await(line, buffer, 100), 0);  // no reply in time
    Sleep(200);
    Send("A666C\r");  // 200 ms or more after the wait ended
    line.RequireQuiet();
    ASSERT_TRUE(line.Settle(SteadyNowNs() + 5 * kSecond));
    EXPECT_EQ(line.counts().lateBytes, 6);
    EXPECT_GE(line.effectiveGuardMs(), kGuardMs + 200);
    EXPECT_LE(line.effectiveGuardMs(), kGuardMs + 1200) << "the bound: four time-outs of 300 ms";
    EXPECT_EQ(line.guardMs(), kGuardMs) << "as configured";

    // After the next wait without a reply the settle stays for the raised
    // quiet time: bytes 150 ms after that wait, past the configured guard
    // time, are dropped, not left for the next request's wait.
    ASSERT_EQ(Await(line, buffer, 100), 0);
    std::thread late([this] {
        Sleep(150);
        Send("A646A\r");
    });
    const bool quiet = line.Settle(SteadyNowNs() + 5 * kSecond);
    late.join();
    EXPECT_TRUE(quiet);
    EXPECT_EQ(line.counts().lateBytes, 12);
    EXPECT_EQ(Await(line, buffer, 100), 0) << std::string(buffer, 6);
}

TEST_F(FarEnd, LateBytesPastTheBoundRaiseNothing)
{
    Line line(settings_);
    line.SetReplyTimeoutMs(50);  // the bound: 200 ms
    Connect(line);
    char buffer[512];
    ASSERT_EQ(Await(line, buffer, 50), 0);
    Sleep(300);
    Send("A666C\r");
    line.RequireQuiet();
    ASSERT_TRUE(line.Settle(SteadyNowNs() + 5 * kSecond));
    EXPECT_EQ(line.counts().lateBytes, 6) << "dropped and counted all the same";
    EXPECT_EQ(line.effectiveGuardMs(), kGuardMs);
}

TEST_F(FarEnd, AReadThatHoldsMoreThanOneReplyIsCrowdedNoiseAfterAReplyIsNot)
{
    struct Case {
        const char* bytes;
        int extra;
        bool crowded;
    };
    for (const Case c : {Case{"A666C\rA646A\r", 6, true}, Case{"A666C\rA\r", 2, true}, Case{"A666C\rA6", 2, true},
                         Case{"A666C\r\r", 1, true}, Case{"A666C\rZZ", 2, false}, Case{"A666C\r", 0, false}}) {
        Line line(settings_);
        Connect(line);
        Send(c.bytes);
        Sleep(20);  // all of it there for one read
        char buffer[512];
        EXPECT_EQ(Await(line, buffer, 300), 6) << c.bytes;
        EXPECT_EQ(std::string(buffer, 6), "A666C\r");
        EXPECT_EQ(line.extraBytes(), c.extra) << c.bytes;
        EXPECT_EQ(line.crowded(), c.crowded) << c.bytes;
        EXPECT_EQ(line.unsettled(), c.extra > 0) << c.bytes;
        EXPECT_EQ(line.effectiveGuardMs(), kGuardMs) << "nothing was owed";
        close(far_);
        far_ = -1;
    }
}

TEST_F(FarEnd, AShorterWholeReplyInAReadsWaitIsLate)
{
    Line line(settings_);
    Connect(line);
    char buffer[512];
    ASSERT_EQ(Await(line, buffer, 100), 0);  // a write's acknowledgement that does not come in time
    const long lateBefore = line.counts().late;
    std::thread late([this] {
        Sleep(150);
        Send("A\r");  // ... comes in the next read's wait
    });
    const int got = Await(line, buffer, 300);
    late.join();
    EXPECT_EQ(got, 2);
    EXPECT_EQ(line.counts().late, lateBefore + 1);
    EXPECT_EQ(line.counts().lateBytes, 2);
    EXPECT_GE(line.effectiveGuardMs(), kGuardMs + 150);
    EXPECT_TRUE(line.unsettled());
}

}  // namespace
