/*
 * Hands the newest state from one thread to another under a single mutex. Each put that changes
 * something raises version_ under the lock and calls the wake-up after releasing it. TakeIfNewer
 * compares the reader's version with version_, so several puts between two takes arrive as one
 * snapshot.
 */
#include "opcua/served_state.h"

namespace tavkon::opcua {

const char* LineStateName(LineState state)
{
    switch (state) {
    case LineState::Open: return "open";
    case LineState::Lost: return "lost";
    case LineState::Failing: break;
    }
    return "failing";
}

void ServedState::SetWake(std::function<void()> wake)
{
    std::lock_guard<std::mutex> hold(lock_);
    wake_ = std::move(wake);
}

void ServedState::Wake()
{
    // Copied out so that it runs without lock_, which a callback that takes the snapshot would
    // need.
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> hold(lock_);
        wake = wake_;
    }
    if (wake)
        wake();
}

void ServedState::PutStation(size_t index, const StationState& state, int64_t maxAgeNs)
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (index >= now_.stations.size())
            return;
        now_.stations[index] = state;
        now_.maxAgeNs = maxAgeNs;
        ++version_;
    }
    Wake();
}

void ServedState::PutLine(LineState line, int guardMs)
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        // A repeated state wakes nobody.
        if (now_.line == line && now_.guardMs == guardMs)
            return;
        now_.line = line;
        now_.guardMs = guardMs;
        ++version_;
    }
    Wake();
}

bool ServedState::TakeIfNewer(uint64_t* seen, ServedSnapshot* out) const
{
    std::lock_guard<std::mutex> hold(lock_);
    if (version_ == *seen)
        return false;
    *out = now_;
    *seen = version_;
    return true;
}

}  // namespace tavkon::opcua
