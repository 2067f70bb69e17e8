// What the engine's thread hands the OPC UA server's thread: a copy of each
// station's book with its counts and whether it answers, and the line's
// state, behind a lock held only for the copy, so that neither thread waits
// for the other's work.
#ifndef TAVKON_TOOLS_OPCUA_SERVED_STATE_H
#define TAVKON_TOOLS_OPCUA_SERVED_STATE_H

#include "engine/register_book.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace tavkon::opcua {

struct StationState {
    tools::RegisterBook book;
    bool online = false;         // the line is open and the station answers
    int64_t lastGoodReadNs = 0;  // steady clock of its last accepted reply; 0: none yet
    // The engine's counts of its passes.
    uint64_t exchanges = 0;
    uint64_t accepted = 0;
    uint64_t retried = 0;
    uint64_t givenUp = 0;
    uint64_t badCheck = 0;
};

enum class LineState { Failing, Open, Lost };
const char* LineStateName(LineState state);

struct ServedSnapshot {
    std::vector<StationState> stations;
    LineState line = LineState::Failing;
    int guardMs = 0;
    int64_t maxAgeNs = 0;  // the engine's age rule as of the last put; 0: values do not age
};

class ServedState {
public:
    explicit ServedState(size_t stations) { now_.stations.resize(stations); }

    // The engine's side; each wakes the reader.
    void PutStation(size_t index, const StationState& state, int64_t maxAgeNs);
    void PutLine(LineState line, int guardMs);
    // Called after every put, outside the lock (the server's wake-up).
    void SetWake(std::function<void()> wake);

    // The reader's side: copies the snapshot when it changed since `*seen`.
    bool TakeIfNewer(uint64_t* seen, ServedSnapshot* out) const;

private:
    void Wake();

    mutable std::mutex lock_;
    ServedSnapshot now_;
    uint64_t version_ = 0;
    std::function<void()> wake_;
};

}  // namespace tavkon::opcua

#endif
