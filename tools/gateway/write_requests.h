// Write requests from the broker on their way to the controller. At most one
// per register is handed to the host at a time: the host and the driver fold
// a second write to a register into the first, and the first request would
// then report a value it never wrote.
#ifndef TAVKON_TOOLS_GATEWAY_WRITE_REQUESTS_H
#define TAVKON_TOOLS_GATEWAY_WRITE_REQUESTS_H

#include "common/host.h"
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
    static constexpr size_t kMaxOpen = 256;

    // False when kMaxOpen requests are open already.
    bool Add(const WriteResult& request);
    // Hands each register's oldest waiting request to `queue` (which returns
    // the host's id of the write) when none of that register is with the host.
    void HandOver(const std::function<int(const WriteResult&)>& queue);
    // The host finished a write: the outcome of the request it served, when
    // it served one of these.
    bool Finished(const tools::WriteRecord& write, WriteResult* outcome);
    // The requests not yet handed over, given up for `reason`.
    std::vector<WriteResult> GiveUpWaiting(const std::string& reason);

    size_t open() const { return waiting_.size() + handed_.size(); }

private:
    bool Handed(int station, int reg) const;

    std::deque<WriteResult> waiting_;  // in arrival order
    std::map<int, WriteResult> handed_;  // by the host's write id
};

}  // namespace tavkon::gateway

#endif
