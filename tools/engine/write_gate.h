// Whether a write may go out at all, decided once for every face: the
// station must be one the line polls, the register one the variant and mode
// can write. Each reason has one text, which every face shows as it stands.
#ifndef TAVKON_TOOLS_ENGINE_WRITE_GATE_H
#define TAVKON_TOOLS_ENGINE_WRITE_GATE_H

#include <string>
#include <vector>

namespace tavkon::tools {

struct WriteGate {
    std::vector<int> stations;  // the stations polled
    bool binary = false;
    bool multiStation = false;
    std::string multiStationName = "multi-station mode";  // as the face's user sets it

    // Why a write of `reg` at `station` cannot go out; empty when it can.
    std::string Refusal(int station, int reg) const;
    // Why `reg` cannot be written by the variant and mode; empty when it can.
    std::string RegisterRefusal(int reg) const;
    bool Polled(int station) const;
};

}  // namespace tavkon::tools

#endif
