// One input is a reply arriving in chunks, as a line's reads deliver it:
// tavkon-poll's reply collection must cut it where a reference cut of the
// whole stream says (after the awaited length, or at the first carriage
// return when the length is not known), never keep more than its buffer
// holds, and mark the line unsettled whenever bytes are left over or the
// reply is incomplete. Floods, missing CRs and NULs come from the input.
//
// Input: a byte choosing the awaited length (0: up to a CR), two bytes of
// buffer capacity, then chunks: a length byte and that many bytes.
#include "engine/reply_collector.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kMostCapacity = 512;

void Require(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const int want = data[0] == 0 ? -1 : data[0];
    const int capacity = 1 + (data[1] | data[2] << 8) % kMostCapacity;
    std::vector<char> buffer(static_cast<size_t>(capacity));
    tavkon::tools::ReplyCollector reply(buffer.data(), capacity, want);
    std::vector<char> stream;  // every byte handed over, in order
    size_t at = 3;
    while (at < size && reply.room() > 0 && !reply.complete()) {
        int n = data[at++];
        if (n == 0)
            n = 255;  // a flood: the longest chunk
        if (n > reply.room())
            n = reply.room();
        const size_t left = size - at;
        if (static_cast<size_t>(n) > left)
            n = static_cast<int>(left);
        if (n == 0)
            break;
        std::memcpy(reply.space(), data + at, static_cast<size_t>(n));
        stream.insert(stream.end(), data + at, data + at + n);
        at += static_cast<size_t>(n);
        reply.Took(n);
    }

    const int got = static_cast<int>(stream.size());
    Require(reply.got() == got && got <= capacity, "every byte counted, none past the buffer");
    Require(stream.empty() || std::memcmp(buffer.data(), stream.data(), stream.size()) == 0,
            "the bytes kept as they came");
    // The reference cut, over the whole stream at once.
    int end = 0;
    if (want > 0) {
        end = got >= want ? want : 0;
    } else {
        for (int i = 0; i < got && end == 0; ++i)
            if (stream[static_cast<size_t>(i)] == '\r')
                end = i + 1;
    }
    Require(reply.complete() == (end > 0), "complete exactly when the reference cut finds the end");
    if (end > 0)
        Require(reply.length() == end, "the reply ends where the reference cut ends it");
    else
        Require(reply.length() == (want > 0 && got > want ? want : got), "an incomplete reply hands on what came");
    Require(reply.length() <= got && reply.length() <= capacity, "never more than came");
    Require(reply.unsettled() == (end == 0 || got > end), "unsettled when incomplete or bytes are left over");

    // A complete reply takes nothing more.
    if (reply.complete() && reply.room() > 0) {
        const int before = reply.length();
        reply.space()[0] = '\r';
        reply.Took(1);
        Require(reply.length() == before && reply.got() == got, "a complete reply stays as it was");
    }
    return 0;
}
