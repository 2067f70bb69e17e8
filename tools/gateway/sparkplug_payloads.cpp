// Sparkplug B payloads to protobuf through protobuf-c, and commands back,
// decoded with an allocator that stops at kMaxDecodeBytes.
#include "gateway/sparkplug_payloads.h"

#include "gateway/sparkplug_b.pb-c.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace tavkon::gateway::sparkplug {

namespace {

using PbPayload = Org__Eclipse__Tahu__Protobuf__Payload;
using PbMetric = Org__Eclipse__Tahu__Protobuf__Payload__Metric;

bool IsWholeNumberType(DataType type)
{
    return type >= DataType::Int8 && type <= DataType::UInt64;
}

// Counts what one decode allocates and refuses past the budget, so that a
// small body that claims many metrics cannot make the decoder take much.
struct Budget {
    size_t used = 0;
};

void* BudgetAlloc(void* data, size_t size)
{
    auto* budget = static_cast<Budget*>(data);
    if (size > kMaxDecodeBytes - budget->used)
        return nullptr;
    // Each block remembers its size, for the free that gives it back.
    auto* block = static_cast<size_t*>(std::malloc(sizeof(size_t) + size));
    if (!block)
        return nullptr;
    budget->used += size;
    *block = size;
    return block + 1;
}

void BudgetFree(void* data, void* pointer)
{
    if (!pointer)
        return;
    size_t* block = static_cast<size_t*>(pointer) - 1;
    static_cast<Budget*>(data)->used -= *block;
    std::free(block);
}

}  // namespace

std::string Encode(const Payload& payload)
{
    std::vector<PbMetric> metrics(payload.metrics.size());
    std::vector<PbMetric*> pointers(payload.metrics.size());
    for (size_t i = 0; i < payload.metrics.size(); ++i) {
        const Metric& from = payload.metrics[i];
        PbMetric& to = metrics[i];
        org__eclipse__tahu__protobuf__payload__metric__init(&to);
        pointers[i] = &to;
        if (!from.name.empty())
            to.name = const_cast<char*>(from.name.c_str());
        to.has_alias = from.hasAlias;
        to.alias = from.alias;
        to.has_timestamp = from.timestampMs >= 0;
        to.timestamp = from.timestampMs >= 0 ? static_cast<uint64_t>(from.timestampMs) : 0;
        to.has_datatype = from.type != DataType::Unknown;
        to.datatype = static_cast<uint32_t>(from.type);
        if (from.isNull) {
            to.has_is_null = true;
            to.is_null = true;
            continue;
        }
        switch (from.type) {
        case DataType::Int8:
        case DataType::Int16:
        case DataType::Int32:
        case DataType::UInt8:
        case DataType::UInt16:
        case DataType::UInt32:
            to.value_case = ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__METRIC__VALUE_INT_VALUE;
            to.int_value = static_cast<uint32_t>(from.number);
            break;
        case DataType::Int64:
        case DataType::UInt64:
        case DataType::DateTime:
            to.value_case = ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__METRIC__VALUE_LONG_VALUE;
            to.long_value = from.number;
            break;
        case DataType::Boolean:
            to.value_case = ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__METRIC__VALUE_BOOLEAN_VALUE;
            to.boolean_value = from.number != 0;
            break;
        case DataType::String:
        case DataType::Text:
            to.value_case = ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__METRIC__VALUE_STRING_VALUE;
            to.string_value = const_cast<char*>(from.text.c_str());
            break;
        default:
            break;  // no value the gateway publishes
        }
    }
    PbPayload pb;
    org__eclipse__tahu__protobuf__payload__init(&pb);
    pb.has_timestamp = true;
    pb.timestamp = static_cast<uint64_t>(payload.timestampMs);
    pb.has_seq = payload.hasSeq;
    pb.seq = payload.seq;
    pb.n_metrics = pointers.size();
    pb.metrics = pointers.data();
    std::string bytes(org__eclipse__tahu__protobuf__payload__get_packed_size(&pb), '\0');
    org__eclipse__tahu__protobuf__payload__pack(&pb, reinterpret_cast<uint8_t*>(&bytes[0]));
    return bytes;
}

bool DecodeCommand(const std::string& bytes, std::vector<CommandMetric>* metrics, std::string* why)
{
    metrics->clear();
    if (bytes.size() > kMaxCommandBytes) {
        *why = "the command is larger than " + std::to_string(kMaxCommandBytes) + " bytes";
        return false;
    }
    Budget budget;
    ProtobufCAllocator allocator{&BudgetAlloc, &BudgetFree, &budget};
    PbPayload* pb = org__eclipse__tahu__protobuf__payload__unpack(&allocator, bytes.size(),
                                                                 reinterpret_cast<const uint8_t*>(bytes.data()));
    if (!pb) {
        *why = budget.used > 0 && bytes.size() > 0 ? "the command is not a Sparkplug B payload, or holds too much"
                                                    : "the command is not a Sparkplug B payload";
        return false;
    }
    const auto release = [&](PbPayload* p) { org__eclipse__tahu__protobuf__payload__free_unpacked(p, &allocator); };
    std::unique_ptr<PbPayload, decltype(release)> held(pb, release);
    if (pb->n_metrics > kMaxCommandMetrics) {
        *why = "the command holds more than " + std::to_string(kMaxCommandMetrics) + " metrics";
        return false;
    }
    metrics->reserve(pb->n_metrics);
    for (size_t i = 0; i < pb->n_metrics; ++i) {
        const PbMetric& m = *pb->metrics[i];
        CommandMetric c;
        if (m.name) {
            const size_t length = strnlen(m.name, kMaxMetricNameBytes + 1);
            if (length > kMaxMetricNameBytes) {
                *why = "a metric name is longer than " + std::to_string(kMaxMetricNameBytes) + " bytes";
                metrics->clear();
                return false;
            }
            c.name.assign(m.name, length);
        }
        c.hasAlias = m.has_alias;
        c.alias = m.alias;
        c.type = m.has_datatype ? static_cast<DataType>(m.datatype) : DataType::Unknown;
        const bool typeWhole = c.type == DataType::Unknown || IsWholeNumberType(c.type);
        const bool typeBoolean = c.type == DataType::Unknown || c.type == DataType::Boolean;
        if (m.has_is_null && m.is_null) {
            c.value = CommandMetric::Value::None;
        } else if (m.value_case == ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__METRIC__VALUE_INT_VALUE && typeWhole) {
            c.value = CommandMetric::Value::Whole;
            c.number = m.int_value;
        } else if (m.value_case == ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__METRIC__VALUE_LONG_VALUE && typeWhole) {
            c.value = CommandMetric::Value::Whole;
            c.number = m.long_value;
        } else if (m.value_case == ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__METRIC__VALUE_BOOLEAN_VALUE && typeBoolean) {
            c.value = CommandMetric::Value::Boolean;
            c.number = m.boolean_value ? 1 : 0;
        } else {
            c.value = m.value_case == ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__METRIC__VALUE__NOT_SET
                          ? CommandMetric::Value::None
                          : CommandMetric::Value::Other;
        }
        metrics->push_back(std::move(c));
    }
    return true;
}

}  // namespace tavkon::gateway::sparkplug
