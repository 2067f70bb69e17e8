// Sparkplug B bodies: the payloads the gateway publishes as protobuf, and the
// commands it takes decoded within fixed bounds, so that no command can make
// it hold more than a few hundred metrics or read a name past its limit.
#ifndef TAVKON_TOOLS_GATEWAY_SPARKPLUG_PAYLOADS_H
#define TAVKON_TOOLS_GATEWAY_SPARKPLUG_PAYLOADS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavkon::gateway::sparkplug {

// The standard's metric data types, by their numbers on the wire.
enum class DataType : uint32_t {
    Unknown = 0,
    Int8 = 1,
    Int16 = 2,
    Int32 = 3,
    Int64 = 4,
    UInt8 = 5,
    UInt16 = 6,
    UInt32 = 7,
    UInt64 = 8,
    Float = 9,
    Double = 10,
    Boolean = 11,
    String = 12,
    DateTime = 13,
    Text = 14,
};

// A metric to publish. Integers and booleans travel in `number`, a String
// in `text`.
struct Metric {
    std::string name;  // empty: known by its alias alone
    uint64_t alias = 0;
    bool hasAlias = false;
    int64_t timestampMs = -1;  // -1: none
    DataType type = DataType::Unknown;
    bool isNull = false;
    uint64_t number = 0;
    std::string text;
};

struct Payload {
    int64_t timestampMs = 0;
    bool hasSeq = true;  // NDEATH alone has none
    uint64_t seq = 0;
    std::vector<Metric> metrics;
};

std::string Encode(const Payload& payload);

// A command metric as decoded: its name or alias, and a value when it is a
// whole number (any of the integer types) or a Boolean.
struct CommandMetric {
    std::string name;
    bool hasAlias = false;
    uint64_t alias = 0;
    DataType type = DataType::Unknown;
    enum class Value { None, Whole, Boolean, Other } value = Value::None;
    uint64_t number = 0;  // Whole: the value; Boolean: 0 or 1
};

// What a command may hold: more is refused whole, before any of it is used.
constexpr size_t kMaxCommandBytes = 64 * 1024;
constexpr size_t kMaxCommandMetrics = 256;
constexpr size_t kMaxMetricNameBytes = 128;
// What decoding one command may allocate at the most.
constexpr size_t kMaxDecodeBytes = 1 << 20;

// False with the reason for a body that is not a Sparkplug B payload within
// the bounds above.
bool DecodeCommand(const std::string& bytes, std::vector<CommandMetric>* metrics, std::string* why);

}  // namespace tavkon::gateway::sparkplug

#endif
