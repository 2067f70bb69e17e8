/*
 * Turns a register entry's state and age into the quality shown to clients, and works out when
 * that quality will next change by itself. NextChangeNs asks ViewOf for the present quality, so
 * their age limits must stay in step.
 */
#include "opcua/value_status.h"

namespace tavkon::opcua {

RegisterView ViewOf(const tools::RegisterEntry& e, int64_t nowNs, const ServeRules& rules, bool online)
{
    RegisterView v;
    if (e.state == tools::RegisterState::NeverRead)
        return v;
    v.value = e.value;
    v.sourceNs = e.readNs;
    const int64_t age = nowNs - e.readNs;
    if (e.state == tools::RegisterState::Fresh && (rules.maxAgeNs <= 0 || age <= rules.maxAgeNs)) {
        v.quality = Quality::Good;
        return v;
    }
    if (rules.serveStaleNs > 0)
        v.quality = age <= rules.serveStaleNs ? Quality::UncertainLastUsableValue : Quality::BadNoCommunication;
    else
        v.quality = online ? Quality::UncertainLastUsableValue : Quality::BadNoCommunication;
    return v;
}

int64_t NextChangeNs(const tools::RegisterEntry& e, int64_t nowNs, const ServeRules& rules, bool online)
{
    if (e.state == tools::RegisterState::NeverRead)
        return 0;
    const int64_t age = nowNs - e.readNs;
    // The limit itself still counts as fresh, hence the extra 1: read at 1000 with a maximum age
    // of 100, the value is Good at 1100 and changes at 1101.
    if (e.state == tools::RegisterState::Fresh && rules.maxAgeNs > 0 && age <= rules.maxAgeNs)
        return e.readNs + rules.maxAgeNs + 1;
    if (ViewOf(e, nowNs, rules, online).quality == Quality::UncertainLastUsableValue && rules.serveStaleNs > 0)
        return e.readNs + rules.serveStaleNs + 1;
    return 0;
}

}  // namespace tavkon::opcua
