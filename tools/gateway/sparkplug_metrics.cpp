// The node's and the stations' Sparkplug B metrics: names, aliases, values.
#include "gateway/sparkplug_metrics.h"

#include "engine/protocol_facts.h"

namespace tavkon::gateway::sparkplug {

// Builds the metrics that births and data messages carry, and maps a command's metric back to a
// register. A birth gives each metric both name and alias; later messages pass a null name and
// rely on the alias alone, so a metric must get the same alias on both paths. Callers pass in the
// current counts and the last told ones, as no state is kept here.
const NodeCount kNodeCounts[] = {
    {"Line/Exchanges", 3, &LineCounts::exchanges},
    {"Line/Accepted", 4, &LineCounts::accepted},
    {"Line/Retried", 5, &LineCounts::retried},
    {"Line/Given up", 6, &LineCounts::givenUp},
    {"Line/Bad check", 7, &LineCounts::badCheck},
    {"Line/Late", 8, &LineCounts::late},
    {"Line/Busy", 9, &LineCounts::busy},
    {"Line/Lost", 10, &LineCounts::lineLost},
    {"Line/Reopened", 11, &LineCounts::lineReopened},
    {"Line/Rounds", 12, &LineCounts::cycles},
    {"Line/Guard ms", 13, &LineCounts::guardMs},
    {"Writes/Acknowledged", 14, &LineCounts::writesAcknowledged},
    {"Writes/Given up", 15, &LineCounts::writesGivenUp},
    {"Writes/Refused", 16, &LineCounts::writesRefused},
    {"Writes/Superseded", 17, &LineCounts::writesSuperseded},
    {"Commands/Dropped", 18, &LineCounts::requestsDropped},
};
const size_t kNodeCountCount = sizeof kNodeCounts / sizeof kNodeCounts[0];

namespace {

// Station 0 owns aliases 1000 to 1999 and station 1 owns 2000 to 2999, all above the node's own 1
// to 18.
constexpr uint64_t kStationAliasSpan = 1000;
// Register numbers must stay below this offset, or a register and a station count would share an
// alias.
constexpr uint64_t kStationOwnAliases = 100;

// A null name leaves the metric's name empty, and Encode then sends the alias alone. String
// metrics get their text from the caller afterwards.
Metric Make(const char* name, uint64_t alias, DataType type, uint64_t number, int64_t wallMs)
{
    Metric m;
    if (name)
        m.name = name;
    m.alias = alias;
    m.hasAlias = true;
    m.type = type;
    m.number = number;
    m.timestampMs = wallMs;
    return m;
}

uint64_t Whole(long v)
{
    // A plain cast would turn -1 into 18446744073709551615.
    return v < 0 ? 0 : static_cast<uint64_t>(v);
}

struct StationCount {
    const char* name;
    long StationCounts::*member;
};
// A row's place decides its alias, so a new row belongs at the end: one put in between would shift
// the aliases after it.
const StationCount kStationCounts[] = {
    {"Passes", &StationCounts::passes},     {"Exchanges", &StationCounts::exchanges},
    {"Accepted", &StationCounts::accepted}, {"Retried", &StationCounts::retried},
    {"Given up", &StationCounts::givenUp},
};

}  // namespace

uint64_t RegisterAlias(int station, int reg)
{
    // Station 2, register 5: (2 + 1) * 1000 + 5 = 3005.
    return (static_cast<uint64_t>(station) + 1) * kStationAliasSpan + static_cast<uint64_t>(reg);
}

std::string RegisterName(int reg)
{
    return "register/" + std::to_string(reg);
}

int RegisterOf(int station, const CommandMetric& metric)
{
    if (!metric.name.empty()) {
        const std::string head = "register/";
        int reg = -1;
        // A name shorter than the head fails the compare, so substr is reached only with a valid
        // start.
        if (metric.name.compare(0, head.size(), head) != 0 ||
            !ParseCanonicalDecimal(metric.name.substr(head.size()), tools::kImageRegisters - 1, &reg))
            return -1;
        // A name and an alias that disagree name nothing.
        return metric.hasAlias && metric.alias != RegisterAlias(station, reg) ? -1 : reg;
    }
    if (!metric.hasAlias)
        return -1;
    const uint64_t first = RegisterAlias(station, 0);
    // Checked before the subtraction, which would wrap for an alias below the block.
    if (metric.alias < first || metric.alias >= first + tools::kImageRegisters)
        return -1;
    return static_cast<int>(metric.alias - first);
}

std::vector<Metric> NodeBirthMetrics(uint64_t bdSeq, const LineCounts& counts, int64_t wallMs)
{
    std::vector<Metric> out;
    Metric seq = Make(kBdSeq, 0, DataType::Int64, bdSeq, wallMs);
    seq.hasAlias = false;  // the death certificate names it too, where no alias is known
    out.push_back(seq);
    out.push_back(Make(kRebirth, kRebirthAlias, DataType::Boolean, 0, wallMs));
    Metric state = Make(kLineState, kLineStateAlias, DataType::String, 0, wallMs);
    state.text = counts.state;
    out.push_back(state);
    for (size_t i = 0; i < kNodeCountCount; ++i)
        out.push_back(Make(kNodeCounts[i].name, kNodeCounts[i].alias, DataType::UInt64,
                           Whole(counts.*kNodeCounts[i].member), wallMs));
    return out;
}

void NodeChangedMetrics(const LineCounts& counts, const LineCounts& last, int64_t wallMs, std::vector<Metric>* out)
{
    if (counts.state != last.state) {
        Metric state = Make(nullptr, kLineStateAlias, DataType::String, 0, wallMs);
        state.text = counts.state;
        out->push_back(state);
    }
    for (size_t i = 0; i < kNodeCountCount; ++i)
        if (counts.*kNodeCounts[i].member != last.*kNodeCounts[i].member)
            out->push_back(
                Make(nullptr, kNodeCounts[i].alias, DataType::UInt64, Whole(counts.*kNodeCounts[i].member), wallMs));
}

void StationCountMetrics(int station, const StationCounts& counts, const StationCounts* last, bool birth,
                         int64_t wallMs, std::vector<Metric>* out)
{
    // For station 0 the base is 1100: Online takes it, and the counts take 1101 to 1105.
    const uint64_t base = RegisterAlias(station, 0) + kStationOwnAliases;
    if (birth)
        out->push_back(Make(kOnline, base, DataType::Boolean, 1, wallMs));
    uint64_t alias = base + 1;
    for (const StationCount& c : kStationCounts) {
        if (birth || !last || counts.*c.member != last->*c.member)
            out->push_back(Make(birth ? c.name : nullptr, alias, DataType::UInt64, Whole(counts.*c.member), wallMs));
        // Counts that are skipped use up their alias too, so that the rest keep the ones their
        // birth announced.
        ++alias;
    }
}

}  // namespace tavkon::gateway::sparkplug
