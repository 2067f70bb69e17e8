// One client's bytes on its non-blocking socket: what came in, framed into
// requests by the length their MBAP header gives, whatever their function,
// and the answers the socket has not taken yet. No waiting here: the server
// calls in when the socket is ready.
#ifndef TAVKON_TOOLS_MODBUS_CONNECTION_H
#define TAVKON_TOOLS_MODBUS_CONNECTION_H

#include "modbus/request_map.h"

#include <cstdint>
#include <vector>

namespace tavkon::modbus {

// The most a Modbus TCP request or reply holds: the MBAP header and 253 bytes.
constexpr int kMaxAdu = 6 + kMaxMbapCount;

class Connection {
public:
    explicit Connection(int fd) : fd_(fd) {}

    int fd() const { return fd_; }
    // The server closed the socket: -1 from now on.
    void MarkClosed() { fd_ = -1; }

    enum class Received { Bytes, Nothing, Closed };
    // What the socket holds now, after the requests not yet taken.
    Received Receive();

    enum class Framed { Request, Partial, Garbage };
    // The next whole request of what was received, MBAP header first, valid
    // until the next Receive; Partial when none is whole yet, Garbage for a
    // header no Modbus TCP client sends (what follows cannot be framed).
    Framed Next(const uint8_t** request, int* length);
    // Bytes of a request that is not whole yet.
    bool partial() const { return have_ > used_; }

    // An answer, sent by the next Flush after those before it.
    void Queue(const uint8_t* bytes, int length) { out_.insert(out_.end(), bytes, bytes + length); }
    enum class Sent { All, Blocked, Failed };
    // As much of the answers queued as the socket takes now: All once none
    // is left, Blocked while some are (Flush again when it is writable),
    // Failed when the connection broke.
    Sent Flush();
    // Answers the socket has not taken yet.
    bool sending() const { return !out_.empty(); }
    // Nothing queued here and everything sent acknowledged by the peer: the
    // socket's buffer is empty and takes a whole reply in one send().
    bool Clear() const;

private:
    int fd_;
    // A whole request and the start of the next one that came with it.
    uint8_t in_[2 * kMaxAdu];
    int have_ = 0;
    int used_ = 0;  // the requests taken so far
    std::vector<uint8_t> out_;
    size_t sent_ = 0;  // of out_
};

}  // namespace tavkon::modbus

#endif
