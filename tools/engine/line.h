// The host's end of a line to a controller, a serial device or a TCP
// connection, with the discipline every tool relies on: input waiting at
// open is dropped, every wait has a deadline and ends on an interrupt, and
// after an exchange that did not settle cleanly nothing is sent until the
// line has been quiet for a guard time (what comes meanwhile is dropped and
// counted as late), raised while replies come late. A reply is awaited in
// the read itself, so an exchange whose reply comes whole costs a write and
// a read.
#ifndef TAVKON_TOOLS_COMMON_LINE_H
#define TAVKON_TOOLS_COMMON_LINE_H

#include "common/clock.h"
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

// The quiet time the line waits for before the next frame, after an
// exchange whose wait ended without its reply: the guard time, raised by
// the lateness of what came after such waits before (from the end of the
// wait to the late bytes), and shrinking back to the guard time by a
// sixteenth of the excess per second. Lateness past a bound is taken for
// noise. Times are on the steady clock, in ns.
class QuietTime {
public:
    explicit QuietTime(int guardMs) : guardMs_(guardMs) {}

    // Late bytes more than `ms` after the wait they follow raise nothing.
    void SetMostMs(int ms) { mostMs_ = ms; }
    // A wait for a reply ended at `waitEndNs` without it: bytes that come
    // later may be that reply.
    void Unanswered(int64_t waitEndNs) { unansweredNs_ = waitEndNs; }
    // No wait is left whose reply may still come (a line opened anew).
    void Forget() { unansweredNs_ = kNone; }
    // Bytes that belong to no request were read at `atNs`. Returns by how
    // many ms they raised the quiet time (0: not at all).
    int Late(int64_t atNs);
    // Time has passed up to `nowNs`: the excess shrinks.
    void Pass(int64_t nowNs)
    {
        if (extraMs_ > 0)
            extraMs_ = ExtraAt(nowNs, &stepNs_);
    }

    int ms() const { return guardMs_ + extraMs_; }
    // What ms() would be after Pass(nowNs).
    int MsAt(int64_t nowNs) const
    {
        int64_t stepNs = stepNs_;
        return guardMs_ + (extraMs_ > 0 ? ExtraAt(nowNs, &stepNs) : 0);
    }
    int extraMs() const { return extraMs_; }
    int mostMs() const { return mostMs_; }
    // Until when a reply that did not come may still come: the quiet time
    // after the last wait that ended without it (INT64_MIN: none).
    int64_t owedUntilNs() const { return unansweredNs_ == kNone ? kNone : unansweredNs_ + int64_t(ms()) * kNsPerMs; }

    static constexpr int kShrinkShare = 16;  // of the excess, per second

private:
    // The excess at `nowNs`, shrunk by the whole seconds since *stepNs, which moves on by them.
    int ExtraAt(int64_t nowNs, int64_t* stepNs) const;

    static constexpr int64_t kNone = INT64_MIN;
    int guardMs_;
    int mostMs_ = 4 * 300;
    int extraMs_ = 0;
    int64_t unansweredNs_ = kNone;
    int64_t stepNs_ = 0;  // when the excess last rose or shrank
};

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
    // Whether they hold a reply's first or last byte ("A" or a carriage
    // return): the read held more than one reply, and the one taken may be
    // another request's, late. Noise after a reply does not make it so.
    bool crowded() const { return extra_ > 0 && crowded_; }
    // The next frame waits until the line has been quiet for the guard time,
    // as after a time-out: a late reply to the exchange just made is then
    // dropped instead of taken for the next one's.
    void RequireQuiet() { unsettled_ = true; }
    // When unsettled: waits until nothing has come for the guard time and
    // the effective guard time has passed since the last wait that ended
    // without its reply, dropping and counting what comes, but not past
    // `deadlineNs` (moved on by twice as much as late bytes raise the guard
    // meanwhile). True when the line is quiet (or was settled already);
    // false when it kept talking until the deadline, was lost or the run
    // was interrupted.
    bool Settle(int64_t deadlineNs);
    // The reply time-out the host waits with: late bytes up to four of them
    // after the wait they follow raise the quiet time.
    void SetReplyTimeoutMs(int ms) { quiet_.SetMostMs(4 * ms); }

    bool unsettled() const { return unsettled_; }
    bool lost() const { return lost_; }
    int guardMs() const { return guardMs_; }  // as configured
    // The quiet time after a wait that ended without its reply: the guard
    // time, raised while replies come late.
    int effectiveGuardMs() const { return quiet_.MsAt(SteadyNowNs()); }
    const QuietTime& quietTime() const { return quiet_; }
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
    bool terminal_ = false;   // a read of 0 bytes means no data here, not end of file
    int fdFlags_ = -1;        // a terminal's file status flags, O_NONBLOCK among them
    int waitingReader_ = -1;  // a terminal's blocking second description (OpenWaitingReader)
    bool lost_ = false;
    bool unsettled_ = false;
    int extra_ = 0;
    bool crowded_ = false;
    // In Receive: the first clock read after a read that left the reply
    // unfinished; -1 while none has followed it. Set on no other path.
    int64_t lastBytesNs_ = 0;
    QuietTime quiet_;
    bool lateCounted_ = false;  // the bytes after a reply counted it as late; the settle after it adds to it
    bool everOpened_ = false;
    LineCounts counts_;
    std::unique_ptr<QSerialPort> serial_;
};

}  // namespace tavkon::tools

#endif
