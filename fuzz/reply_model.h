// A reference model of the reply path, written from the wire formats and not
// from the library's code: for the request at the head of the queue and the
// bytes that came back, which result code the exchange gives, whether it is
// accepted, and which registers the reply sets to which values. The exchange
// fuzzer compares every DataCom call with it.
#ifndef TAVKON_FUZZ_REPLY_MODEL_H
#define TAVKON_FUZZ_REPLY_MODEL_H

#include <array>
#include <cstdint>

namespace tavkon::fuzz::model {

// What the model reads of the head frame and of the settings record.
struct Request {
    int32_t id = 0;
    int32_t direction = 0;  // 0 read, 1 write, anything else neither
    int32_t kind = 0;
    int32_t aux1 = 0;
    int32_t expectedReplyLength = 0;
    bool matchingTag = true;
};

struct Settings {
    int32_t framesAnswered = 0;  // before this reply is counted
    bool multiStation = false;
};

struct Store {
    int32_t reg;
    uint16_t value;
};

struct Outcome {
    int32_t code = 0;  // the code of this reply, before any retry holds it back
    bool accepted = false;
    int32_t storeCount = 0;
    std::array<Store, 20> stores{};
};

// The digit a reply character stands for: "0" to "9" and ":" to "?" are 0 to
// 15, "A" to "F" 10 to 15, a lower-case "a" 42; the value goes in by its low
// 4 bits. Characters below "0", "@" and bytes from 0x80 up count as 0.
inline int32_t Digit(uint8_t c)
{
    int32_t value = 0;
    if (c >= 0x30 && c <= 0x3F)
        value = c - 0x30;
    else if (c >= 0x41 && c <= 0x7F)
        value = c - 0x37;
    return value & 0xF;
}

inline uint16_t Value(const char* reply, int32_t at, int32_t digits)
{
    uint32_t value = 0;
    for (int32_t i = 0; i < digits; ++i)
        value = value << 4 | static_cast<uint32_t>(Digit(static_cast<uint8_t>(reply[at + i])));
    return static_cast<uint16_t>(value);
}

// The values a block reply of `kind` carries, from offset 1 on, most
// significant digit first: "v" register 0 and "t" register 2 in two digits,
// "s" register 4 and "a" register 6 in four, "x" registers 10 to 29 in four
// each but 18, 19 and 29 in two. "x" (kind 0) and "b" carry data nobody takes.
inline void AddBlockValues(Outcome& out, int32_t kind, const char* reply, int32_t size)
{
    auto put = [&out](int32_t reg, uint16_t value) { out.stores[out.storeCount++] = {reg, value}; };
    switch (kind) {
    case 6:
        if (size > 3)
            put(0, Value(reply, 1, 2));
        break;
    case 5:
        if (size > 3)
            put(2, Value(reply, 1, 2));
        break;
    case 4:
        if (size > 4)
            put(4, Value(reply, 1, 4));
        break;
    case 3:
        if (size > 4)
            put(6, Value(reply, 1, 4));
        break;
    case 1:
        if (size > 74) {
            int32_t at = 1;
            for (int32_t reg = 10; reg <= 29; ++reg) {
                const int32_t digits = (reg == 18 || reg == 19 || reg == 29) ? 2 : 4;
                put(reg, Value(reply, at, digits));
                at += digits;
            }
        }
        break;
    default: break;
    }
}

// The accepted code: 1, or on the foreign-tag path 100 when the values are
// not taken or the request's first frame was answered already.
inline Outcome Accepted(const Request& request, const Settings& settings, bool takesValues, const char* reply,
                        int32_t size)
{
    Outcome out;
    out.accepted = true;
    if (request.matchingTag) {
        out.code = 1;
    } else if (request.aux1 != -1) {
        out.code = 100;
        return out;
    } else {
        out.code = settings.framesAnswered == 1 ? 100 : 1;
    }
    if (takesValues && !settings.multiStation)
        AddBlockValues(out, request.kind, reply, size);
    return out;
}

// `reply` holds `size` bytes; `received` is what the host says came.
inline Outcome Judge(const Request& request, const Settings& settings, const char* reply, int32_t size,
                     int32_t received)
{
    const int32_t n = (request.id >= 0 && request.id <= 11) ? request.id + 1 : 1;
    const int32_t path = request.matchingTag ? 0 : 100;
    const int32_t awaited = request.expectedReplyLength;
    Outcome failed;
    if (received == 0) {
        // Silence settles a request that awaits nothing and says it is a
        // write; it answers every other request with "no reply".
        if (awaited == 0 && request.direction == 1)
            return Accepted(request, settings, false, reply, size);
        failed.code = path + 40 + n;
        return failed;
    }
    if (awaited != -1 && received != awaited) {
        failed.code = path + 70 + n;
        return failed;
    }
    failed.code = path + 10 + n;
    if (received < 1 || received > size)
        return failed;
    if (reply[received - 1] != '\r')
        return failed;
    if (reply[0] != 'A')
        return failed;
    if (request.direction != 0 && request.direction != 1)
        return failed;
    // A write's acknowledgement carries no values, whatever bytes it holds.
    return Accepted(request, settings, request.direction == 0, reply, size);
}

}  // namespace tavkon::fuzz::model

#endif
