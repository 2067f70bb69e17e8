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

// Turns payloads into Sparkplug B bytes and command bytes back into plain metrics. Encode fills
// protobuf-c structs that borrow the caller's strings and packs them before returning.
// DecodeCommand checks the size, unpacks within a memory budget, has the raw bytes searched for
// bad names, and only then copies each metric out. The budget and its allocator must outlive the
// unpacked payload, since freeing it goes through them too.
bool IsWholeNumberType(DataType type)
{
    return type >= DataType::Int8 && type <= DataType::UInt64;
}

// Counts what one decode allocates and refuses past the budget, so that a
// small body that claims many metrics cannot make the decoder take much.
struct Budget {
    // Bytes now held, without the size headers. It never exceeds kMaxDecodeBytes, so the
    // subtraction in BudgetAlloc cannot wrap.
    size_t used = 0;
};

void* BudgetAlloc(void* data, size_t size)
{
    auto* budget = static_cast<Budget*>(data);
    // Compared with what is left rather than added to what is used, as a huge size could overflow
    // the sum.
    if (size > kMaxDecodeBytes - budget->used)
        return nullptr;
    // Each block remembers its size, for the free that gives it back.
    auto* block = static_cast<size_t*>(std::malloc(sizeof(size_t) + size));
    if (!block)
        return nullptr;
    // Charged only once malloc has succeeded, so that used matches what BudgetFree will give back.
    budget->used += size;
    *block = size;
    return block + 1;
}

void BudgetFree(void* data, void* pointer)
{
    if (!pointer)
        return;
    // Steps back over the header to the address malloc returned.
    size_t* block = static_cast<size_t*>(pointer) - 1;
    static_cast<Budget*>(data)->used -= *block;
    std::free(block);
}

// The wire format read just far enough to find each metric's name field as
// it is, before protobuf-c hands it over as a C string that ends at its first
// zero byte: a name "register/5\0x" must not come out as register/5. Bytes
// this cannot read are left to the decoder, which refuses them.
class Wire {
public:
    // Borrows the bytes, which must outlive the reader and the pointers Next hands out.
    Wire(const uint8_t* at, size_t size) : at_(at), end_(at + size) {}

    bool Done() const { return at_ >= end_; }

    bool Varint(uint64_t* value)
    {
        *value = 0;
        // Seven bits a byte, lowest first: AC 02 gives 44 + (2 << 7) = 300. The shift limit allows
        // ten bytes; a number still unfinished then, or cut off by the end, fails.
        for (int shift = 0; shift < 64 && at_ < end_; shift += 7) {
            const uint8_t b = *at_++;
            *value |= static_cast<uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80))
                return true;
        }
        return false;
    }

    // The next field: its number, and for a length-delimited one its bytes.
    bool Next(uint64_t* number, const uint8_t** bytes, size_t* length)
    {
        // The key holds the field number above three bits of wire type: 0A is field 1, type 2,
        // length-delimited.
        uint64_t key = 0, value = 0;
        if (!Varint(&key))
            return false;
        *number = key >> 3;
        *bytes = nullptr;
        switch (key & 7) {
        // Fields of a fixed size or a varint are only stepped over. Their bytes stay null, by
        // which callers tell them from length-delimited ones, and the length is not set.
        case 0: return Varint(&value);
        case 1: return Skip(8);
        case 5: return Skip(4);
        // The claimed length is held against what is left before the position moves, so a false
        // one cannot carry the reader past the end.
        case 2:
            if (!Varint(&value) || value > static_cast<uint64_t>(end_ - at_))
                return false;
            *bytes = at_;
            *length = static_cast<size_t>(value);
            at_ += value;
            return true;
        default: return false;
        }
    }

private:
    bool Skip(size_t n)
    {
        // Compares counts, since even forming a pointer beyond the end would be undefined.
        if (n > static_cast<size_t>(end_ - at_))
            return false;
        at_ += n;
        return true;
    }

    const uint8_t* at_;
    const uint8_t* end_;
};

// These field numbers must match the schema behind the generated header; with others the search
// would pass over the names without a word.
constexpr uint64_t kPayloadMetrics = 2;
constexpr uint64_t kMetricName = 1;

// Whole texts in the binary: built in place, a 32-bit build stores them as
// immediates, whose word fragments the package checker reads as misspelt.
constexpr char kNameTooLong[] = "a metric name is longer than 128 bytes";
static_assert(kMaxMetricNameBytes == 128, "kNameTooLong names the bound");
constexpr char kNameWithZeroByte[] = "a metric name holds a zero byte";

// A metric name as the body holds it that is longer than the bound or holds
// a zero byte: its reason, or null.
const char* NameRefusal(const std::string& body)
{
    Wire payload(reinterpret_cast<const uint8_t*>(body.data()), body.size());
    uint64_t number = 0;
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    // Both loops write the same number variable, which works because each tests it right after its
    // own Next.
    while (!payload.Done() && payload.Next(&number, &bytes, &length)) {
        if (number != kPayloadMetrics || !bytes)
            continue;
        Wire metric(bytes, length);
        const uint8_t* name = nullptr;
        size_t nameLength = 0;
        // A metric can hold the name field more than once in the raw bytes, so the search goes on
        // after a good one.
        while (!metric.Done() && metric.Next(&number, &name, &nameLength)) {
            if (number != kMetricName || !name)
                continue;
            // Exactly 128 bytes pass, 129 do not.
            if (nameLength > kMaxMetricNameBytes)
                return kNameTooLong;
            if (std::memchr(name, 0, nameLength))
                return kNameWithZeroByte;
        }
    }
    return nullptr;
}

}  // namespace

