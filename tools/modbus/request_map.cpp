/*
 * Turns a request's bytes into a plan to read, write, identify or refuse, and builds the exception
 * and identification replies. MapRequest runs the checks of Fill and leaves either a full plan or
 * only an exception; AnswerRead then takes a read's values from a station's book, as long as
 * ServedUntilNs lets them be served. Nothing is stored between calls.
 */
#include "modbus/request_map.h"

#include "engine/protocol_facts.h"

#include <algorithm>
#include <cstdint>

namespace tavkon::modbus {

namespace {

// Modbus sends words high byte first: 01 2C is 300.
int Word(const uint8_t* at)
{
    return at[0] << 8 | at[1];
}

bool InImage(int first, int count)
{
    return first >= 0 && count >= 1 && first + count <= tools::kImageRegisters;
}

}  // namespace

// The length is tested first, so the header is not read beyond what came. The length field counts
// the bytes after itself: a read request of 12 bytes carries 6.
bool WellFormed(const uint8_t* request, int length)
{
    return length >= kMbapLength + 1 && Word(request + 2) == 0 && Word(request + 4) == length - 6;
}

namespace {

// The plan of `request` into `p`; the exception that refuses it, if any.
Exception Fill(const uint8_t* request, int length, const ServeRules& rules, Plan& p)
{
    if (!WellFormed(request, length))
        return kIllegalDataValue;
    // Looked up before the function, so a unit without a station is refused the same way for any
    // function.
    const int station = rules.stationOfUnit[request[6]];
    if (station < 0)
        return kGatewayPathUnavailable;
    const uint8_t function = request[kMbapLength];
    const uint8_t* data = request + kMbapLength + 1;
    const int dataLength = length - kMbapLength - 1;
    p.stationIndex = station;
    switch (function) {
    case kReadHoldingRegisters:
    case kReadInputRegisters:
        if (dataLength != 4)
            return kIllegalDataValue;
        p.first = Word(data);
        p.count = Word(data + 2);
        // The count is judged before the address: a count of 0 is a wrong value, while registers
        // 90 to 109 are a wrong address.
        if (p.count < 1 || p.count > kMaxReadCount)
            return kIllegalDataValue;
        if (!InImage(p.first, p.count))
            return kIllegalDataAddress;
        p.action = Action::Read;
        p.inputRegisters = function == kReadInputRegisters;
        return kNoException;
    case kWriteSingleRegister:
        if (dataLength != 4)
            return kIllegalDataValue;
        p.first = Word(data);
        p.count = 1;
        if (!InImage(p.first, 1) || !tools::Writable(p.first, rules.binary, rules.multiStation))
            return kIllegalDataAddress;
        p.values[0] = static_cast<uint16_t>(Word(data + 2));
        p.action = Action::Write;
        return kNoException;
    case kWriteMultipleRegisters: {
        if (dataLength < 5)
            return kIllegalDataValue;
        p.first = Word(data);
        p.count = Word(data + 2);
        // Two registers need a byte count of 4 and 9 bytes of data: address, count and byte count
        // take 5, the values 4.
        if (p.count < 1 || p.count > kMaxWriteCount || data[4] != 2 * p.count || dataLength != 5 + 2 * p.count)
            return kIllegalDataValue;
        if (!InImage(p.first, p.count))
            return kIllegalDataAddress;
        int refused = 0;
        for (int i = 0; i < p.count; ++i)
            refused += !tools::Writable(p.first + i, rules.binary, rules.multiStation);
        // None writable: the address is wrong; some: the request as a whole
        // is, and nothing of it is written.
        if (refused == p.count)
            return kIllegalDataAddress;
        if (refused > 0)
            return kIllegalDataValue;
        for (int i = 0; i < p.count; ++i)
            p.values[i] = static_cast<uint16_t>(Word(data + 5 + 2 * i));
        p.action = Action::Write;
        return kNoException;
    }
    case kEncapsulatedInterface:
        // Of the interfaces 2B carries, only the device identification.
        if (dataLength < 1 || data[0] != kReadDeviceIdentification)
            return kIllegalFunction;
        if (dataLength != 3 || data[1] < 1 || data[1] > 4)
            return kIllegalDataValue;
        p.idCode = data[1];
        p.first = data[2];
        if (p.idCode == 4) {
            if (p.first >= kIdentityObjects)
                return kIllegalDataAddress;
            p.count = 1;
        } else {
            // A stream from an object there is not starts at the first
            // (Modbus application protocol 1.1b3, 6.21). The regular and
            // extended streams hold the basic objects only: there are no others.
            if (p.first >= kIdentityObjects)
                p.first = 0;
            // From object 1 on, two of the three are left.
            p.count = kIdentityObjects - p.first;
        }
        p.action = Action::Identify;
        return kNoException;
    default:
        // Coils and discrete inputs among them: the controllers have none.
        return kIllegalFunction;
    }
}

}  // namespace

// Clears the plan first of what an earlier request left, and again on a refusal, since Fill may
// have set the station, address or count by then. The values are not cleared: only the first
// `count` of a write plan mean anything.
void MapRequest(const uint8_t* request, int length, const ServeRules& rules, Plan& plan)
{
    const auto blank = [&plan] {
        plan.action = Action::Refuse;
        plan.exception = kNoException;
        plan.stationIndex = -1;
        plan.first = plan.count = plan.idCode = 0;
        plan.inputRegisters = false;
    };
    blank();
    const Exception e = Fill(request, length, rules, plan);
    if (e != kNoException) {
        blank();
        plan.exception = e;
    }
}

Plan MapRequest(const uint8_t* request, int length, const ServeRules& rules)
{
    Plan p;
    MapRequest(request, length, rules, p);
    return p;
}

// The request must reach at least to its function byte. Refusing function 03 with 02 ends the
// reply in 83 02; the length 3 counts unit, function and code. The bytes are gathered in `r`
// first, so both pointers may name the same buffer.
void ExceptionReply(const uint8_t* request, Exception e, uint8_t* reply)
{
    const uint8_t function = request[kMbapLength];
    const uint8_t r[kExceptionReplyLength] = {
        request[0], request[1], 0, 0, 0, 3, request[6], static_cast<uint8_t>(function | 0x80), e};
    for (int i = 0; i < kExceptionReplyLength; ++i)
        reply[i] = r[i];
}

// The header is copied from the request and its length filled in at the end. Fourteen bytes come
// before the objects, so one value of six letters makes 22 bytes with a length field of 16, and
// three values of 64 make 212. A longer version is cut at 64.
int IdentityReply(const uint8_t* request, const Plan& plan, const char* version, uint8_t* reply)
{
    const char* const objects[kIdentityObjects] = {"Tavkon", "tavkon-modbus", version};
    constexpr int kMostValue = 64;  // of a value, so that three fit in any reply
    int at = 0;
    for (int i = 0; i < kMbapLength; ++i)
        reply[at++] = request[i];
    reply[at++] = kEncapsulatedInterface;
    reply[at++] = kReadDeviceIdentification;
    reply[at++] = static_cast<uint8_t>(plan.idCode);
    reply[at++] = 0x81;  // basic identification, stream and individual access
    reply[at++] = 0;     // no more follows
    reply[at++] = 0;     // next object: none
    reply[at++] = static_cast<uint8_t>(plan.count);
    for (int id = plan.first; id < plan.first + plan.count && id < kIdentityObjects; ++id) {
        int length = 0;
        while (objects[id][length] != '\0' && length < kMostValue)
            ++length;
        reply[at++] = static_cast<uint8_t>(id);
        reply[at++] = static_cast<uint8_t>(length);
        for (int i = 0; i < length; ++i)
            reply[at++] = static_cast<uint8_t>(objects[id][i]);
    }
    reply[4] = static_cast<uint8_t>((at - 6) >> 8);
    reply[5] = static_cast<uint8_t>(at - 6);
    return at;
}

// The last moment a value may be served; INT64_MIN means never. Read at 100 s with a maximum age
// of 10 s and 30 s of serving stale, it is served until 130 s, Fresh or not; without the 30 s,
// until 110 s while Fresh and not at all once stale. A maximum age of 0 sets a Fresh value no
// limit.
int64_t ServedUntilNs(const tools::RegisterEntry& entry, int64_t maxAgeNs, int64_t serveStaleNs)
{
    int64_t until = INT64_MIN;
    if (entry.state == tools::RegisterState::Fresh)
        until = maxAgeNs > 0 ? entry.readNs + maxAgeNs : INT64_MAX;
    if (entry.state != tools::RegisterState::NeverRead && serveStaleNs > 0)
        until = std::max(until, entry.readNs + serveStaleNs);
    return until;
}

// One register that cannot be served refuses the whole read. Values before it are already written
// by then, so `values` counts only on kNoException.
Exception AnswerRead(const Plan& plan, const tools::RegisterBook& book, int64_t nowNs, int64_t serveStaleNs,
                     uint16_t* values, int64_t maxAgeNs)
{
    if (plan.action != Action::Read || !InImage(plan.first, plan.count))
        return kIllegalDataAddress;
    for (int i = 0; i < plan.count; ++i) {
        const tools::RegisterEntry& e = book.at(plan.first + i);
        if (nowNs > ServedUntilNs(e, maxAgeNs, serveStaleNs))
            return kGatewayTargetFailed;
        values[i] = e.value;
    }
    return kNoException;
}

}  // namespace tavkon::modbus
