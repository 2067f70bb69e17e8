// Eight gateways on eight simulated lines into one broker for a bounded time:
// every register of every line must arrive. Prints the end-to-end latency
// from a change in a simulator's model to its message at a subscriber, and
// the message rate through the broker; those figures are measured, never
// judged here (bench/README.md has a longer run's). TAVKON_GATEWAY_SCALE_SECONDS
// and TAVKON_GATEWAY_SCALE_INTERVAL_MS set the run's length and the polling interval.
#include "test_broker.h"
#include "test_watcher.h"

#include "simulator/simulator.h"
#include "simulator/transports.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavkon::testing {
namespace {

using namespace std::chrono_literals;

// The index of a line ties everything together: sims[i], the i-th gateway process, Prefix(i) and
// changesPerLine[i] all belong to the same line.
constexpr int kLines = 8;
constexpr int kTenthsRegister = 10;  // the live model's tenths of a second since its start

// A simulated controller with the live model on a TCP port, served in a thread.
class LineSim {
public:
    // Port 0 lets the system pick a free port, which port() tells afterwards. Listening and
    // startNs_ both come before the thread, because the thread uses them at once and nothing
    // writes them later.
    LineSim() : simulator_(Settings())
    {
        std::string error;
        listening_ = listener_.Listen("127.0.0.1", 0, &error);
        startNs_ = sim::SteadyNowNs();
        thread_ = std::thread([this] {
            for (;;) {
                // The wait has no time limit, so the stop signal has to be polled along with the
                // listener; otherwise an idle simulator could not be ended.
                pollfd fds[2] = {{listener_.fd(), POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
                if (poll(fds, 2, -1) < 0)
                    continue;
                if (fds[1].revents & POLLIN)
                    return;
                const int client = listener_.Accept();
                if (client < 0)
                    continue;
                // Clients are served one at a time: Serve returns when a client's session ends,
                // and the loop then accepts the next. It gets the same startNs_ that ChangedAtNs
                // counts from, which is what makes the latencies meaningful.
                const sim::ServeEnd end = sim::Serve(simulator_, client, &stop_, startNs_);
                close(client);
                if (end == sim::ServeEnd::Stopped)
                    return;
            }
        });
    }
    ~LineSim()
    {
        // Raise has to come before join: the thread may be in poll or in Serve, and both watch
        // this signal.
        stop_.Raise();
        thread_.join();
    }
    bool listening() const { return listening_; }
    int port() const { return listener_.port(); }
    // When the live model's tenths register took `value`, on the steady clock.
    int64_t ChangedAtNs(int value) const { return startNs_ + int64_t(value) * 100 * 1000000; }

private:
    static sim::SimSettings Settings()
    {
        sim::SimSettings s;
        s.live = true;
        return s;
    }

    sim::Simulator simulator_;
    sim::TcpListener listener_;
    sim::StopSignal stop_;
    bool listening_ = false;
    // Zero of the model's time: a tenths value of 25 gives startNs_ + 25 * 100 * 1000000, which is
    // 2.5 s after the start.
    int64_t startNs_ = 0;
    std::thread thread_;
};

std::string Prefix(int line)
{
    return "scale/line" + std::to_string(line);
}

// Nearest rank on a sorted copy, so the caller's order stays. Of five values, p = 0.5 gives
// int(0.5 * 4 + 0.5) = 2, the third smallest, and p = 1.0 gives 4, the largest. An empty list
// gives 0.
double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = static_cast<size_t>(p * double(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

TEST(GatewayScale, EightLinesIntoOneBrokerDeliverEveryValue)
{
    const char* secondsText = std::getenv("TAVKON_GATEWAY_SCALE_SECONDS");
    // atoi makes 0 of text that is no number, so such a setting runs for 1 s here and polls with
    // an interval of 0 below.
    const int seconds = secondsText ? std::max(1, std::atoi(secondsText)) : 8;
    const char* intervalText = std::getenv("TAVKON_GATEWAY_SCALE_INTERVAL_MS");
    const int intervalMs = intervalText ? std::max(0, std::atoi(intervalText)) : 100;

    TestBroker broker;
    std::string error;
    ASSERT_TRUE(broker.Start({}, &error)) << error;
    TestWatcher watcher;
    // Subscribed before any gateway starts, so the first messages are seen too.
    ASSERT_TRUE(watcher.Connect(broker.port(), "scale/#"));

    std::vector<std::unique_ptr<LineSim>> sims;
    std::vector<std::unique_ptr<QProcess>> gateways;
    for (int i = 0; i < kLines; ++i) {
        sims.push_back(std::make_unique<LineSim>());
        ASSERT_TRUE(sims.back()->listening());
    }
    for (int i = 0; i < kLines; ++i) {
        auto gateway = std::make_unique<QProcess>();
        gateway->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        gateway->start(TAVKON_GATEWAY_PATH,
                       {"--tcp", QString("127.0.0.1:%1").arg(sims[i]->port()), "--broker", broker.url(), "--prefix",
                        QString::fromStdString(Prefix(i)), "--interval", QString::number(intervalMs), "--refresh",
                        "0"});
        ASSERT_TRUE(gateway->waitForStarted(10000));
        gateways.push_back(std::move(gateway));
    }

    // Every line's status online and all of its registers in.
    const std::vector<int> polled = [] {
        // Registers 0, 2 and 10 to 29 are 22 per line, so 176 topics over eight lines must hold a
        // value.
        std::vector<int> r{0, 2};
        for (int reg = 10; reg <= 29; ++reg)
            r.push_back(reg);
        return r;
    }();
    auto allIn = [&](const std::vector<Received>& ms) {
        for (int i = 0; i < kLines; ++i) {
            if (LastIn(ms, Prefix(i) + "/status") != "online")
                return false;
            for (const int reg : polled) {
                const std::string v = LastIn(ms, Prefix(i) + "/1/register/" + std::to_string(reg));
                if (v == "<none>" || v.empty())
                    return false;
            }
            // One known value per line shows that the content is right and not merely that
            // something arrived.
            if (LastIn(ms, Prefix(i) + "/1/register/29") != "129")
                return false;
        }
        return true;
    };
    ASSERT_TRUE(watcher.WaitFor(allIn, 60s)) << "not every line delivered every register";

    // Drops the start-up burst, so that rate and latency describe steady polling alone.
    watcher.Clear();
    const int64_t from = sim::SteadyNowNs();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const std::vector<Received> window = watcher.Messages();
    const double elapsedS = double(sim::SteadyNowNs() - from) / 1e9;

    std::vector<double> latencyMs;
    std::map<int, int> changesPerLine;
    for (const Received& m : window) {
        for (int i = 0; i < kLines; ++i) {
            // An empty payload has to be left out: atoi would read it as 0, the model's start, and
            // report the whole run time as its latency.
            if (m.topic != Prefix(i) + "/1/register/" + std::to_string(kTenthsRegister) || m.payload.empty())
                continue;
            // A payload of 25 whose message came 2.56 s after the simulator's start counts as 60
            // ms: 2.56 s less the 2.5 s at which the register changed.
            latencyMs.push_back(double(m.steadyNs - sims[i]->ChangedAtNs(std::atoi(m.payload.c_str()))) / 1e6);
            ++changesPerLine[i];
        }
    }
    // The simulators outlive this loop, so each gateway stops with its line still up and has to
    // end by itself with code 0.
    for (auto& g : gateways) {
        g->terminate();
        EXPECT_TRUE(g->waitForFinished(20000));
        EXPECT_EQ(g->exitCode(), 0);
    }
    // A line without any change has no entry yet; operator[] then makes one with 0, and the check
    // fails for that line.
    for (int i = 0; i < kLines; ++i)
        EXPECT_GT(changesPerLine[i], 0) << "line " << i << " published no change while its model moved";
    std::fprintf(stderr,
                 "gateway scale: %d lines, %d ms interval, %.1f s: %zu messages, %.0f messages/s through the broker; "
                 "model change to message: median %.1f ms, p99 %.1f ms, max %.1f ms over %zu changes\n",
                 kLines, intervalMs, elapsedS, window.size(), double(window.size()) / elapsedS,
                 Percentile(latencyMs, 0.5), Percentile(latencyMs, 0.99), Percentile(latencyMs, 1.0), latencyMs.size());
}

}  // namespace
}  // namespace tavkon::testing
