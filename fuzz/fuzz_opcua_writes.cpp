// One input is an OPC UA Write of one value as tavkon-opcua takes it from
// the stack: the NodeId's namespace and string, the value's type and
// integer. The mapping must never crash, make a write only of a register
// whose NodeId is exactly the one tavkon-opcua gives it, of a polled
// station, that the engine's gate lets out, with the client's integer as
// it came; and refuse everything else with the status its reason calls for.
//
// Input: a mode byte (bit 0 binary, bit 1 several stations), the
// namespace index byte (2 is urn:tavkon's), a byte whose bit 0 says the
// NodeId is a string one, the value's kind, a sign byte (bit 0), eight
// bytes of its magnitude (low first), then the NodeId's string.
#include "fuzz_input.h"

#include "engine/protocol_facts.h"
#include "opcua/node_names.h"
#include "opcua/write_request.h"

#include <string>

namespace tavkon::fuzz {
namespace {

using opcua::ValueKind;
using opcua::WriteStatus;

constexpr uint16_t kOurs = 2;
constexpr ValueKind kKinds[] = {ValueKind::Empty,  ValueKind::Array, ValueKind::Boolean, ValueKind::SByte,
                                ValueKind::Byte,   ValueKind::Int16, ValueKind::UInt16,  ValueKind::Int32,
                                ValueKind::UInt32, ValueKind::Int64, ValueKind::UInt64,  ValueKind::Other};

bool IsInteger(ValueKind k)
{
    return k != ValueKind::Empty && k != ValueKind::Array && k != ValueKind::Boolean && k != ValueKind::Other;
}

}  // namespace
}  // namespace tavkon::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tavkon;
    using namespace tavkon::fuzz;
    FuzzInput in(data, size);
    const uint8_t mode = in.Byte();
    tools::WriteGate gate;
    gate.stations = {1, 3};
    gate.binary = (mode & 1) != 0;
    gate.multiStation = (mode & 2) != 0;
    const uint16_t ns = in.Byte();
    const bool isString = (in.Byte() & 1) != 0;
    opcua::ClientValue value;
    value.kind = kKinds[in.Byte() % (sizeof kKinds / sizeof kKinds[0])];
    value.negative = (in.Byte() & 1) != 0;
    for (int i = 0; i < 8; ++i)
        value.magnitude |= static_cast<uint64_t>(in.Byte()) << (8 * i);
    const std::string id(reinterpret_cast<const char*>(data) + std::min(size, size_t(13)), size > 13 ? size - 13 : 0);

    const opcua::WriteRequest r = opcua::ToWriteRequest(ns, kOurs, isString, id.data(), id.size(), value, gate);
    const bool named = ns == kOurs && isString && r.order.station >= 0 && r.order.reg >= 0 &&
        opcua::RegisterNode(r.order.station, r.order.reg) == id;
    switch (r.status) {
    case WriteStatus::Good:
        Require(named, "a write only to a register's own NodeId");
        Require(gate.Polled(r.order.station), "a write only to a polled station");
        Require(tools::Writable(r.order.reg, gate.binary, gate.multiStation), "a write only the gate lets out");
        Require(IsInteger(value.kind) && !value.negative && value.magnitude <= 65535 &&
                    static_cast<uint64_t>(r.order.value) == value.magnitude,
                "the client's integer, as it came");
        Require(r.reason.empty(), "no reason for a write that goes out");
        break;
    case WriteStatus::BadNodeIdUnknown:
        Require(!named || !gate.Polled(r.order.station), "unknown only for no register of a polled station");
        break;
    case WriteStatus::BadNotWritable:
        Require(named && gate.Polled(r.order.station) && !tools::Writable(r.order.reg, gate.binary, gate.multiStation),
                "not writable only for a register the gate keeps back");
        break;
    case WriteStatus::BadOutOfRange:
        Require(named && IsInteger(value.kind) && (value.negative || value.magnitude > 65535),
                "out of range only for an integer outside 0 to 65535");
        break;
    case WriteStatus::BadTypeMismatch:
        Require(named && !IsInteger(value.kind), "a type mismatch only for what is no integer");
        break;
    default: Require(false, "a write is answered at once only with a refusal of its own");
    }
    if (r.status != WriteStatus::Good)
        Require(!r.reason.empty(), "every refusal says why");
    return 0;
}
