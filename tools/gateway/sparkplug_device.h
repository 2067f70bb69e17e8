// One station as a Sparkplug B device: whether it is born, what its last
// birth and data told the host of each register, and its counts, so that a
// DDATA carries only what changed since.
#ifndef TAVKON_TOOLS_GATEWAY_SPARKPLUG_DEVICE_H
#define TAVKON_TOOLS_GATEWAY_SPARKPLUG_DEVICE_H

#include "engine/host.h"
#include "engine/protocol_facts.h"
#include "engine/register_book.h"
#include "gateway/sparkplug_metrics.h"
#include "gateway/sparkplug_payloads.h"

#include <array>
#include <cstdint>
#include <vector>

namespace tavkon::gateway::sparkplug {

class SparkplugDevice {
public:
    explicit SparkplugDevice(int station) : station_(station) {}

    int station() const { return station_; }
    bool born() const { return born_; }
    // Whether the station has answered since the start.
    bool answered() const { return answered_; }

    void PassDone(const tools::PassCounts& counts);

    // Every register (stale or never read ones null) and the station's own
    // metrics, with names and aliases; born after it.
    std::vector<Metric> Birth(const tools::RegisterBook& book, int64_t wallMs, int64_t steadyNs);
    void Died() { born_ = false; }
    // The registers whose value or freshness changed since the last birth or
    // data, and any forced; the counts at most every kCountsPeriodNs. By
    // alias alone. Empty: nothing to say.
    std::vector<Metric> Changes(const tools::RegisterBook& book, int64_t wallMs, int64_t steadyNs);
    // The register goes into the next data whether it changed or not: the
    // host learns the real value after a write it asked for.
    void Force(int reg) { forced_[static_cast<size_t>(reg)] = true; }

    static constexpr int64_t kCountsPeriodNs = 1000 * 1000 * 1000;

private:
    struct Told {
        bool fresh = false;
        uint16_t value = 0;
    };
    Metric RegisterMetric(int reg, const tools::RegisterEntry& entry, bool named, int64_t wallMs,
                          int64_t steadyNs) const;

    int station_;
    bool born_ = false;
    bool answered_ = false;
    std::array<Told, tools::kImageRegisters> told_{};
    std::array<bool, tools::kImageRegisters> forced_{};
    StationCounts counts_;
    StationCounts toldCounts_;
    int64_t countsNs_ = 0;
};

}  // namespace tavkon::gateway::sparkplug

#endif
