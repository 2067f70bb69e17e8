// tavkon-poll --simulate: the simulator serves the master side of a
// pseudo-terminal pair in a thread of its own, and the host opens the other
// side like any serial device.
#ifndef TAVKON_TOOLS_POLL_BUILT_IN_SIMULATOR_H
#define TAVKON_TOOLS_POLL_BUILT_IN_SIMULATOR_H

#include "sim/simulator.h"
#include "sim/transports.h"

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace tavkon::poll {

class BuiltInSimulator {
public:
    BuiltInSimulator() = default;
    ~BuiltInSimulator();
    BuiltInSimulator(const BuiltInSimulator&) = delete;
    BuiltInSimulator& operator=(const BuiltInSimulator&) = delete;

    // Opens the pair and starts serving, the simulator's time 0 at
    // `clockStartNs`; false with `why` when no pair can be had.
    bool Start(const sim::SimSettings& settings, int64_t clockStartNs, std::string* why);
    // The device the host opens.
    const std::string& devicePath() const { return pty_.slavePath(); }
    // Ends the serving thread, if it runs.
    void Stop();

private:
    sim::PtyPair pty_;
    sim::StopSignal stop_;
    std::unique_ptr<sim::Simulator> simulator_;
    std::thread thread_;
};

}  // namespace tavkon::poll

#endif
