// tavkon-modbus's polling: the engine's rounds, the served books kept up, the Modbus writes through the write desk.
#include "modbus/polling_loop.h"


#include <cstdio>

namespace tavkon::modbus {

PollingLoop::PollingLoop(tools::DriverApi& api, const tools::LineSettings& line, const tools::HostSettings& host,
                         int intervalMs, ServedBooks& books, WriteHandoff& handoff, Counts& counts, int rounds) :
    settings_(host),
    books_(books),
    handoff_(handoff),
    counts_(counts),
    rounds_(api, line, host, tools::ServingRoundSettings(intervalMs, rounds))
{
    rounds_.desk().onOutcome = [this](const tools::WriteOutcome& o) { WriteEnded(o); };
    // Every client waits for its own write's answer: what is open is
    // bounded by the clients already.
    rounds_.desk().SetMostOpen(SIZE_MAX);
    // A read given up leaves its values stale: the clients see it at once,
    // not after the rest of a long pass.
    rounds_.host().onGiveUp = [this](const tools::GiveUpRecord& g) {
        for (size_t i = 0; i < settings_.stations.size(); ++i)
            if (g.isRead && settings_.stations[i] == g.station)
                Publish(i);
    };
}

void PollingLoop::Run()
{
    rounds_.Run(*this);
    // Stopped: a write part of which reached the host may have reached a
    // controller; one that never left the write desk did not.
    for (auto& [tag, open] : open_)
        handoff_.Finish(open.job, rounds_.desk().Handed(tag) ? kGatewayTargetFailed : kServerDeviceFailure);
    open_.clear();
    handoff_.Close();
}

void PollingLoop::LineOpened(bool again)
{
    if (again)
        std::fprintf(stderr, "tavkon-modbus: reopened the line to %s\n", rounds_.line().description().c_str());
}

void PollingLoop::LineNotOpened(const std::string& report)
{
    if (!report.empty())
        std::fprintf(stderr, "tavkon-modbus: %s\n", report.c_str());
}

void PollingLoop::LineLost()
{
    ++counts_.lineLost;
    for (size_t i = 0; i < settings_.stations.size(); ++i)
        Publish(i);
    std::fprintf(stderr, "tavkon-modbus: lost the line to %s; opening it again\n",
                 rounds_.line().description().c_str());
}

void PollingLoop::PassDone(long, size_t stationIndex, tools::PassEnd, const tools::PassCounts&)
{
    Publish(stationIndex);
}

void PollingLoop::Serve()
{
    TakeJobs();
}

void PollingLoop::TakeJobs()
{
    for (const std::shared_ptr<WriteJob>& job : handoff_.Take()) {
        const Plan& plan = job->plan;
        const int station = settings_.stations[static_cast<size_t>(plan.stationIndex)];
        const long tag = ++nextJob_;
        open_[tag] = Open{job, plan.count};
        // Each register goes on its own; the desk says how each ends.
        for (int i = 0; i < plan.count; ++i) {
            const auto it = open_.find(tag);
            if (it == open_.end())
                break;
            if (it->second.failure != kNoException) {
                // Failed already: the registers not yet submitted never are.
                it->second.left -= plan.count - i;
                if (it->second.left <= 0) {
                    handoff_.Finish(job, it->second.failure);
                    open_.erase(it);
                }
                break;
            }
            rounds_.desk().Submit({station, plan.first + i, plan.values[i], tag}, tools::WriteDesk::Fold::Queue);
        }
    }
}

void PollingLoop::WriteEnded(const tools::WriteOutcome& outcome)
{
    const auto it = open_.find(outcome.order.tag);
    if (it == open_.end())
        return;
    Open& open = it->second;
    --open.left;
    if (outcome.end != tools::WriteEnd::Acknowledged && open.failure == kNoException) {
        // The line down: the device is unreachable; anything else: it did not take the write.
        const bool lineDown = outcome.reason == tools::kLineDownReason || outcome.reason == tools::kLineLostReason;
        open.failure = lineDown ? kServerDeviceFailure : kGatewayTargetFailed;
        // The request is answered as failed: the rest of it is not written.
        open.left -= static_cast<int>(rounds_.desk().Withdraw(outcome.order.tag));
    }
    if (open.left > 0)
        return;
    // The client may read the registers back the moment it has its answer:
    // the served books show the written values first.
    Publish(static_cast<size_t>(open.job->plan.stationIndex));
    handoff_.Finish(open.job, open.failure);
    open_.erase(it);
}

void PollingLoop::Publish(size_t stationIndex)
{
    const bool aged = !settings_.binary;  // a binary line reads nothing that would renew its values
    books_.Put(stationIndex, rounds_.host().book(stationIndex), aged ? rounds_.MaxAgeNs() : 0);
    const tools::Stats& stats = rounds_.host().stats();
    counts_.exchanges = stats.exchanges;
    counts_.exchangesAccepted = stats.accepted;
    counts_.exchangesGivenUp = stats.givenUp;
    counts_.guardMs = rounds_.line().effectiveGuardMs();
}

void PollingLoop::WaitUntil(int64_t untilNs)
{
    tools::WaitTakingWrites(untilNs, handoff_.wakeFd(), rounds_.desk(), [this] { TakeJobs(); });
}

}  // namespace tavkon::modbus
