// A station's DBIRTH and DDATA metrics from its register book.
#include "gateway/sparkplug_device.h"

namespace tavkon::gateway::sparkplug {

// Tracks what was last told of each register and of the summed pass counts, and makes metrics from
// the differences. Birth lists all registers by name and alias and sets that baseline; Changes
// lists by alias those that differ from it, so it needs a Birth before it. The baseline moves when
// a list is made, not when it is sent, so a list that is lost calls for a new Birth.
void SparkplugDevice::PassDone(const tools::PassCounts& counts)
{
    ++counts_.passes;
    counts_.exchanges += counts.exchanges;
    counts_.accepted += counts.accepted;
    counts_.retried += counts.retried;
    counts_.givenUp += counts.givenUp;
    answered_ = answered_ || counts.accepted > 0;
}

Metric SparkplugDevice::RegisterMetric(int reg, const tools::RegisterEntry& entry, bool named, int64_t wallMs,
                                       int64_t steadyNs) const
{
    Metric m;
    if (named)
        m.name = RegisterName(reg);
    m.alias = RegisterAlias(station_, reg);
    m.hasAlias = true;
    m.type = DataType::UInt16;
    if (entry.state == tools::RegisterState::Fresh) {
        m.number = entry.value;
        // When the reply that holds it was accepted (or the write acknowledged).
        m.timestampMs = wallMs - (steadyNs - entry.readNs) / 1000000;
    } else {
        m.isNull = true;
        m.timestampMs = wallMs;
    }
    return m;
}

std::vector<Metric> SparkplugDevice::Birth(const tools::RegisterBook& book, int64_t wallMs, int64_t steadyNs)
{
    std::vector<Metric> metrics;
    metrics.reserve(tools::kImageRegisters + 8);
    for (int r = 0; r < tools::kImageRegisters; ++r) {
        const tools::RegisterEntry& entry = book.at(r);
        metrics.push_back(RegisterMetric(r, entry, true, wallMs, steadyNs));
        told_[static_cast<size_t>(r)] = {entry.state == tools::RegisterState::Fresh, entry.value};
        forced_[static_cast<size_t>(r)] = false;
    }
    StationCountMetrics(station_, counts_, nullptr, true, wallMs, &metrics);
    toldCounts_ = counts_;
    countsNs_ = steadyNs;
    born_ = true;
    return metrics;
}

std::vector<Metric> SparkplugDevice::Changes(const tools::RegisterBook& book, int64_t wallMs, int64_t steadyNs)
{
    std::vector<Metric> metrics;
    for (int r = 0; r < tools::kImageRegisters; ++r) {
        const tools::RegisterEntry& entry = book.at(r);
        Told& told = told_[static_cast<size_t>(r)];
        const bool fresh = entry.state == tools::RegisterState::Fresh;
        bool& forced = forced_[static_cast<size_t>(r)];
        // A register that stops being fresh is told once, as null; while it stays so, a different
        // stored value is not news. A forced one goes out even when unchanged.
        if (!forced && fresh == told.fresh && (!fresh || entry.value == told.value))
            continue;
        metrics.push_back(RegisterMetric(r, entry, false, wallMs, steadyNs));
        told = {fresh, entry.value};
        forced = false;
    }
    // Counts that change within the period stay different from toldCounts_, so a later call sends
    // them summed up.
    if (!(counts_ == toldCounts_) && steadyNs - countsNs_ >= kCountsPeriodNs) {
        StationCountMetrics(station_, counts_, &toldCounts_, false, wallMs, &metrics);
        toldCounts_ = counts_;
        countsNs_ = steadyNs;
    }
    return metrics;
}

}  // namespace tavkon::gateway::sparkplug
