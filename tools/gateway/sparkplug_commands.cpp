// NCMD and DCMD bodies to what the node does with them.
#include "gateway/sparkplug_commands.h"

#include "gateway/sparkplug_metrics.h"
#include "gateway/sparkplug_payloads.h"

namespace tavkon::gateway::sparkplug {

// Turns NCMD and DCMD bodies into plain requests and carries none of them out. Both readers decode
// the whole body first, and one that fails to decode yields the reason in `why` and no request.
// After that each metric is judged alone, so one that is refused does not stop those after it.
NodeCommand ReadNodeCommand(const std::string& payload)
{
    NodeCommand command;
    std::vector<CommandMetric> metrics;
    if (!DecodeCommand(payload, &metrics, &command.why))
        return command;
    for (const CommandMetric& m : metrics) {
        const bool rebirth = m.name == kRebirth || (m.name.empty() && m.hasAlias && m.alias == kRebirthAlias);
        // A rebirth metric that is not Boolean falls through to notTaken, and a later false does
        // not withdraw an earlier true.
        if (rebirth && m.value == CommandMetric::Value::Boolean)
            command.rebirth = command.rebirth || m.number == 1;  // false asks for nothing
        else
            command.notTaken.push_back(m.name);
    }
    return command;
}

DeviceCommand ReadDeviceCommand(int station, const std::string& payload)
{
    DeviceCommand command;
    std::vector<CommandMetric> metrics;
    if (!DecodeCommand(payload, &metrics, &command.why))
        return command;
    for (const CommandMetric& m : metrics) {
        const int reg = RegisterOf(station, m);
        std::string refusal;
        if (reg < 0)
            refusal = "'" + m.name + "' names no register/<n> of the device, by name or alias";
        else if (m.value != CommandMetric::Value::Whole || m.number > 0xffff)
            refusal = RegisterName(reg) + " takes a whole number from 0 to 65535";
        if (!refusal.empty()) {
            // Three refused metrics leave a count of 3 but the text of the first alone.
            if (command.refused++ == 0)
                command.firstRefusal = refusal;
            continue;
        }
        command.writes.push_back({reg, static_cast<int>(m.number)});
    }
    return command;
}

}  // namespace tavkon::gateway::sparkplug
