// The gateway's bodies in JSON: a register as a decimal number, the state
// and counts documents as compact JSON objects, and write requests as a
// canonical decimal number or a JSON object.
#ifndef TAVKON_TOOLS_GATEWAY_JSON_PAYLOADS_H
#define TAVKON_TOOLS_GATEWAY_JSON_PAYLOADS_H

#include "gateway/payload_format.h"

#include <cstddef>

namespace tavkon::gateway {

class JsonPayloads final : public PayloadFormat {
public:
    // A register: "1500"; stale or never read: the empty body.
    std::string RegisterValue(bool fresh, uint16_t value) const override;
    // Fresh values (null otherwise), the stale and the never-read registers,
    // the time of the last good read, the line's state and the pass's counts.
    std::string StationDocument(const StationState& state) const override;
    std::string Counts(const LineCounts& counts, int64_t wallMs) const override;
    std::string Result(const WriteResult& result) const override;
    // A number in canonical decimal ("1500": digits alone, no sign, spaces,
    // line end or leading zero) or a JSON object {"value": 1500, "id": "any
    // id"} (white space as JSON allows; the value a JSON number with a whole
    // value); the id, a string or a number, comes back in the result.
    SetPayload ParseSet(const std::string& payload) const override;
};

// Milliseconds since the epoch as "2026-01-31T12:00:00.000Z".
std::string IsoTime(int64_t wallMs);
// The same text into `out` (kIsoTimeBytes of room) without Qt, for the years
// 1 to 9999; 0 for any other, which IsoTime writes.
constexpr size_t kIsoTimeBytes = 24;
size_t FormatIsoTime(int64_t wallMs, char* out);

}  // namespace tavkon::gateway

#endif
