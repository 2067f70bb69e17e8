#include "modbus/polling_loop.h"

#include "common/clock.h"
#include "common/interrupt.h"

#include <algorithm>
#include <cstdio>
#include <poll.h>

namespace tavkon::modbus {

namespace {

// A round that exchanged nothing (the binary variant with nothing to write,
// or the line down) waits at least this long before the next.
constexpr int kIdleRoundMs = 100;

}  // namespace

PollingLoop::PollingLoop(tools::DriverApi& api, const tools::LineSettings& line, const tools::HostSettings& host,
                         int intervalMs, BookShelf& shelf, WriteDesk& desk, Counts& counts)
    : settings_(host), intervalMs_(intervalMs), shelf_(shelf), desk_(desk), counts_(counts), line_(line),
      host_(api, line_, host), reopener_(line_)
{
}

void PollingLoop::Run()
{
    host_.onWriteDone = [this](const tools::WriteRecord& w) { OnWriteDone(w); };
    std::string why;
    if (!line_.Open(&why)) {
        std::fprintf(stderr, "tavkon-modbus: cannot open the line %s: %s; trying again\n",
                     line_.description().c_str(), why.c_str());
        reopener_.Lost(tools::SteadyNowNs());
    }
    host_.Start();
    while (!tools::Interrupted()) {
        const int64_t roundStart = tools::SteadyNowNs();
        if (!line_.isOpen()) {
            const tools::Reopener::Outcome tried = reopener_.TryIfDue(roundStart);
            if (tried == tools::Reopener::Outcome::Reopened)
                std::fprintf(stderr, "tavkon-modbus: the line %s is open again\n", line_.description().c_str());
            else if (tried == tools::Reopener::Outcome::Failed && !reopener_.report().empty())
                std::fprintf(stderr, "tavkon-modbus: %s\n", reopener_.report().c_str());
        }
        long exchanged = 0;
        for (size_t i = 0; i < settings_.stations.size() && line_.isOpen(); ++i) {
            TakeJobs();
            HandOver(i);
            const tools::PassEnd end = host_.RunPass(i);
            exchanged += host_.lastPass().exchanges;
            Publish(i);
            if (end == tools::PassEnd::Interrupted)
                break;
            if (end == tools::PassEnd::LinkLost)
                LineDown();
        }
        if (tools::Interrupted())
            break;
        host_.ForgetFinishedWrites();
        int64_t next = roundStart + int64_t(intervalMs_) * tools::kNsPerMs;
        if (exchanged == 0 || !line_.isOpen())
            next = std::max(next, roundStart + int64_t(kIdleRoundMs) * tools::kNsPerMs);
        Wait(next);
    }
    // Stopped: what was handed over may have reached a controller.
    AnswerAll(kGatewayTargetFailed, kServerDeviceFailure);
    desk_.Close();
}

void PollingLoop::TakeJobs()
{
    for (const std::shared_ptr<WriteJob>& job : desk_.Take()) {
        if (!line_.isOpen()) {
            WriteDesk::Finish(*job, kServerDeviceFailure);
            continue;
        }
        const Plan& plan = job->plan;
        const int station = settings_.stations[static_cast<size_t>(plan.stationIndex)];
        open_[job.get()] = Open{plan.count};
        for (int i = 0; i < plan.count; ++i)
            waiting_.push_back({job, station, plan.first + i, plan.values[i]});
    }
}

void PollingLoop::HandOver(size_t stationIndex)
{
    // One write per register with the host at a time: the host and the
    // driver fold a second one into the first, which would then never
    // report on its own.
    const int station = settings_.stations[stationIndex];
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        const bool busy = it->station != station ||
                          std::any_of(handed_.begin(), handed_.end(), [&](const std::pair<const int, Part>& h) {
                              return h.second.station == it->station && h.second.reg == it->reg;
                          });
        if (busy) {
            ++it;
            continue;
        }
        handed_[host_.QueueWrite(it->station, it->reg, it->value)] = *it;
        it = waiting_.erase(it);
    }
}

void PollingLoop::OnWriteDone(const tools::WriteRecord& w)
{
    const auto it = handed_.find(w.id);
    if (it == handed_.end())
        return;
    const std::shared_ptr<WriteJob> job = it->second.job;
    handed_.erase(it);
    Exception failure = kNoException;
    if (w.state != tools::WriteState::Acknowledged)
        failure = lineLost_ ? kServerDeviceFailure : kGatewayTargetFailed;
    PartDone(job, failure);
}

void PollingLoop::PartDone(const std::shared_ptr<WriteJob>& job, Exception failure)
{
    const auto it = open_.find(job.get());
    if (it == open_.end())
        return;
    Open& open = it->second;
    --open.left;
    if (failure != kNoException && open.failure == kNoException) {
        open.failure = failure;
        // The request is answered as failed: the rest of it is not written.
        for (auto p = waiting_.begin(); p != waiting_.end();) {
            if (p->job == job) {
                p = waiting_.erase(p);
                --open.left;
            } else {
                ++p;
            }
        }
    }
    if (open.left > 0)
        return;
    WriteDesk::Finish(*job, open.failure);
    open_.erase(it);
}

void PollingLoop::LineDown()
{
    line_.Close();
    host_.LineLost();
    ++counts_.lineLost;
    // A write the controller may or may not have got is not sent again
    // when the line is back, nor one it never got.
    lineLost_ = true;
    host_.GiveUpQueuedWrites();
    host_.DropWaitingWrites();
    lineLost_ = false;
    while (!waiting_.empty()) {
        const std::shared_ptr<WriteJob> job = waiting_.front().job;
        waiting_.pop_front();
        PartDone(job, kServerDeviceFailure);
    }
    for (size_t i = 0; i < settings_.stations.size(); ++i)
        Publish(i);
    std::fprintf(stderr, "tavkon-modbus: lost the line %s; opening it again\n", line_.description().c_str());
    reopener_.Lost(tools::SteadyNowNs());
}

void PollingLoop::Publish(size_t stationIndex)
{
    shelf_.Put(stationIndex, host_.book(stationIndex));
    const tools::Stats& stats = host_.stats();
    counts_.exchanges = stats.exchanges;
    counts_.exchangesAccepted = stats.accepted;
    counts_.exchangesGivenUp = stats.givenUp;
}

bool PollingLoop::Wait(int64_t untilNs)
{
    for (;;) {
        TakeJobs();
        if (!waiting_.empty())
            return true;
        const int left = tools::MsUntil(untilNs);
        if (left <= 0 || tools::Interrupted())
            return false;
        pollfd p[2] = {{desk_.wakeFd(), POLLIN, 0}, {tools::InterruptFd(), POLLIN, 0}};
        ::poll(p, p[1].fd >= 0 ? 2 : 1, left);
    }
}

void PollingLoop::AnswerAll(Exception handed, Exception waiting)
{
    // A job finishes once: part of it with the host makes it `handed`.
    for (const auto& h : handed_)
        WriteDesk::Finish(*h.second.job, handed);
    for (const Part& p : waiting_)
        WriteDesk::Finish(*p.job, waiting);
    waiting_.clear();
    handed_.clear();
    open_.clear();
}

}  // namespace tavkon::modbus
