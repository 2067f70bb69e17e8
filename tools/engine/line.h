// The host's end of a line to a controller, a serial device or a TCP
// connection, with the hygiene both tavkon-poll and tavkon-gateway rely on:
// input waiting at open is dropped, every wait has a deadline and ends on an
// interrupt, and after an exchange that did not settle cleanly nothing is
// sent until the line has been quiet for a guard time (what comes meanwhile
// is dropped and counted as late). A reply is awaited in the read itself, so
// an exchange whose reply comes whole costs a write and a read.
#ifndef TAVKON_TOOLS_COMMON_LINE_H
#define TAVKON_TOOLS_COMMON_LINE_H

#include "common/serial_line.h"

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>

namespace tavkon::tools {

enum class LineKind { Serial, Tcp };

struct LineSettings {
    LineKind kind = LineKind::Serial;
    SerialSettings serial;  // LineKind::Serial
    std::string host;       // LineKind::Tcp
    int tcpPort = 0;
    int connectTimeoutMs = 3000;
    int guardMs = -1;  // -1: DefaultGuardMs
    // Serial only: RTS on while a frame is sent, off once its last byte is
    // out, for an RS-485 adapter that switches direction on RTS.
    bool rtsOnSend = false;
};

// The guard time: 100 ms on TCP; on a serial line 100 ms plus the time the
// longest reply (78 bytes) takes at the line's baud rate and framing.
int DefaultGuardMs(const LineSettings& settings);
// "serial /dev/ttyUSB0 9600 8N1" or "tcp 127.0.0.1:5020".
std::string DescribeLine(const LineSettings& settings);

// What the line saw besides replies. Counts only grow.
struct LineCounts {
    long late = 0;       // replies with bytes after their end, and settles that dropped bytes (late
                         // replies, noise), the flush at open included
    long lateBytes = 0;  // bytes dropped by them
    long busy = 0;       // settles that ended at their deadline with the line still talking
    long losses = 0;     // times the line was lost
    long reopens = 0;    // times it was opened again after a loss
};

class Line {
public:
    explicit Line(const LineSettings& settings);
    ~Line();
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // Opens the line (again, after a loss or Close). What waits on it, or
    // comes before the first frame, is dropped by the first Settle. The
    // connection attempt ends after connectTimeoutMs or on an interrupt.
    bool Open(std::string* error);
    void Close();
    bool isOpen() const { return fd_ >= 0; }

    // Writes all bytes; false when the line is gone, the deadline (steady
    // clock, ns) passed or the run was interrupted.
    bool Send(const char* data, int size, int64_t deadlineNs);
    // Reads into `buffer` until the reply is complete (`want` bytes, or up to
    // a carriage return for `want` -1), the deadline has passed, the line is
    // gone or the run is interrupted (at once; within 100 ms for an
    // interrupt that came just before a read began). `sentNs` is the clock
    // as read just before the frame was sent. Returns the reply's bytes;
    // whatever else came leaves the line unsettled. Bytes that came in the
    // same reads after the reply's end follow it in `buffer` (extraBytes()
    // of them) and are counted as late.
    int Receive(char* buffer, int capacity, int want, int64_t deadlineNs, int64_t sentNs);
    // Bytes after the reply's end that the last Receive read.
    int extraBytes() const { return extra_; }
    // The next frame waits until the line has been quiet for the guard time,
    // as after a time-out: a late reply to the exchange just made is then
    // dropped instead of taken for the next one's.
    void RequireQuiet() { unsettled_ = true; }
    // When unsettled: waits until nothing has come for the guard time,
    // dropping and counting what comes, but not past `deadlineNs`. True when
    // the line is quiet (or was settled already); false when it kept
    // talking until the deadline, was lost or the run was interrupted.
    bool Settle(int64_t deadlineNs);

    bool unsettled() const { return unsettled_; }
    bool lost() const { return lost_; }
    int guardMs() const { return guardMs_; }
    const LineCounts& counts() const { return counts_; }
    const std::string& description() const { return description_; }

private:
    void MarkLost();
    // RS-485 direction through the port's RTS line; false when it cannot be set.
    bool SetRts(bool on);
    bool WriteAll(const char* data, int size, int64_t deadlineNs);
    // A read that blocks until bytes come, for a bounded slice of time.
    ssize_t ReadWaiting(char* buffer, int size);

    LineSettings settings_;
    std::string description_;
    int guardMs_;
    int fd_ = -1;
    bool terminal_ = false;  // a read of 0 bytes means no data here, not end of file
    int fdFlags_ = -1;       // a terminal's file status flags, O_NONBLOCK among them
    int waitingReader_ = -1;  // a terminal's blocking second description (OpenWaitingReader)
    bool lost_ = false;
    bool unsettled_ = false;
    int extra_ = 0;
    bool lateCounted_ = false;  // the bytes after a reply counted it as late; the settle after it adds to it
    bool everOpened_ = false;
    LineCounts counts_;
    std::unique_ptr<QSerialPort> serial_;
};

// Delays between attempts to reopen a lost line: 0.5 s, doubling to 10 s.
class Backoff {
public:
    // The delay before the next attempt, in ms; each call doubles the next.
    int NextDelayMs();
    void Reset() { next_ = kFirstMs; }

    static constexpr int kFirstMs = 500;
    static constexpr int kMostMs = 10000;

private:
    int next_ = kFirstMs;
};

}  // namespace tavkon::tools

#endif
