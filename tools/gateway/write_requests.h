// Write requests from the broker on their way to the controller. At most one
// per register is handed to the host at a time: the host and the driver fold
// a second write to a register into the first, and the first request would
// then report a value it never wrote. At most one more per register waits:
// a newer request supersedes it, so a flood on one register holds two
// places at the most and cannot crowd out the others.
#ifndef TAVKON_TOOLS_GATEWAY_WRITE_REQUESTS_H
#define TAVKON_TOOLS_GATEWAY_WRITE_REQUESTS_H

#include "engine/host.h"
#include "gateway/payloads.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tavkon::gateway {

class WriteRequests {
public:
    static constexpr size_t kMaxOpen = 256;  // on the line

    enum class Added { Waiting, Superseding, Full };
    // Waiting: the request waits its turn; Superseding: it took the place of
    // the register's waiting request, returned in `superseded` with its
    // outcome; Full: kMaxOpen requests are open already, nothing changed.
    Added Add(const WriteResult& request, WriteResult* superseded);
    // Hands each register's waiting request to `queue` (which returns the
    // host's id of the write) when none of that register is with the host,
    // registers in the order their requests first came.
    void HandOver(const std::function<int(const WriteResult&)>& queue);
    // The host finished a write: the outcome of the request it served, when
    // it served one of these.
    bool Finished(const tools::WriteRecord& write, WriteResult* outcome);
    // The requests not yet handed over, given up for `reason`.
    std::vector<WriteResult> GiveUpWaiting(const std::string& reason);

    size_t open() const { return waiting_.size() + handed_.size(); }

private:
    bool Handed(int station, int reg) const;

    std::deque<WriteResult> waiting_;  // one per register at most, in arrival order
    std::map<int, WriteResult> handed_;  // by the host's write id
};

}  // namespace tavkon::gateway

#endif
