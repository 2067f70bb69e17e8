// One input is an NCMD or DCMD body as tavkon-gateway takes it from the
// broker. Decoding must never crash, give the same metrics each time, keep
// within its bounds (the body's size, the metric count, the names' length)
// and give every name exactly as the body holds it; a body's copies one
// after another are one payload of their metrics in turn, as protobuf
// merges them. A DCMD must make a write only of a register 0 to 99 that a
// metric names exactly, by name or by the station's alias, with its whole
// value within 0 to 65535, and refuse every other metric; an NCMD asks for
// a rebirth exactly when a rebirth metric says true.
//
// Input: a mode byte (bit 0 an NCMD, bit 1 the DCMD is station 3's, not
// station 1's), a byte of copies (0 and 1: the body once), then the body.
#include "fuzz_input.h"

#include "engine/protocol_facts.h"
#include "gateway/sparkplug_commands.h"
#include "gateway/sparkplug_metrics.h"
#include "gateway/sparkplug_payloads.h"

#include <string>
#include <vector>

namespace tavkon::fuzz {
namespace {

using gateway::sparkplug::CommandMetric;
using gateway::sparkplug::kMaxCommandBytes;
using gateway::sparkplug::kMaxCommandMetrics;
using gateway::sparkplug::kMaxMetricNameBytes;

bool Same(const CommandMetric& a, const CommandMetric& b)
{
    return a.name == b.name && a.hasAlias == b.hasAlias && a.alias == b.alias && a.type == b.type &&
        a.value == b.value && a.number == b.number;
}

bool Same(const std::vector<CommandMetric>& a, const std::vector<CommandMetric>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!Same(a[i], b[i]))
            return false;
    return true;
}

// Whether the body holds `name` as a metric's name field (field 1, length
// delimited) of exactly its length, the length a varint of any form: a name
// cut short, at a zero byte say, is found nowhere.
TAVKON_FUZZ_UNTRACED bool HoldsName(const std::string& body, const std::string& name)
{
    for (size_t at = body.find(name, 1); at != std::string::npos; at = body.find(name, at + 1)) {
        // The length's last byte just before the name, its others before it.
        size_t first = at - 1;
        if (static_cast<uint8_t>(body[first]) & 0x80)
            continue;
        while (first > 0 && (static_cast<uint8_t>(body[first - 1]) & 0x80) && at - first < 10)
            --first;
        if (first == 0 || body[first - 1] != '\x0a')
            continue;
        uint64_t length = 0;
        for (size_t i = first; i < at; ++i)
            length |= static_cast<uint64_t>(static_cast<uint8_t>(body[i]) & 0x7F) << (7 * (i - first));
        if (length == name.size())
            return true;
    }
    return false;
}

// The register a metric names by this target's own reading: "register/<n>"
// as the gateway writes n, or the station's alias of it; a name and an alias
// must agree. -1: none.
int NamedRegister(int station, const CommandMetric& m)
{
    for (int reg = 0; reg < tools::kImageRegisters; ++reg) {
        const uint64_t alias = gateway::sparkplug::RegisterAlias(station, reg);
        if (m.name.empty() ? m.hasAlias && m.alias == alias
                           : m.name == "register/" + std::to_string(reg) && (!m.hasAlias || m.alias == alias))
            return reg;
    }
    return -1;
}

void CheckDevice(int station, const std::string& body, const std::vector<CommandMetric>& metrics, bool decoded)
{
    const gateway::sparkplug::DeviceCommand c = gateway::sparkplug::ReadDeviceCommand(station, body);
    Require(c.why.empty() == decoded, "a DCMD is refused whole exactly when it does not decode");
    if (!decoded) {
        Require(c.writes.empty() && c.refused == 0, "nothing of a DCMD refused whole is written");
        return;
    }
    Require(c.writes.size() + static_cast<size_t>(c.refused) == metrics.size(), "every metric is a write or a refusal");
    Require((c.refused > 0) == !c.firstRefusal.empty(), "a refusal says why");
    size_t w = 0;
    for (const CommandMetric& m : metrics) {
        const int reg = NamedRegister(station, m);
        const bool writes = reg >= 0 && m.value == CommandMetric::Value::Whole && m.number <= 0xFFFF;
        if (!writes)
            continue;
        Require(w < c.writes.size(), "a write for every metric that names a register with a value for it");
        const gateway::sparkplug::RegisterWrite& write = c.writes[w++];
        Require(write.reg == reg && write.reg >= 0 && write.reg < tools::kImageRegisters,
                "the register the metric names, within the image");
        Require(write.value >= 0 && write.value <= 0xFFFF && static_cast<uint64_t>(write.value) == m.number,
                "the metric's value, within 0 to 65535");
    }
    Require(w == c.writes.size(), "no write but for a metric that names a register with a value for it");
}

void CheckNode(const std::string& body, const std::vector<CommandMetric>& metrics, bool decoded)
{
    const gateway::sparkplug::NodeCommand c = gateway::sparkplug::ReadNodeCommand(body);
    Require(c.why.empty() == decoded, "an NCMD is refused whole exactly when it does not decode");
    bool rebirth = false;
    size_t controls = 0;
    for (const CommandMetric& m : metrics) {
        const bool named = m.name == "Node Control/Rebirth" || (m.name.empty() && m.hasAlias && m.alias == 1);
        if (named && m.value == CommandMetric::Value::Boolean) {
            ++controls;
            rebirth = rebirth || m.number == 1;
        }
    }
    Require(c.rebirth == rebirth, "a rebirth exactly when a rebirth metric says true");
    Require(c.notTaken.size() == (decoded ? metrics.size() - controls : 0), "every other metric is not taken");
}

}  // namespace
}  // namespace tavkon::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tavkon::fuzz;
    using tavkon::gateway::sparkplug::DecodeCommand;
    if (size < 2)
        return 0;
    const uint8_t mode = data[0];
    const size_t copies = data[1] > 1 ? data[1] : 1;
    const std::string once(reinterpret_cast<const char*>(data) + 2, size - 2);

    std::vector<CommandMetric> metrics;
    std::string why;
    const bool decoded = DecodeCommand(once, &metrics, &why);
    Require(decoded == why.empty(), "a refusal says why, and only a refusal");
    std::vector<CommandMetric> again;
    std::string whyAgain;
    Require(DecodeCommand(once, &again, &whyAgain) == decoded && Same(metrics, again) && why == whyAgain,
            "the same bytes decode the same each time");
    if (decoded) {
        Require(metrics.size() <= kMaxCommandMetrics, "no more metrics than the bound");
        for (const CommandMetric& m : metrics) {
            Require(m.name.size() <= kMaxMetricNameBytes, "every name within the bound");
            Require(m.name.empty() || HoldsName(once, m.name), "every name as the body holds it");
        }
    } else {
        Require(metrics.empty(), "a refused body gives no metrics");
    }

    // The body repeated: protobuf takes the copies' metrics one after another.
    std::string body = once;
    bool bodyDecoded = decoded;
    if (copies > 1) {
        body.reserve(once.size() * copies);
        for (size_t i = 1; i < copies; ++i)
            body += once;
        std::vector<CommandMetric> all;
        std::string whyAll;
        bodyDecoded = DecodeCommand(body, &all, &whyAll);
        if (body.size() > kMaxCommandBytes || (decoded && metrics.size() * copies > kMaxCommandMetrics))
            Require(!bodyDecoded, "a body past the bounds is refused");
        if (bodyDecoded) {
            Require(all.size() <= kMaxCommandMetrics, "no more metrics than the bound");
            for (const CommandMetric& m : all)
                Require(m.name.size() <= kMaxMetricNameBytes && (m.name.empty() || HoldsName(body, m.name)),
                        "every name within the bound, as the body holds it");
            if (decoded) {
                Require(all.size() == metrics.size() * copies, "the copies' metrics, all of them");
                for (size_t i = 0; i < all.size(); ++i)
                    Require(Same(all[i], metrics[i % metrics.size()]), "the copies' metrics in turn");
            }
        }
        metrics = std::move(all);
    }
    if (mode & 1)
        CheckNode(body, metrics, bodyDecoded);
    else
        CheckDevice(mode & 2 ? 3 : 1, body, metrics, bodyDecoded);
    return 0;
}
