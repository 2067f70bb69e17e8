/*
 * Buffers one socket's input and output without waiting on either. Receive adds bytes, Next frames
 * requests from them, and Flush sends what is queued. Next should run until it reports no further
 * request before Receive is called again, and its pointers into the buffer hold only until then,
 * because Receive moves the bytes.
 */
#include "modbus/connection.h"

#include <cerrno>
#include <cstring>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace tavkon::modbus {

Connection::Received Connection::Receive()
{
    if (used_ == have_) {
        have_ = used_ = 0;
    } else if (used_ > 0) {
        std::memmove(in_, in_ + used_, size_t(have_ - used_));
        have_ -= used_;
        used_ = 0;
    }
    // Whatever was framed before left less than a whole request: room stays.
    const ssize_t n = recv(fd_, in_ + have_, sizeof in_ - size_t(have_), MSG_DONTWAIT);
    if (n > 0) {
        have_ += static_cast<int>(n);
        return Received::Bytes;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return Received::Nothing;
    return Received::Closed;
}

Connection::Framed Connection::Next(const uint8_t** request, int* length)
{
    const int left = have_ - used_;
    if (left < kMbapLength)
        return Framed::Partial;
    // Bytes 4 and 5 count what follows them, so a count of 6 makes a request of 12 bytes. Garbage
    // consumes nothing, so asking again gives the same result.
    const uint8_t* at = in_ + used_;
    const int protocol = at[2] << 8 | at[3];
    const int count = at[4] << 8 | at[5];
    if (protocol != 0 || count < 2 || count > kMaxMbapCount)
        return Framed::Garbage;
    if (left < 6 + count)
        return Framed::Partial;
    *request = at;
    *length = 6 + count;
    used_ += 6 + count;
    return Framed::Request;
}

// True only when nothing is queued here and the peer's TCP has acknowledged all that was sent.
bool Connection::Clear() const
{
    int unacknowledged = -1;
    return out_.empty() && ioctl(fd_, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
}

Connection::Sent Connection::Flush()
{
    while (sent_ < out_.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. After a partial send,
        // sent_ marks where the next Flush resumes.
        const ssize_t n = send(fd_, out_.data() + sent_, out_.size() - sent_, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent_ += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Sent::Blocked;
        return Sent::Failed;
    }
    out_.clear();
    sent_ = 0;
    return Sent::All;
}

}  // namespace tavkon::modbus
