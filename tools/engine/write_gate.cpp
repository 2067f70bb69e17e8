// The one gate of every write: the station polled, the register writable.
#include "engine/write_gate.h"

#include "engine/protocol_facts.h"

#include <algorithm>

namespace tavkon::tools {

// A write is judged by a text, empty meaning it may go: Refusal looks at the station, then leaves
// the register to RegisterRefusal, which checks its range before asking WriteRefusal.
bool WriteGate::Polled(int station) const
{
    return std::find(stations.begin(), stations.end(), station) != stations.end();
}

std::string WriteGate::RegisterRefusal(int reg) const
{
    if (reg < 0 || reg >= kImageRegisters)
        return "register " + std::to_string(reg) + " is not one of the controller's (0 to 99)";
    return WriteRefusal(reg, binary, multiStation, multiStationName);
}

std::string WriteGate::Refusal(int station, int reg) const
{
    // The station goes first: if 7 is not polled, register 120 there gets only the station's
    // reason.
    if (!Polled(station))
        return "station " + std::to_string(station) + " is not polled on this line";
    return RegisterRefusal(reg);
}

}  // namespace tavkon::tools
