// Between an OPC UA Write and the engine's write desk: a register's NodeId
// and the value a client sent made into a write of one register (or the
// status it is answered with at once), and a write's outcome made into the
// status the client gets. Free of the stack, so that the fuzz target takes
// exactly this code.
#ifndef TAVKON_TOOLS_OPCUA_WRITE_REQUEST_H
#define TAVKON_TOOLS_OPCUA_WRITE_REQUEST_H

#include "engine/write_desk.h"
#include "engine/write_gate.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavkon::opcua {

// The answers of a write, each one OPC UA status code (server.cpp maps them).
enum class WriteStatus {
    Good,
    BadNodeIdUnknown,
    BadNotWritable,
    BadOutOfRange,
    BadTypeMismatch,
    BadTimeout,
    BadNoCommunication,
    BadResourceUnavailable,
};
const char* WriteStatusName(WriteStatus status);

// What a client sent: the built-in type of a scalar, and its value when it is an integer.
enum class ValueKind { Empty, Array, Boolean, SByte, Byte, Int16, UInt16, Int32, UInt32, Int64, UInt64, Other };
struct ClientValue {
    ValueKind kind = ValueKind::Empty;
    bool negative = false;   // a signed integer below 0
    uint64_t magnitude = 0;  // the integer's absolute value
};

struct WriteRequest {
    WriteStatus status = WriteStatus::BadNodeIdUnknown;  // Good: `order` is to go to the desk
    tools::WriteOrder order;                             // station, register and value; the tag is the caller's
    std::string reason;                                  // why it was refused, for the log
};

// `namespaceIndex` and `identifier` are the NodeId's (a string one;
// `isString` false for any other kind), `ours` the index of urn:tavkon.
// Any integer type whose value is 0 to 65535 is taken; a value outside
// that is BadOutOfRange, anything else BadTypeMismatch. The register must
// pass the engine's gate (`gate`) or the answer is BadNotWritable.
WriteRequest ToWriteRequest(uint16_t namespaceIndex, uint16_t ours, bool isString, const char* identifier,
                            size_t length, const ClientValue& value, const tools::WriteGate& gate);

// The client's answer for a write the desk finished: acknowledged is Good;
// given up with the line down, lost or the station not answering is
// BadNoCommunication, any other give-up (no acknowledgement in the driver's
// retries) BadTimeout; refused by the gate BadNotWritable, for the number
// of writes open BadResourceUnavailable.
WriteStatus StatusOfOutcome(const tools::WriteOutcome& outcome);

}  // namespace tavkon::opcua

#endif
