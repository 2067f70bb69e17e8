// The engine's polling rounds, under every face: the line opened and
// reopened with one backoff, each station's pass in turn through the host,
// a station that does not answer polled at a growing interval so that the
// others do not wait behind its retries, the writes handed over from the
// write desk and given up where they can no longer go out, and the age
// past which no value is shown as fresh. A face hears what a round did
// through RoundsFace and submits writes to desk(); none drives the host.
#ifndef TAVKON_TOOLS_ENGINE_ROUNDS_H
#define TAVKON_TOOLS_ENGINE_ROUNDS_H

#include "engine/driver_api.h"
#include "engine/host.h"
#include "engine/line.h"
#include "engine/reopener.h"
#include "engine/write_desk.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavkon::tools {

struct RoundSettings {
    int intervalMs = 1000;  // from the start of one round to the next
    int rounds = 0;         // rounds to run, with or without a line; 0: until interrupted
    bool reopen = true;     // false: a lost line ends the run
    // The least a round lasts when it exchanged nothing on an open line (a
    // binary line with nothing to write, stations resting).
    int idleRoundMs = 0;
    // The least a round lasts without a line, so that the reopening does
    // not spin.
    int noLineRoundMs = kReopenFirstMs;
    // Writes not yet with the host are given up when the line is lost.
    bool lineLossEndsWaitingWrites = true;
    // The host's records of finished writes are kept (for a face that
    // reports them at the end) instead of forgotten after each round.
    bool keepFinishedWrites = false;
};

// The rounds of a face that serves clients from the books (Modbus, OPC UA):
// a round that exchanged nothing, or had no line, lasts at least 100 ms.
RoundSettings ServingRoundSettings(int intervalMs, int rounds);
// The wait between rounds of such a face, whose clients hand writes over
// and signal `wakeFd`: until `untilNs` or an interrupt, calling `take` (which
// submits the new writes to `desk`) first and at each wake; a write the line
// can take ends the wait at once, to start the next round.
void WaitTakingWrites(int64_t untilNs, int wakeFd, const WriteDesk& desk, const std::function<void()>& take);

// How a station is being polled.
struct StationHealth {
    int misses = 0;          // passes in a row without a reply, 0 while it answers
    int64_t nextPassNs = 0;  // while missing: no pass before this
};

// A station whose passes got no reply this many times in a row is not
// answering: writes to it fail at once and, on a line with other stations,
// it is tried again after kSilentFirstMs, doubling per pass without a reply
// up to kSilentMostMs, each try a short pass that ends at its first request
// given up. Its first reply puts it back into every round.
constexpr int kSilentAfterPasses = 3;
constexpr int kSilentFirstMs = 1000;
constexpr int kSilentMostMs = 30000;

// What a face hears of the rounds, each on the engine's thread.
class RoundsFace {
public:
    virtual ~RoundsFace() = default;
    // The line was opened (again when `again`), or an attempt failed:
    // `report` is the reason to show, empty when it was shown lately.
    virtual void LineOpened(bool again) { (void)again; }
    virtual void LineNotOpened(const std::string& report) { (void)report; }
    // The line was lost (the host has marked every value stale and given
    // up what was open on it).
    virtual void LineLost() {}
    // A station's pass of `round` ended, with `counts` (or was left out,
    // with counts of nothing: PassEnd::Resting for a station not
    // answering, NoLine without a line). A pass that lost the line has
    // left every value stale already.
    virtual void PassDone(long round, size_t stationIndex, PassEnd end, const PassCounts& counts)
    {
        (void)round, (void)stationIndex, (void)end, (void)counts;
    }
    // Between passes, and every slice of the wait between rounds: the
    // face's own work (a broker, clients' writes).
    virtual void Serve() {}
    // After the last pass of a round; false ends the run.
    virtual bool RoundDone(long round)
    {
        (void)round;
        return true;
    }
    // An interrupt cut the round's passes short (before the first, maybe).
    virtual void RoundInterrupted(long round) { (void)round; }
    // Waits until `untilNs` (an interrupt ends it), serving meanwhile.
    virtual void WaitUntil(int64_t untilNs);
};

class Rounds {
public:
    Rounds(DriverApi& api, const LineSettings& line, const HostSettings& host, const RoundSettings& rounds);

    Host& host() { return host_; }
    const Host& host() const { return host_; }
    Line& line() { return line_; }
    const Line& line() const { return line_; }
    WriteDesk& desk() { return desk_; }
    const RoundSettings& settings() const { return settings_; }
    const StationHealth& health(size_t stationIndex) const { return health_[stationIndex]; }
    long round() const { return round_; }

    // Opens the line once, for a face that ends the run when it cannot.
    bool OpenLine(std::string* why);
    // Runs the rounds until interrupted, settings().rounds are done, the
    // line is lost without reopen, or the face ends them. The line is
    // opened first if it is not open. True when the line is still there
    // (or is to be reopened).
    bool Run(RoundsFace& face);

    // The oldest a value may be and still be fresh, now. Each station's
    // book is aged by it after the station's pass; a face that serves
    // between passes ages what it serves itself.
    int64_t MaxAgeNs() const;

private:
    void ReopenIfDue(RoundsFace& face, int64_t nowNs);
    void Lost(RoundsFace& face, int64_t nowNs);
    void Judge(size_t stationIndex, int64_t nowNs);

    RoundSettings settings_;
    HostSettings hostSettings_;
    Line line_;
    Host host_;
    Reopener reopener_;
    bool reads_;  // the variant reads: its values age, its stations can be told silent
    int64_t intervalNs_;
    int64_t replyWaitNs_;  // the time-out and the guard: one more reply's wait
    WriteDesk desk_;
    std::vector<StationHealth> health_;
    long round_ = 0;
    int64_t lastRoundNs_ = 0;  // how long the last round with a line took
    int64_t maxAgeNs_ = 0;     // MaxAgeNs() as the round began
    bool started_ = false;
};

}  // namespace tavkon::tools

#endif
