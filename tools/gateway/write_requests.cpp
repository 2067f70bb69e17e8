// Write requests: waiting, with the host, and their outcomes.
#include "gateway/write_requests.h"

#include "engine/result_words.h"

#include <algorithm>

namespace tavkon::gateway {

// Only waiting requests are looked at: one to a register whose earlier write is with the host
// waits behind that write and does not supersede it.
WriteRequests::Added WriteRequests::Add(const WriteResult& request, WriteResult* superseded)
{
    for (WriteResult& w : waiting_) {
        if (w.station != request.station || w.reg != request.reg)
            continue;
        // The register keeps its place in the order; the newer value takes it.
        *superseded = w;
        // The old request was copied out before its place is overwritten, so its outcome still
        // carries its own station, register and id.
        superseded->result = kSuperseded;
        superseded->reason = "a newer request to the register came before this one was sent";
        superseded->supersededBy = request.request;
        superseded->supersededById = request.id;
        w = request;
        return Added::Superseding;
    }
    // Checked after the search, because superseding adds no open request and so works even at
    // kMaxOpen.
    if (open() >= kMaxOpen)
        return Added::Full;
    waiting_.push_back(request);
    return Added::Waiting;
}

// A scan, since handed_ is keyed by the host's write id and not by register.
bool WriteRequests::Handed(int station, int reg) const
{
    return std::any_of(handed_.begin(), handed_.end(), [&](const std::pair<const int, WriteResult>& h) {
        return h.second.station == station && h.second.reg == reg;
    });
}

void WriteRequests::HandOver(const std::function<int(const WriteResult&)>& queue)
{
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        // A blocked register is passed over and keeps its place, so it does not hold up the
        // registers behind it.
        if (Handed(it->station, it->reg)) {
            ++it;
            continue;
        }
        handed_[queue(*it)] = *it;
        it = waiting_.erase(it);
    }
}

bool WriteRequests::Finished(const tools::WriteRecord& write, WriteResult* outcome)
{
    // A write that did not come from here has no entry: the result is false and `outcome` stays as
    // it was.
    const auto it = handed_.find(write.id);
    if (it == handed_.end())
        return false;
    *outcome = it->second;
    // Erasing the entry frees the register, so the next HandOver can send the request waiting for
    // it.
    handed_.erase(it);
    switch (write.state) {
    case tools::WriteState::Acknowledged:
        outcome->result = kAcknowledged;
        break;
    case tools::WriteState::Dropped:
        outcome->result = kGivenUp;
        outcome->reason = std::string("dropped when another request was given up (") +
                          tools::ResultWords(write.resultCode) + ")";
        outcome->code = write.resultCode;
        break;
    default:
        outcome->result = kGivenUp;
        outcome->reason = write.resultCode == 0 ? "refused by the driver" : tools::ResultWords(write.resultCode);
        // The code is set only when there is one; a result code of 0 is told by the reason alone.
        if (write.resultCode != 0)
            outcome->code = write.resultCode;
        break;
    }
    return true;
}

// Requests already with the host stay in handed_ and still get their outcomes through Finished.
std::vector<WriteResult> WriteRequests::GiveUpWaiting(const std::string& reason)
{
    std::vector<WriteResult> outcomes;
    for (WriteResult& r : waiting_) {
        r.result = kGivenUp;
        r.reason = reason;
        outcomes.push_back(r);
    }
    waiting_.clear();
    return outcomes;
}

}  // namespace tavkon::gateway
