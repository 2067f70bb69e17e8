/*
 * Checks a client's write before it is queued and translates the finished write's outcome into a
 * status. ToWriteRequest tests the node, then the gate, then the type and range, and the first
 * failure decides the answer. StatusOfOutcome handles the later stage, partly by the wording of
 * the outcome's reason.
 */
#include "opcua/write_request.h"

#include "engine/host.h"
#include "opcua/node_names.h"

namespace tavkon::opcua {

const char* WriteStatusName(WriteStatus status)
{
    switch (status) {
    case WriteStatus::Good: return "Good";
    case WriteStatus::BadNodeIdUnknown: return "BadNodeIdUnknown";
    case WriteStatus::BadNotWritable: return "BadNotWritable";
    case WriteStatus::BadOutOfRange: return "BadOutOfRange";
    case WriteStatus::BadTypeMismatch: return "BadTypeMismatch";
    case WriteStatus::BadTimeout: return "BadTimeout";
    case WriteStatus::BadNoCommunication: return "BadNoCommunication";
    case WriteStatus::BadResourceUnavailable: return "BadResourceUnavailable";
    }
    return "Bad";
}

WriteRequest ToWriteRequest(uint16_t namespaceIndex, uint16_t ours, bool isString, const char* identifier,
                            size_t length, const ClientValue& value, const tools::WriteGate& gate)
{
    WriteRequest r;
    int station = -1;
    int reg = -1;
    // The status is still the default BadNodeIdUnknown, so only the reason is set.
    if (namespaceIndex != ours || !isString || !ParseRegisterNode(identifier, length, &station, &reg)) {
        r.reason = "no register has this NodeId";
        return r;
    }
    r.order.station = station;
    r.order.reg = reg;
    // Refused by the gate before the value is looked at: a read-only
    // register is not writable whatever the client sent.
    r.reason = gate.Refusal(station, reg);
    if (!r.reason.empty()) {
        // A refusal for a station that is not polled is reported as an unknown node, not as a
        // register that cannot be written.
        r.status = gate.Polled(station) ? WriteStatus::BadNotWritable : WriteStatus::BadNodeIdUnknown;
        return r;
    }
    switch (value.kind) {
    case ValueKind::SByte:
    case ValueKind::Byte:
    case ValueKind::Int16:
    case ValueKind::UInt16:
    case ValueKind::Int32:
    case ValueKind::UInt32:
    case ValueKind::Int64:
    case ValueKind::UInt64: break;
    default:
        r.status = WriteStatus::BadTypeMismatch;
        r.reason = "a register takes an integer (UInt16)";
        return r;
    }
    // The sign needs its own test because the magnitude is absolute: -1 arrives as magnitude 1 and
    // would otherwise be written as 1. 65535 passes, 65536 does not.
    if (value.negative || value.magnitude > 65535) {
        r.status = WriteStatus::BadOutOfRange;
        r.reason = "a register takes 0 to 65535";
        return r;
    }
    r.order.value = static_cast<int>(value.magnitude);
    r.status = WriteStatus::Good;
    r.reason.clear();
    return r;
}

WriteStatus StatusOfOutcome(const tools::WriteOutcome& outcome)
{
    switch (outcome.end) {
    case tools::WriteEnd::Acknowledged: return WriteStatus::Good;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It depends on the desk's wording: if that text changes, a full desk is reported as
    // BadNotWritable.
    case tools::WriteEnd::Refused:
        // The gate was asked before the write came here; what the desk still
        // refuses is its bound of open writes.
        return outcome.reason.rfind("too many writes", 0) == 0 ? WriteStatus::BadResourceUnavailable
                                                               : WriteStatus::BadNotWritable;
    case tools::WriteEnd::GivenUp:
        // These reasons are also matched by text; a give-up whose reason matches none of them
        // becomes BadTimeout.
        if (outcome.reason == tools::kLineDownReason || outcome.reason == tools::kLineLostReason ||
            outcome.reason == tools::kStationSilentReason ||
            outcome.reason.find("does not answer") != std::string::npos)
            return WriteStatus::BadNoCommunication;
        return WriteStatus::BadTimeout;
    case tools::WriteEnd::Superseded: return WriteStatus::BadTimeout;  // not asked for: every write here queues
    }
    return WriteStatus::BadTimeout;
}

}  // namespace tavkon::opcua
