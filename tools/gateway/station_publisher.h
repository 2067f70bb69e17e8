// What the broker has been told of one station's registers, so that each
// register topic changes only when its value or its freshness does, and the
// station's state document built from the host's register book, published
// when what it says changes, at a bounded rate.
#ifndef TAVKON_TOOLS_GATEWAY_STATION_PUBLISHER_H
#define TAVKON_TOOLS_GATEWAY_STATION_PUBLISHER_H

#include "engine/host.h"
#include "engine/register_book.h"
#include "gateway/payload_format.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tavkon::gateway {

class StationPublisher {
public:
    // `polledKinds`: the block reads polled, whose registers the station
    // publishes from the start (as cleared topics until first read); the
    // bodies in `format`, which outlives the publisher.
    StationPublisher(int station, const std::vector<int>& polledKinds, const PayloadFormat& format);

    int station() const { return station_; }

    // A register topic to publish: the value, or the body that says there
    // is none when the value is stale or was never read.
    struct Change {
        int reg;
        bool fresh;
        uint16_t value;
        std::string payload;
    };
    // The registers whose topic differs from what was last published, or all
    // of them when `all`; they count as published after it. Valid until the
    // next call. Looks at the registers only when the book changed.
    const std::vector<Change>& TakeChanges(const tools::RegisterBook& book, bool all);

    // A register's freshness or the line's state changed: the document is
    // due kMinGapNs after the last one; a value changed: kValuePeriodNs
    // after it; with `all` (or the first time) at once. True counts as
    // published. Looks at the registers only when the book changed.
    static constexpr int64_t kMinGapNs = 100 * 1000 * 1000;
    static constexpr int64_t kValuePeriodNs = 1000 * 1000 * 1000;
    bool DocumentDue(const tools::RegisterBook& book, const std::string& lineState, int64_t steadyNowNs, bool all);

    // The registers polled or ever known with their values and states, the
    // time of the last good read, the line's state and the pass's counts.
    // The book keeps steady-clock times: `steadyNowNs` is the steady clock
    // at `wallMs`.
    std::string StateDocument(const tools::RegisterBook& book, const PassSummary& pass, const std::string& lineState,
                              int64_t wallMs, int64_t steadyNowNs) const;

private:
    struct Published {
        bool listed = false;  // polled, or ever known
        bool once = false;
        bool fresh = false;
        uint16_t value = 0;
    };

    struct Documented {
        tools::RegisterState state = tools::RegisterState::NeverRead;
        uint16_t value = 0;
    };

    int station_;
    const PayloadFormat* format_;
    std::array<Published, tools::kImageRegisters> published_{};
    std::array<Documented, tools::kImageRegisters> documented_{};
    std::vector<Change> changes_;  // the last TakeChanges, its room kept
    // The book's change count when each of the two last looked at it; what
    // the document would say differently from the last one then.
    static constexpr uint64_t kNotSeen = UINT64_MAX;
    uint64_t changesSeen_ = kNotSeen;
    uint64_t documentSeen_ = kNotSeen;
    bool freshnessDiffers_ = false;
    bool valuesDiffer_ = false;
    bool documentedOnce_ = false;
    std::string documentedLine_;
    int64_t documentedNs_ = 0;
};

}  // namespace tavkon::gateway

#endif
