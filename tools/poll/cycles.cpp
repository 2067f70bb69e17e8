// tavkon-poll's cycle loop: the passes, the reopening of a lost line, the pause between cycles.
#include "poll/cycles.h"

#include "common/clock.h"
#include "common/interrupt.h"
#include "engine/reopener.h"

#include <algorithm>
#include <poll.h>

namespace tavkon::poll {

namespace {

// Sleeps until `untilNs`; an interrupt ends the wait at once.
void SleepUntil(int64_t untilNs)
{
    while (!tools::Interrupted() && tools::SteadyNowNs() < untilNs) {
        pollfd p{tools::InterruptFd(), POLLIN, 0};
        ::poll(&p, 1, tools::MsUntil(untilNs));
    }
}

// What one cycle's passes came to.
struct CyclePasses {
    long accepted = 0;
    bool trouble = false;  // a request given up, a frame held back, the line lost or down
    bool interrupted = false;
};

class Cycles {
public:
    Cycles(const PollOptions& options, const std::string& lineName, tools::Host& host, tools::Line& line,
           Output& output)
        : options_(options), lineName_(lineName), host_(host), line_(line), output_(output), reopener_(line)
    {
    }

    CyclesEnd Run();

private:
    void ReopenIfDue(int64_t nowNs);
    CyclePasses Passes(int cycle);
    void PauseAfter(int64_t cycleStartNs);

    const PollOptions& options_;
    const std::string& lineName_;
    tools::Host& host_;
    tools::Line& line_;
    Output& output_;
    tools::Reopener reopener_;
    bool lineGone_ = false;  // lost, and not to be reopened
};

CyclesEnd Cycles::Run()
{
    // The exit status goes by the last cycle: its requests all accepted, or
    // not; a cycle cut short by an interrupt counts when it went wrong or
    // when it is the only one.
    bool judged = false;
    bool lastCycleGood = false;
    const int count = options_.count;
    for (int cycle = 1; count == 0 || cycle <= count; ++cycle) {
        const int64_t cycleStart = tools::SteadyNowNs();
        if (!line_.isOpen())
            ReopenIfDue(cycleStart);
        const CyclePasses passes = Passes(cycle);
        if (!passes.interrupted || passes.trouble || !judged) {
            lastCycleGood = !passes.trouble && (!passes.interrupted || passes.accepted > 0);
            judged = true;
        }
        if (passes.interrupted || lineGone_)
            break;
        output_.CycleDone(cycle, host_.stats());
        if (count == 0 || cycle < count)
            PauseAfter(cycleStart);
        if (tools::Interrupted())
            break;
    }
    return {lastCycleGood, lineGone_};
}

void Cycles::ReopenIfDue(int64_t nowNs)
{
    const tools::Reopener::Outcome tried = reopener_.TryIfDue(nowNs);
    if (tried == tools::Reopener::Outcome::Reopened)
        output_.Note("reopened the line to " + lineName_);
    else if (tried == tools::Reopener::Outcome::Failed && !reopener_.report().empty() && !tools::Interrupted())
        output_.Note(reopener_.report());
}

CyclePasses Cycles::Passes(int cycle)
{
    CyclePasses c;
    c.interrupted = tools::Interrupted();
    for (size_t i = 0; i < options_.host.stations.size() && !c.interrupted; ++i) {
        if (!line_.isOpen()) {
            // A cycle without a line is still a cycle: its passes say so.
            c.trouble = true;
            output_.Pass(cycle, i, tools::SteadyNowNs(), host_.book(i), tools::PassCounts{}, tools::PassEnd::LinkLost);
            continue;
        }
        const tools::PassEnd end = host_.RunPass(i);
        if (end == tools::PassEnd::Interrupted) {
            c.interrupted = true;
            break;
        }
        const tools::PassCounts& pass = host_.lastPass();
        c.accepted += pass.accepted;
        c.trouble = c.trouble || pass.givenUp > 0 || end == tools::PassEnd::LineBusy || end == tools::PassEnd::LinkLost;
        if (end == tools::PassEnd::LinkLost)
            host_.LineLost();
        output_.Pass(cycle, i, tools::SteadyNowNs(), host_.book(i), pass, end);
        if (end != tools::PassEnd::LinkLost)
            continue;
        output_.Note("lost the line to " + lineName_);
        if (!options_.reconnect) {
            lineGone_ = true;
            break;
        }
        reopener_.Lost(tools::SteadyNowNs());
    }
    return c;
}

void Cycles::PauseAfter(int64_t cycleStartNs)
{
    // Without a line a cycle lasts at least the first reopening delay, so
    // that --interval 0 does not spin.
    int64_t lengthNs = int64_t(options_.intervalMs) * tools::kNsPerMs;
    if (!line_.isOpen())
        lengthNs = std::max(lengthNs, int64_t(tools::Backoff::kFirstMs) * tools::kNsPerMs);
    if (lengthNs <= 0)
        return;  // the next cycle is due already: no clock to read
    const int64_t next = cycleStartNs + lengthNs;
    const int64_t now = tools::SteadyNowNs();
    if (next > now)
        output_.Flush(now);
    SleepUntil(next);
}

}  // namespace

CyclesEnd RunCycles(const PollOptions& options, const std::string& lineName, tools::Host& host, tools::Line& line,
                    Output& output)
{
    return Cycles(options, lineName, host, line, output).Run();
}

}  // namespace tavkon::poll
