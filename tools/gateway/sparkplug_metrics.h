// The Sparkplug B metrics of the gateway's edge node and of each station, by
// name and alias. Aliases are unique across the node, as hosts need them:
// the node's own from 1, and station S's registers from (S + 1) * 1000, its
// other metrics from (S + 1) * 1000 + 100.
#ifndef TAVKON_TOOLS_GATEWAY_SPARKPLUG_METRICS_H
#define TAVKON_TOOLS_GATEWAY_SPARKPLUG_METRICS_H

#include "gateway/payloads.h"
#include "gateway/sparkplug_payloads.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tavkon::gateway::sparkplug {

constexpr char kBdSeq[] = "bdSeq";
constexpr char kRebirth[] = "Node Control/Rebirth";
constexpr uint64_t kRebirthAlias = 1;
constexpr char kLineState[] = "Line/State";
constexpr uint64_t kLineStateAlias = 2;

// The node's counts, each a UInt64 metric.
struct NodeCount {
    const char* name;
    uint64_t alias;
    long LineCounts::*member;
};
extern const NodeCount kNodeCounts[];
extern const size_t kNodeCountCount;

// A station's own metrics besides its registers.
constexpr char kOnline[] = "Online";
struct StationCounts {
    long passes = 0;
    long exchanges = 0;
    long accepted = 0;
    long retried = 0;
    long givenUp = 0;
    bool operator==(const StationCounts& o) const
    {
        return passes == o.passes && exchanges == o.exchanges && accepted == o.accepted && retried == o.retried &&
            givenUp == o.givenUp;
    }
};

uint64_t RegisterAlias(int station, int reg);
std::string RegisterName(int reg);  // "register/<n>"
// A register metric of `station` named or aliased so: its register, or -1.
int RegisterOf(int station, const CommandMetric& metric);

// The node's metrics as NBIRTH lists them (with bdSeq and the rebirth control).
std::vector<Metric> NodeBirthMetrics(uint64_t bdSeq, const LineCounts& counts, int64_t wallMs);
// Those of `counts` that differ from `last` (all when `all`), by alias.
void NodeChangedMetrics(const LineCounts& counts, const LineCounts& last, int64_t wallMs, std::vector<Metric>* out);
// A station's own metrics: Online in a birth (with names), its counts.
void StationCountMetrics(int station, const StationCounts& counts, const StationCounts* last, bool birth,
                         int64_t wallMs, std::vector<Metric>* out);

}  // namespace tavkon::gateway::sparkplug

#endif
