// tavkon-poll's face on the engine's rounds: a line per pass, the notes, the pause's flush, the exit's judgement.
#include "poll/cycles.h"

#include "common/clock.h"
#include "common/interrupt.h"

namespace tavkon::poll {

namespace {

class PollFace : public tools::RoundsFace {
public:
    PollFace(const std::string& lineName, tools::Rounds& rounds, Output& output) :
        lineName_(lineName),
        rounds_(rounds),
        output_(output)
    {}

    void LineOpened(bool again) override
    {
        if (again)
            output_.Note("reopened the line to " + lineName_);
    }
    void LineNotOpened(const std::string& report) override
    {
        if (!report.empty())
            output_.Note(report);
    }
    void PassDone(long round, size_t stationIndex, tools::PassEnd end, const tools::PassCounts& pass) override
    {
        cycle_.accepted += pass.accepted;
        // A cycle without a line, or with a station not answering, went wrong.
        cycle_.trouble = cycle_.trouble || pass.givenUp > 0 || end == tools::PassEnd::LineBusy ||
            end == tools::PassEnd::LinkLost || end == tools::PassEnd::NoLine || end == tools::PassEnd::Resting;
        // Without a line the pass shows as lost, like the one that lost it.
        // A pass that sent something ended with its last reply: its clock is read already.
        const int64_t now = pass.endNs > 0 ? pass.endNs : tools::SteadyNowNs();
        output_.Pass(static_cast<int>(round), stationIndex, now, rounds_.host().book(stationIndex), pass,
                     end == tools::PassEnd::NoLine ? tools::PassEnd::LinkLost : end);
    }
    void LineLost() override { output_.Note("lost the line to " + lineName_); }
    bool RoundDone(long round) override
    {
        Judge(false);
        output_.CycleDone(static_cast<int>(round), rounds_.host().stats());
        return true;
    }
    void RoundInterrupted(long) override { Judge(true); }
    void WaitUntil(int64_t untilNs) override
    {
        const int64_t now = tools::SteadyNowNs();
        if (untilNs > now)
            output_.Flush(now);
        RoundsFace::WaitUntil(untilNs);
    }

    bool lastCycleGood() const { return lastCycleGood_; }

private:
    // The exit status goes by the last cycle: its requests all accepted, or
    // not; a cycle cut short by an interrupt counts when it went wrong or
    // when it is the only one.
    void Judge(bool interrupted)
    {
        if (!interrupted || cycle_.trouble || !judged_) {
            lastCycleGood_ = !cycle_.trouble && (!interrupted || cycle_.accepted > 0);
            judged_ = true;
        }
        cycle_ = Cycle{};
    }

    struct Cycle {
        long accepted = 0;
        bool trouble = false;
    };
    const std::string& lineName_;
    tools::Rounds& rounds_;
    Output& output_;
    Cycle cycle_;
    bool judged_ = false;
    bool lastCycleGood_ = false;
};

}  // namespace

CyclesEnd RunCycles(const PollOptions&, const std::string& lineName, tools::Rounds& rounds, Output& output)
{
    PollFace face(lineName, rounds, output);
    const bool lineKept = rounds.Run(face);
    return {face.lastCycleGood(), !lineKept};
}

}  // namespace tavkon::poll
