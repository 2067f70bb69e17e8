// The bodies of the gateway's messages, apart from their topics: what it
// publishes of a register, a station and the line, the outcome of a write,
// and the write requests it takes. One implementation per wire format, so
// that another format is one more of them and nothing else changes.
#ifndef TAVKON_TOOLS_GATEWAY_PAYLOAD_FORMAT_H
#define TAVKON_TOOLS_GATEWAY_PAYLOAD_FORMAT_H

#include "engine/host.h"
#include "engine/register_book.h"
#include "gateway/payloads.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tavkon::gateway {

// The station's last pass: how many it has had, and that pass's exchanges.
struct PassSummary {
    long number = 0;
    tools::PassCounts counts;
};

// What a station's state document tells.
struct StationState {
    struct Register {
        int reg;
        tools::RegisterState state;
        uint16_t value;  // the value while fresh
    };
    int station = 0;
    std::string line;  // the line's state: "ok", "busy", "failing" or "lost"
    int64_t wallMs = 0;
    std::vector<Register> registers;  // the polled ones and any other ever known, in register order
    int64_t lastGoodReadMs = -1;      // wall clock of the last accepted read; -1 before the first
    PassSummary pass;
};

class PayloadFormat {
public:
    virtual ~PayloadFormat() = default;

    // A register topic's body: the value while `fresh`, otherwise what says
    // that there is none (published retained, it replaces the last value).
    virtual std::string RegisterValue(bool fresh, uint16_t value) const = 0;
    virtual std::string StationDocument(const StationState& state) const = 0;
    // The line's counts and state at `wallMs`.
    virtual std::string Counts(const LineCounts& counts, int64_t wallMs) const = 0;
    virtual std::string Result(const WriteResult& result) const = 0;
    // A write request's body; refused with the reason in `error`.
    virtual SetPayload ParseSet(const std::string& payload) const = 0;
};

}  // namespace tavkon::gateway

#endif