std::string Encode(const Payload& payload)
{
    // Sized once and never grown: the pointers into the first vector must hold until the pack
    // below.
    std::vector<PbMetric> metrics(payload.metrics.size());
    std::vector<PbMetric*> pointers(payload.metrics.size());
    for (size_t i = 0; i < payload.metrics.size(); ++i) {
        const Metric& from = payload.metrics[i];
        PbMetric& to = metrics[i];
        org__eclipse__tahu__protobuf__payload__metric__init(&to);
        pointers[i] = &to;
        // An empty name leaves the field out, as data sent by alias alone needs. The cast drops
        // const only to fit the C struct; packing does not write to the text.
        if (!from.name.empty())
            to.name = const_cast<char*>(from.name.c_str());
        to.has_alias = from.hasAlias;
        to.alias = from.alias;
        to.has_timestamp = from.timestampMs >= 0;
        to.timestamp = from.timestampMs >= 0 ? static_cast<uint64_t>(from.timestampMs) : 0;
        to.has_datatype = from.type != DataType::Unknown;
        to.datatype = static_cast<uint32_t>(from.type);
        // A null metric still carries its name, alias and datatype, only no value.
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
            // Keeps the low 32 bits, so a -1 held as 64 one bits goes out as FFFFFFFF.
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
        default: break;  // no value the gateway publishes
        }
    }
    PbPayload pb;
    org__eclipse__tahu__protobuf__payload__init(&pb);
    pb.has_timestamp = true;
    pb.timestamp = static_cast<uint64_t>(payload.timestampMs);
    // Off for a death certificate, whose seq number is then not packed.
    pb.has_seq = payload.hasSeq;
    pb.seq = payload.seq;
    pb.n_metrics = pointers.size();
    pb.metrics = pointers.data();
    // The pack function writes without knowing the buffer's size, so the string must have the
    // exact packed size first.
    std::string bytes(org__eclipse__tahu__protobuf__payload__get_packed_size(&pb), '\0');
    org__eclipse__tahu__protobuf__payload__pack(&pb, reinterpret_cast<uint8_t*>(&bytes[0]));
    return bytes;
}

bool DecodeCommand(const std::string& bytes, std::vector<CommandMetric>* metrics, std::string* why)
{
    // Cleared at the start, and again on a refusal midway, so a false return leaves no metrics
    // behind.
    metrics->clear();
    if (bytes.size() > kMaxCommandBytes) {
        *why = "the command is larger than " + std::to_string(kMaxCommandBytes) + " bytes";
        return false;
    }
    // Declared before the holder of the payload and so destroyed after it, when the last block has
    // been given back.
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
    // Runs on the raw bytes, because in the unpacked strings a zero byte inside a name looks like
    // its end.
    if (const char* refusal = NameRefusal(bytes)) {
        why->assign(refusal);
        return false;
    }
    if (pb->n_metrics > kMaxCommandMetrics) {
        *why = "the command holds more than " + std::to_string(kMaxCommandMetrics) + " metrics";
        return false;
    }
    metrics->reserve(pb->n_metrics);
    for (size_t i = 0; i < pb->n_metrics; ++i) {
        const PbMetric& m = *pb->metrics[i];
        CommandMetric c;
        if (m.name) {
            // Looks at no more than 129 bytes, enough to tell a name that is too long from one of
            // exactly 128.
            const size_t length = strnlen(m.name, kMaxMetricNameBytes + 1);
            if (length > kMaxMetricNameBytes) {
                why->assign(kNameTooLong);
                metrics->clear();
                return false;
            }
            c.name.assign(m.name, length);
        }
        c.hasAlias = m.has_alias;
        c.alias = m.alias;
        // A command may leave the datatype out; Unknown then fits a whole number and a boolean
        // alike, and the value field decides.
        c.type = m.has_datatype ? static_cast<DataType>(m.datatype) : DataType::Unknown;
        const bool typeWhole = c.type == DataType::Unknown || IsWholeNumberType(c.type);
        const bool typeBoolean = c.type == DataType::Unknown || c.type == DataType::Boolean;
        // Tested first, so a metric marked null counts as having no value even if it also carries
        // one.
        if (m.has_is_null && m.is_null) {
            c.value = CommandMetric::Value::None;
        } else if (m.value_case == ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__METRIC__VALUE_INT_VALUE && typeWhole) {
            c.value = CommandMetric::Value::Whole;
            // Taken as it stands, without extending the sign of a narrower signed type; the
            // declared type is kept beside it.
            c.number = m.int_value;
        } else if (m.value_case == ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__METRIC__VALUE_LONG_VALUE && typeWhole) {
            c.value = CommandMetric::Value::Whole;
            c.number = m.long_value;
        } else if (m.value_case == ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__METRIC__VALUE_BOOLEAN_VALUE && typeBoolean) {
            c.value = CommandMetric::Value::Boolean;
            c.number = m.boolean_value ? 1 : 0;
        } else {
            // Keeps a missing value apart from an unfit one: a string, or an integer declared
            // Boolean, becomes Other.
            c.value = m.value_case == ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__METRIC__VALUE__NOT_SET
                ? CommandMetric::Value::None
                : CommandMetric::Value::Other;
        }
        metrics->push_back(std::move(c));
    }
    return true;
}

}  // namespace tavkon::gateway::sparkplug
