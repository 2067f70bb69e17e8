// tavkon-opcua's face on the engine's rounds, on the main thread: each
// station's book handed to the server's thread after its pass (and at once
// when a read of it is given up), the line's state as it changes, and the
// clients' writes taken from the mailbox into the write desk, each answered
// back when the desk says how it ended.
#ifndef TAVKON_TOOLS_OPCUA_ENGINE_FACE_H
#define TAVKON_TOOLS_OPCUA_ENGINE_FACE_H

#include "engine/driver_api.h"
#include "engine/rounds.h"
#include "opcua/served_state.h"
#include "opcua/write_mailbox.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tavkon::opcua {

class EngineFace : private tools::RoundsFace {
public:
    // `rounds`: stop after this many; 0: until interrupted.
    EngineFace(tools::DriverApi& api, const tools::LineSettings& line, const tools::HostSettings& host, int intervalMs,
               int rounds, ServedState& served, WriteMailbox& mailbox, bool verbose);

    const tools::WriteGate& gate() { return rounds_.desk().gate(); }
    // The longest a write can take from its submission to its outcome,
    // for the server's bound on an asynchronous write.
    int64_t LongestWriteNs() const;

    // Polls until interrupted (or the rounds are done); every write still
    // open then is answered.
    void Run();

private:
    void Serve() override;
    void WaitUntil(int64_t untilNs) override;
    void LineOpened(bool again) override;
    void LineNotOpened(const std::string& report) override;
    void LineLost() override;
    void PassDone(long round, size_t stationIndex, tools::PassEnd end, const tools::PassCounts& counts) override;

    void TakeWrites();
    void WriteEnded(const tools::WriteOutcome& outcome);
    void Publish(size_t stationIndex);
    void PublishLine();

    tools::HostSettings settings_;
    ServedState& served_;
    WriteMailbox& mailbox_;
    bool verbose_;
    tools::Rounds rounds_;
    std::vector<StationState> stations_;  // counts and times; the books are the host's
    LineState line_ = LineState::Failing;
};

}  // namespace tavkon::opcua

#endif
