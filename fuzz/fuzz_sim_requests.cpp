// One input is what a host sends to tavkon-sim, in chunks and over time: the
// simulator's request parser must never crash, answer at most once per
// request, and answer only with whole, well-formed replies ("A", hex data
// with its check digits, CR in the ASCII variant; 8 bytes from "A" to CR in
// the binary one). Each chunk's replies must be, byte for byte, what a
// reference of the controller gives for the requests the chunk completed:
// the answer to each request, in order, with the reference's register
// values; at the end every station's registers are the reference's.
//
// Input: a mode byte (bit 0 binary, bit 1 live model, bits 2-3 how many
// stations), then chunks: a length byte, a time step byte and the bytes.
#include "sim_reference.h"

#include "simulator/protocol.h"
#include "simulator/simulator.h"

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void Require(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Checks the replies in `out` one by one; returns how many there were.
int CheckReplies(const QByteArray& out, bool binary)
{
    int replies = 0;
    int at = 0;
    while (at < out.size()) {
        ++replies;
        if (binary) {
            Require(at + 8 <= out.size(), "a binary reply is 8 bytes");
            Require(out[at] == 'A' && out[at + 7] == '\r', "a binary reply runs from A to CR");
            at += 8;
            continue;
        }
        const int cr = out.indexOf('\r', at);
        Require(cr > at && out[at] == 'A', "an ASCII reply starts with A and ends with CR");
        const int digits = cr - at - 1;
        if (digits > 0) {
            Require(digits >= 4 && digits % 2 == 0, "data in pairs of hex digits, then two check digits");
            unsigned sum = 0;
            for (int i = at + 1; i < cr; ++i)
                Require(HexDigit(out[i]) >= 0, "only upper-case hex digits between A and CR");
            for (int i = at + 1; i < cr - 2; ++i)
                sum += static_cast<uint8_t>(out[i]);
            const unsigned check = static_cast<unsigned>(HexDigit(out[cr - 2]) * 16 + HexDigit(out[cr - 1]));
            Require(check == (sum & 0xFF), "the check digits are the data's byte sum");
        }
        at = cr + 1;
    }
    return replies;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    tavkon::sim::SimSettings settings;
    const bool binary = data[0] & 1;
    settings.variant = binary ? tavkon::sim::Variant::Binary : tavkon::sim::Variant::Ascii;
    settings.live = data[0] & 2;
    settings.stations.clear();
    for (int i = 0; i <= ((data[0] >> 2) & 3); ++i)
        settings.stations.push_back(1 + 2 * i);
    tavkon::sim::Simulator simulator(settings);
    tavkon::fuzz::SimReference reference(binary, settings.live, settings.stations);

    int64_t nowMs = 0;
    int replies = 0;
    size_t at = 1;
    QByteArray out;
    QByteArray expected;
    while (at + 2 <= size) {
        const int n = data[at];
        nowMs += data[at + 1] * 7;
        at += 2;
        const int take = static_cast<int>(size - at) < n ? static_cast<int>(size - at) : n;
        const int before = simulator.requests;
        simulator.Receive(reinterpret_cast<const char*>(data + at), take, nowMs);
        expected.clear();
        reference.Receive(data + at, take, nowMs, expected);
        at += static_cast<size_t>(take);
        if (binary && (data[at - 1] & 0x80)) {
            simulator.LineIdle();
            reference.LineIdle();
        }
        out.clear();
        simulator.TakeDue(nowMs, out);
        const int now = CheckReplies(out, binary);
        Require(now <= simulator.requests - before, "at most one reply per request");
        Require(out == expected, "the replies answer the requests they follow, with the reference's values");
        replies += now;
    }
    Require(replies == simulator.replies, "every reply counted");
    for (int station : settings.stations)
        for (int reg = 0; reg < tavkon::sim::kModelRegisters; ++reg)
            Require(simulator.model(station)->Get(reg) == reference.Register(station, reg),
                    "every station's registers are the reference's");
    return 0;
}
