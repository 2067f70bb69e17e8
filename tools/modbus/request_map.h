// What a Modbus request, as the server framed it, asks of the line: a read
// answered from a station's register book, a write for the driver, or an
// exception. No I/O here, so that any request can be tried on it.
#ifndef TAVKON_TOOLS_MODBUS_REQUEST_MAP_H
#define TAVKON_TOOLS_MODBUS_REQUEST_MAP_H

#include "engine/register_book.h"

#include <array>
#include <cstdint>

namespace tavkon::modbus {

enum Function : uint8_t {
    kReadCoils = 0x01,
    kReadDiscreteInputs = 0x02,
    kReadHoldingRegisters = 0x03,
    kReadInputRegisters = 0x04,
    kWriteSingleCoil = 0x05,
    kWriteSingleRegister = 0x06,
    kWriteMultipleCoils = 0x0F,
    kWriteMultipleRegisters = 0x10,
    kEncapsulatedInterface = 0x2B,
};
// The MEI type of function 2B that is served: read device identification.
constexpr uint8_t kReadDeviceIdentification = 0x0E;
// Its objects, the basic ones: 0 the vendor, 1 the product, 2 the version.
constexpr int kIdentityObjects = 3;

enum Exception : uint8_t {
    kNoException = 0x00,
    kIllegalFunction = 0x01,
    kIllegalDataAddress = 0x02,
    kIllegalDataValue = 0x03,
    kServerDeviceFailure = 0x04,
    kGatewayPathUnavailable = 0x0A,
    kGatewayTargetFailed = 0x0B,
};
constexpr int kExceptionCodes = 0x0C;  // counted by code, 0 to 0x0B

constexpr int kMbapLength = 7;  // transaction, protocol, length, unit
// The most the MBAP length field may count: the unit and a PDU of 253 bytes.
constexpr int kMaxMbapCount = 254;
constexpr int kMaxReadCount = 125;
constexpr int kMaxWriteCount = 123;

struct ServeRules {
    // For each unit id the index of its station in the stations polled, -1
    // for a unit that reaches none.
    std::array<int16_t, 256> stationOfUnit;
    bool binary = false;
    bool multiStation = false;

    ServeRules() { stationOfUnit.fill(-1); }
};

enum class Action { Read, Write, Identify, Refuse };

struct Plan {
    Action action = Action::Refuse;
    Exception exception = kNoException;  // Refuse
    int stationIndex = -1;
    int first = 0;                         // the first register; Identify: the first object
    int count = 0;                         // of registers; Identify: of objects
    int idCode = 0;                        // Identify: the read device id code, 1 to 3 a stream, 4 one object
    bool inputRegisters = false;           // a read by function 04
    uint16_t values[kMaxWriteCount] = {};  // Write: count of them
};

// A request is whole when the server hands it over, framed by its MBAP
// length, but what it claims may still be anything: false for one no
// Modbus TCP client sends (a protocol other than 0, or a length field that
// disagrees with the bytes), which ends the client's connection rather
// than being answered.
bool WellFormed(const uint8_t* request, int length);

// The plan for a well-formed request of `length` bytes, MBAP header first.
Plan MapRequest(const uint8_t* request, int length, const ServeRules& rules);
// The same into `plan`, which may hold an earlier request's: every field is
// set anew but the values past a write's count, which no plan reads, so
// that a plan used for request after request is never cleared whole.
void MapRequest(const uint8_t* request, int length, const ServeRules& rules, Plan& plan);

// The exception response to a well-formed `request`, into `reply`: its
// transaction and unit, and its function byte with the top bit set. A
// function of 0x80 or more has that bit already and cannot carry it again:
// its exception answers with the request's own function byte.
constexpr int kExceptionReplyLength = kMbapLength + 2;
void ExceptionReply(const uint8_t* request, Exception e, uint8_t* reply);

// The normal response to a well-formed read device identification
// `request` of `plan`, into `reply` (room for 260 bytes, a whole ADU):
// vendor "Tavkon", product "tavkon-modbus" and `version` (its first 64
// characters), basic conformity with stream and individual access. Its length.
int IdentityReply(const uint8_t* request, const Plan& plan, const char* version, uint8_t* reply);

// Until when the value of `entry` is served (INT64_MIN: not at all): a
// fresh value until it is older than `maxAgeNs` (0: no age), then, or once
// stale, until it is older than `serveStaleNs` (0: never served stale).
int64_t ServedUntilNs(const tools::RegisterEntry& entry, int64_t maxAgeNs, int64_t serveStaleNs);

// A read plan answered from `book`: kNoException with plan.count values in
// `values`, or kGatewayTargetFailed when one of them was never read, or is
// stale (or fresh but read longer than `maxAgeNs` ago; 0: no age) for longer
// than `serveStaleNs` (0: not at all), at `nowNs`.
Exception AnswerRead(const Plan& plan, const tools::RegisterBook& book, int64_t nowNs, int64_t serveStaleNs,
                     uint16_t* values, int64_t maxAgeNs = 0);

}  // namespace tavkon::modbus

#endif
