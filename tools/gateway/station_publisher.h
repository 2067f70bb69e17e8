// What the broker has been told of one station's registers, so that each
// register topic changes only when its value or its freshness does, and the
// station's state document built from the host's register book.
#ifndef TAVKON_TOOLS_GATEWAY_STATION_PUBLISHER_H
#define TAVKON_TOOLS_GATEWAY_STATION_PUBLISHER_H

#include "common/host.h"
#include "common/register_book.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tavkon::gateway {

// The station's last pass: how many it has had, and that pass's exchanges.
struct PassSummary {
    long number = 0;
    tools::PassCounts counts;
};

class StationPublisher {
public:
    // `polledKinds`: the block reads polled, whose registers the station
    // publishes from the start (as cleared topics until first read).
    StationPublisher(int station, const std::vector<int>& polledKinds);

    int station() const { return station_; }

    // A register topic to publish: the value, or an empty retained message
    // that clears the topic when the value is stale or was never read.
    struct Change {
        int reg;
        bool fresh;
        uint16_t value;
    };
    // The registers whose topic differs from what was last published, or all
    // of them when `all`; they count as published after it.
    std::vector<Change> TakeChanges(const tools::RegisterBook& book, bool all);

    // Fresh values (null otherwise), the stale and the never-read registers,
    // the time of the last good read and the pass's counts. The book keeps
    // steady-clock times: `steadyNowNs` is the steady clock at `wallMs`.
    std::string StateDocument(const tools::RegisterBook& book, const PassSummary& pass, int64_t wallMs,
                              int64_t steadyNowNs) const;

private:
    struct Published {
        bool listed = false;  // polled, or ever known
        bool once = false;
        bool fresh = false;
        uint16_t value = 0;
    };

    int station_;
    std::array<Published, tools::kImageRegisters> published_{};
};

}  // namespace tavkon::gateway

#endif
