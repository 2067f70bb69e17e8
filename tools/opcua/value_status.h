// How a register's book entry is shown over OPC UA: the engine's rules of
// fresh, stale, never read and written, as a status and a source time.
#ifndef TAVKON_TOOLS_OPCUA_VALUE_STATUS_H
#define TAVKON_TOOLS_OPCUA_VALUE_STATUS_H

#include "engine/register_book.h"

#include <cstdint>

namespace tavkon::opcua {

enum class Quality : uint8_t {
    Good,                      // fresh, or acknowledged and not yet read back
    UncertainLastUsableValue,  // stale, still served
    BadNoCommunication,        // stale past --serve-stale, or at once with the station offline
    BadWaitingForInitialData,  // never read nor written
};

struct ServeRules {
    int64_t maxAgeNs = 0;      // a fresh value older than this is stale; 0: no age (a binary line)
    int64_t serveStaleNs = 0;  // --serve-stale; 0: not given
};

struct RegisterView {
    Quality quality = Quality::BadWaitingForInitialData;
    uint16_t value = 0;
    int64_t sourceNs = 0;  // steady clock of the read (or write) the value is from; 0: none
    bool operator==(const RegisterView& o) const
    {
        return quality == o.quality && value == o.value && sourceNs == o.sourceNs;
    }
    bool operator!=(const RegisterView& o) const { return !(*this == o); }
};

// `online`: the line is open and the station answers.
RegisterView ViewOf(const tools::RegisterEntry& entry, int64_t nowNs, const ServeRules& rules, bool online);

// The earliest time after `nowNs` at which ViewOf would say otherwise for
// `entry` without a new read (it ages, or passes --serve-stale); 0: never.
int64_t NextChangeNs(const tools::RegisterEntry& entry, int64_t nowNs, const ServeRules& rules, bool online);

}  // namespace tavkon::opcua

#endif
