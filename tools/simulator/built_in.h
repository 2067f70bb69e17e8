// The simulator run inside a host tool for --simulate: it serves the master
// side of a pseudo-terminal pair in a thread of its own, and the host opens
// the other side like any serial device.
#ifndef TAVKON_TOOLS_SIM_BUILT_IN_H
#define TAVKON_TOOLS_SIM_BUILT_IN_H

#include "simulator/simulator.h"
#include "simulator/transports.h"

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace tavkon::sim {

class BuiltInSimulator {
public:
    BuiltInSimulator() = default;
    ~BuiltInSimulator() { Stop(); }
    BuiltInSimulator(const BuiltInSimulator&) = delete;
    BuiltInSimulator& operator=(const BuiltInSimulator&) = delete;

    // Opens the pair and starts serving; `clockStartNs` is the steady clock
    // at the simulator's time 0. The thread starts with SIGINT, SIGTERM and
    // SIGUSR1 blocked, so that they reach the host's thread and end its waits.
    bool Start(const SimSettings& settings, int64_t clockStartNs, std::string* error);
    // Ends the serving thread; the pair stays open until destruction.
    void Stop();
    const std::string& device() const { return pty_.slavePath(); }

private:
    PtyPair pty_;
    StopSignal stop_;
    std::unique_ptr<Simulator> simulator_;
    std::thread thread_;
};

}  // namespace tavkon::sim

#endif
