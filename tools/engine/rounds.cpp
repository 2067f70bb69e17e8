// The engine's rounds: passes over the stations, the line's losses and reopenings, the waits between.
#include "engine/rounds.h"

#include "common/clock.h"
#include "common/interrupt.h"

#include <algorithm>
#include <poll.h>

namespace tavkon::tools {

namespace {}  // namespace

void RoundsFace::WaitUntil(int64_t untilNs)
{
    while (!Interrupted() && SteadyNowNs() < untilNs) {
        pollfd p{InterruptFd(), POLLIN, 0};
        ::poll(&p, p.fd >= 0 ? 1 : 0, MsUntil(untilNs));
    }
}

RoundSettings ServingRoundSettings(int intervalMs, int rounds)
{
    constexpr int kIdleRoundMs = 100;
    RoundSettings r;
    r.intervalMs = intervalMs;
    r.rounds = rounds;
    r.idleRoundMs = kIdleRoundMs;
    r.noLineRoundMs = kIdleRoundMs;
    return r;
}

void WaitTakingWrites(int64_t untilNs, int wakeFd, const WriteDesk& desk, const std::function<void()>& take)
{
    for (;;) {
        take();
        if (desk.waiting() > 0)
            return;
        const int left = MsUntil(untilNs);
        if (left <= 0 || Interrupted())
            return;
        pollfd p[2] = {{wakeFd, POLLIN, 0}, {InterruptFd(), POLLIN, 0}};
        ::poll(p, p[1].fd >= 0 ? 2 : 1, left);
    }
}

Rounds::Rounds(DriverApi& api, const LineSettings& line, const HostSettings& host, const RoundSettings& rounds) :
    settings_(rounds),
    hostSettings_(host),
    line_(line),
    host_(api, line_, host),
    reopener_(line_),
    reads_(!host.binary),
    intervalNs_(int64_t(rounds.intervalMs) * kNsPerMs),
    replyWaitNs_(int64_t(host.timeoutMs + line_.guardMs()) * kNsPerMs),
    desk_(WriteGate{host.stations.empty() ? std::vector<int>{1} : host.stations, host.binary, host.multiStation}),
    health_(host.stations.empty() ? 1 : host.stations.size())
{
    if (hostSettings_.stations.empty())
        hostSettings_.stations.push_back(1);
    host_.onWriteDone = [this](const WriteRecord& w) { desk_.Finished(w); };
}

bool Rounds::OpenLine(std::string* why)
{
    return line_.Open(why);
}

int64_t Rounds::MaxAgeNs() const
{
    if (hostSettings_.maxAgeMs > 0)
        return int64_t(hostSettings_.maxAgeMs) * kNsPerMs;
    // Three rounds, and the wait for one more reply: a value read in every
    // round never comes near it, one whose reads keep failing passes it
    // even while a long pass holds up the next round.
    return 3 * std::max(intervalNs_, lastRoundNs_) + replyWaitNs_;
}

void Rounds::Judge(size_t stationIndex, int64_t nowNs)
{
    if (!reads_)
        return;  // no read would tell a station that answers from one that does not
    const PassCounts& pass = host_.lastPass();
    StationHealth& h = health_[stationIndex];
    const int station = hostSettings_.stations[stationIndex];
    if (pass.accepted > 0) {
        if (h.misses >= kSilentAfterPasses)
            desk_.SetAnswering(station, true);
        h.misses = 0;
        return;
    }
    if (pass.givenUp == 0)
        return;  // nothing was asked of it, or the pass was cut short
    ++h.misses;
    if (h.misses < kSilentAfterPasses)
        return;
    const int steps = std::min(h.misses - kSilentAfterPasses, 5);
    h.nextPassNs = nowNs + int64_t(std::min(kSilentMostMs, kSilentFirstMs << steps)) * kNsPerMs;
    if (h.misses == kSilentAfterPasses) {
        desk_.SetAnswering(station, false);
        const std::string reason = "station " + std::to_string(station) + " does not answer";
        host_.DropWaitingWrites(station, kStationSilentReason);
        desk_.GiveUpWaiting(station, reason);
    }
}

void Rounds::Lost(RoundsFace& face, int64_t nowNs)
{
    host_.LineLost();
    // A write the controller may or may not have got is not sent again when
    // the line is back, nor one it never got.
    host_.GiveUpQueuedWrites(kLineLostReason);
    host_.DropWaitingWrites(-1, kLineDownReason);
    if (settings_.lineLossEndsWaitingWrites)
        desk_.GiveUpWaiting(-1, kLineDownReason);
    desk_.SetClosed(kLineDownReason);
    reopener_.Lost(nowNs);
    face.LineLost();
}

void Rounds::ReopenIfDue(RoundsFace& face, int64_t nowNs)
{
    const Reopener::Outcome tried = reopener_.TryIfDue(nowNs);
    if (tried == Reopener::Outcome::Reopened) {
        desk_.SetClosed("");
        face.LineOpened(true);
    } else if (tried == Reopener::Outcome::Failed && !Interrupted()) {
        face.LineNotOpened(reopener_.report());
    }
}

bool Rounds::Run(RoundsFace& face)
{
    if (!started_) {
        host_.Start();
        started_ = true;
    }
    if (!line_.isOpen()) {
        std::string why;
        if (line_.Open(&why)) {
            face.LineOpened(false);
        } else {
            desk_.SetClosed(kLineDownReason);
            reopener_.Lost(SteadyNowNs());
            face.LineNotOpened(why + "; trying again");
        }
    }
    bool gone = false;
    for (round_ = 1; settings_.rounds == 0 || round_ <= settings_.rounds; ++round_) {
        const int64_t roundStart = SteadyNowNs();
        maxAgeNs_ = MaxAgeNs();
        if (!line_.isOpen())
            ReopenIfDue(face, roundStart);
        const bool hadLine = line_.isOpen();
        // The clock as the last reply of the round left it: no reading of
        // its own per pass.
        int64_t now = roundStart;
        long exchanged = 0;
        bool interrupted = Interrupted();
        for (size_t i = 0; i < health_.size() && !interrupted; ++i) {
            face.Serve();
            if (!line_.isOpen()) {
                // A round without a line is still a round: its passes say so.
                face.PassDone(round_, i, PassEnd::NoLine, PassCounts{});
                continue;
            }
            // Resting and short passes spare the other stations' time; a
            // line with one station has none to spare.
            const bool silent = health_[i].misses >= kSilentAfterPasses && health_.size() > 1;
            if (silent && SteadyNowNs() < health_[i].nextPassNs) {
                face.PassDone(round_, i, PassEnd::Resting, PassCounts{});
                continue;
            }
            if (desk_.waiting() > 0)
                desk_.HandOver(hostSettings_.stations[i],
                               [this](const WriteOrder& w) { return host_.QueueWrite(w.station, w.reg, w.value); });
            const PassEnd end = host_.RunPass(i, silent);
            if (end == PassEnd::Interrupted) {
                interrupted = true;
                break;
            }
            const PassCounts& pass = host_.lastPass();
            exchanged += pass.exchanges;
            if (pass.endNs > now)
                now = pass.endNs;
            // A station that answers, as it always has, needs no judging.
            if (pass.accepted == 0 || health_[i].misses > 0)
                Judge(i, now);
            if (reads_)
                host_.ExpireBook(i, now - maxAgeNs_);
            if (end == PassEnd::LinkLost)
                host_.LineLost();
            face.PassDone(round_, i, end, pass);
            if (end != PassEnd::LinkLost)
                continue;
            Lost(face, SteadyNowNs());
            if (!settings_.reopen) {
                gone = true;
                break;
            }
        }
        if (interrupted) {
            face.RoundInterrupted(round_);
            break;
        }
        if (gone)
            break;
        if (hadLine && line_.isOpen())
            lastRoundNs_ = now - roundStart;
        if (!settings_.keepFinishedWrites)
            host_.ForgetFinishedWrites();  // their outcomes went to the desk
        if (!face.RoundDone(round_))
            break;
        if (settings_.rounds > 0 && round_ >= settings_.rounds)
            break;
        int64_t lengthMs = settings_.intervalMs;
        if (!line_.isOpen())
            lengthMs = std::max(lengthMs, int64_t(settings_.noLineRoundMs));
        else if (exchanged == 0)
            lengthMs = std::max(lengthMs, int64_t(settings_.idleRoundMs));
        // The next round is due already: no clock to read.
        if (lengthMs > 0)
            face.WaitUntil(roundStart + lengthMs * kNsPerMs);
        if (Interrupted())
            break;
    }
    return !gone;
}

}  // namespace tavkon::tools
