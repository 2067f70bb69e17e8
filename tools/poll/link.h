// The host's end of the line: send a frame, then wait for a reply of known
// length until a deadline. One descriptor underneath, whatever opened it, so
// an exchange costs a write, a poll and a read when the reply comes whole.
#ifndef TAVKON_TOOLS_POLL_LINK_H
#define TAVKON_TOOLS_POLL_LINK_H

#include "common/serial_line.h"

#include <QString>
#include <QTcpSocket>

#include <atomic>
#include <cstdint>
#include <memory>

namespace tavkon::poll {

// Set from a signal handler; a wait in progress returns early.
extern std::atomic<bool> gInterrupted;

class Link {
public:
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // A serial device (a pseudo-terminal works the same way).
    static std::unique_ptr<Link> OpenSerial(const tools::SerialSettings& settings, QString* error);
    // A TCP connection, given up after `timeoutMs`.
    static std::unique_ptr<Link> OpenTcp(const QString& host, int port, int timeoutMs, QString* error);

    // False when the line is gone.
    bool Send(const char* data, int size);
    // Reads into `buffer` until `want` bytes are in, the deadline (steady
    // clock, ns) has passed, the line is gone or the run is interrupted.
    // `want` -1: until a carriage return. Returns the bytes of the reply;
    // anything after them that came in the same read is dropped.
    int Receive(char* buffer, int capacity, int want, int64_t deadlineNs);
    // Drops whatever waits unread: late replies, line noise.
    void Discard();

    bool lost() const { return lost_; }
    // True when bytes may be waiting that belong to no request.
    bool unsettled() const { return unsettled_; }

private:
    Link(int fd, bool terminal) : fd_(fd), terminal_(terminal) {}

    int fd_;
    bool terminal_;  // a read of 0 bytes means no data here, not end of file
    bool lost_ = false;
    bool unsettled_ = false;
    std::unique_ptr<QSerialPort> serial_;
    std::unique_ptr<QTcpSocket> tcp_;
};

int64_t SteadyNowNs();

}  // namespace tavkon::poll

#endif
