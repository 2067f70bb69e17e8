// A host's line to a controller: opening, sending, receiving, settling and losing it.
#include "engine/line.h"

#include "common/clock.h"
#include "common/interrupt.h"
#include "engine/reply_collector.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

namespace tavkon::tools {

namespace {

constexpr int kTcpGuardMs = 100;
constexpr int kLongestReply = 78;
constexpr int kScrap = 512;  // one read of a drain; a flood is read in such steps
// The longest a read that waits for a reply blocks: an interrupt ends it at
// once (signals and RequestInterrupt reach the waiting thread as a signal),
// one caught just before the read began within this time.
// The terminal's timer counts in tenths of a second.
constexpr int kTcpReadSliceMs = 20;
constexpr int kTerminalReadSliceMs = 100;

int BitsPerCharacter(const SerialSettings& s)
{
    const int data = static_cast<int>(s.dataBits);
    const int parity = s.parity == QSerialPort::NoParity ? 0 : 1;
    const int stop = s.stopBits == QSerialPort::OneStop ? 1 : 2;
    return 1 + data + parity + stop;
}

// Waits for `events` on `fd` or an interrupt, at most until `deadlineNs`.
// Returns the revents of `fd`; 0 at the deadline or on an interrupt.
short WaitFor(int fd, short events, int64_t deadlineNs)
{
    for (;;) {
        if (Interrupted())
            return 0;
        pollfd p[2] = {{fd, events, 0}, {InterruptFd(), POLLIN, 0}};
        const int ready = ::poll(p, InterruptFd() >= 0 ? 2 : 1, MsUntil(deadlineNs));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || Interrupted())
            return 0;
        return p[0].revents;
    }
}

int ConnectTcp(const std::string& host, int port, int64_t deadlineNs, std::string* error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int lookup = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (lookup != 0) {
        *error = "cannot connect to " + host + ":" + service + ": " + gai_strerror(lookup);
        return -1;
    }
    std::string why = "no address";
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            why = std::strerror(errno);
            continue;
        }
        if (connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
            why = std::strerror(errno);
        } else {
            const short ready = WaitFor(fd, POLLOUT, deadlineNs);
            int soError = 0;
            socklen_t size = sizeof soError;
            if (ready == 0)
                why = Interrupted() ? "interrupted" : "no answer in time";
            else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &size) != 0 || soError != 0)
                why = std::strerror(soError ? soError : errno);
            else
                continue;  // connected: the loop ends with fd set
        }
        close(fd);
        fd = -1;
    }
    freeaddrinfo(found);
    if (fd < 0) {
        *error = "cannot connect to " + host + ":" + service + ": " + why;
        return -1;
    }
    const int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    // Blocking, so that a reply is awaited in recv() itself, with a bound;
    // every other call on it says MSG_DONTWAIT.
    const timeval slice{0, kTcpReadSliceMs * 1000};
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice) != 0) {
        *error = "cannot set up the connection to " + host + ":" + service + ": " + std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

// A second open file description of the terminal `fd`, left blocking, for
// the reads that wait for a reply: O_NONBLOCK belongs to a description, so
// `fd` keeps it for writes and drains, and no read has to switch it. The port
// is opened for exclusive use; that is lifted for this open only. -1 where
// it cannot be had (the reads then switch the flag themselves).
int OpenWaitingReader(int fd)
{
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const bool exclusive = ioctl(fd, TIOCNXCL) == 0;
    const int reader = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (exclusive)
        ioctl(fd, TIOCEXCL);
    return reader;
}

// A read of what is there now; -1 with EAGAIN when nothing is.
ssize_t ReadNow(int fd, bool terminal, char* buffer, int size)
{
    if (terminal)
        return read(fd, buffer, static_cast<size_t>(size));  // a terminal stays non-blocking between reads
    return recv(fd, buffer, static_cast<size_t>(size), MSG_DONTWAIT);
}

}  // namespace

int DefaultGuardMs(const LineSettings& settings)
{
    if (settings.kind == LineKind::Tcp)
        return kTcpGuardMs;
    const int baud = settings.serial.baud > 0 ? settings.serial.baud : 9600;
    const int64_t replyMs = (int64_t(kLongestReply) * BitsPerCharacter(settings.serial) * 1000 + baud - 1) / baud;
    return kTcpGuardMs + static_cast<int>(replyMs);
}

std::string DescribeLine(const LineSettings& settings)
{
    if (settings.kind == LineKind::Tcp)
        return "tcp " + settings.host + ":" + std::to_string(settings.tcpPort);
    const SerialSettings& s = settings.serial;
    static const char kParity[] = "NNEOSM";  // QSerialPort's values 0, (1), 2, 3, 4, 5
    const int p = static_cast<int>(s.parity);
    std::string text = "serial " + s.device.toStdString() + " " + std::to_string(s.baud) + " ";
    text += std::to_string(static_cast<int>(s.dataBits));
    text += (p >= 0 && p < 6) ? kParity[p] : '?';
    text += s.stopBits == QSerialPort::OneStop ? "1" : s.stopBits == QSerialPort::TwoStop ? "2" : "1.5";
    return text;
}

int QuietTime::Late(int64_t atNs)
{
    if (unansweredNs_ == kNone)
        return 0;  // nothing is owed: noise, or what waited at open
    const int64_t lateMs = atNs > unansweredNs_ ? (atNs - unansweredNs_) / kNsPerMs : 0;
    if (lateMs > mostMs_)
        return 0;
    stepNs_ = atNs;  // seen late again: the shrinking starts over
    if (lateMs <= extraMs_)
        return 0;
    const int rise = static_cast<int>(lateMs) - extraMs_;
    extraMs_ = static_cast<int>(lateMs);
    return rise;
}

int QuietTime::ExtraAt(int64_t nowNs, int64_t* stepNs) const
{
    constexpr int64_t kSecondNs = 1000 * kNsPerMs;
    const int64_t seconds = (nowNs - *stepNs) / kSecondNs;
    if (seconds <= 0)
        return extraMs_;
    *stepNs += seconds * kSecondNs;
    // A sixteenth a step, and at least 1 ms: a few hundred steps bring any excess down to nothing.
    int extra = extraMs_;
    for (int64_t i = 0; i < seconds && extra > 0; ++i)
        extra -= (extra + kShrinkShare - 1) / kShrinkShare;
    return extra;
}

Line::Line(const LineSettings& settings) :
    settings_(settings),
    description_(DescribeLine(settings)),
    guardMs_(settings.guardMs >= 0 ? settings.guardMs : DefaultGuardMs(settings)),
    quiet_(guardMs_)
{}

Line::~Line()
{
    Close();
}

bool Line::Open(std::string* error)
{
    Close();
    if (settings_.kind == LineKind::Tcp) {
        fd_ = ConnectTcp(settings_.host, settings_.tcpPort,
                         SteadyNowNs() + int64_t(settings_.connectTimeoutMs) * kNsPerMs, error);
        terminal_ = false;
    } else {
        QString why;
        serial_ = OpenSerial(settings_.serial, &why);
        if (!serial_) {
            *error = why.toStdString();
            return false;
        }
        fd_ = static_cast<int>(serial_->handle());
        terminal_ = true;
        // Receiving until a frame goes out.
        if (settings_.rtsOnSend && !SetRts(false)) {
            *error = "cannot set up " + settings_.serial.device.toStdString() +
                " for RS-485 direction control (RTS): " + SerialErrorText(*serial_);
            Close();
            return false;
        }
        // A read that waits ends after a tenth of a second without a byte.
        termios t{};
        if (tcgetattr(fd_, &t) == 0) {
            t.c_cc[VMIN] = 0;
            t.c_cc[VTIME] = kTerminalReadSliceMs / 100;
            tcsetattr(fd_, TCSANOW, &t);
        }
        fdFlags_ = fcntl(fd_, F_GETFL);
        waitingReader_ = OpenWaitingReader(fd_);
    }
    if (fd_ < 0)
        return false;
    if (everOpened_)
        ++counts_.reopens;
    everOpened_ = true;
    lost_ = false;
    // Whatever waits, or is still on its way, belongs to no request of ours.
    unsettled_ = true;
    quiet_.Forget();
    return true;
}

void Line::Close()
{
    if (waitingReader_ >= 0)
        close(waitingReader_);
    waitingReader_ = -1;
    if (serial_) {
        serial_.reset();  // closes its descriptor
    } else if (fd_ >= 0) {
        close(fd_);
    }
    fd_ = -1;
}

void Line::MarkLost()
{
    if (!lost_)
        ++counts_.losses;
    lost_ = true;
}

bool Line::SetRts(bool on)
{
    return serial_ && serial_->setRequestToSend(on);
}

bool Line::Send(const char* data, int size, int64_t deadlineNs)
{
    if (fd_ < 0 || lost_)
        return false;
    const bool rts = settings_.rtsOnSend && serial_;
    if (rts && !SetRts(true)) {
        MarkLost();
        return false;
    }
    if (!WriteAll(data, size, deadlineNs))
        return false;
    if (rts) {
        // Back to receiving once the last byte has left the port, not when
        // it was handed to the driver.
        while (tcdrain(fd_) != 0 && errno == EINTR && !Interrupted()) {}
        if (!SetRts(false)) {
            MarkLost();
            return false;
        }
    }
    return true;
}

bool Line::WriteAll(const char* data, int size, int64_t deadlineNs)
{
    int done = 0;
    while (done < size) {
        if (Interrupted())
            return false;
        const void* from = data + done;
        const size_t count = static_cast<size_t>(size - done);
        const ssize_t n = terminal_ ? write(fd_, from, count) : send(fd_, from, count, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<int>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const short ready = WaitFor(fd_, POLLOUT, deadlineNs);
            if (ready & (POLLERR | POLLHUP | POLLNVAL)) {
                MarkLost();
                return false;
            }
            if (ready == 0) {
                if (!Interrupted())
                    MarkLost();  // a line that takes nothing for a whole time-out is as good as gone
                return false;
            }
        } else if (!(n < 0 && errno == EINTR)) {
            MarkLost();
            return false;
        }
    }
    return true;
}

ssize_t Line::ReadWaiting(char* buffer, int size)
{
    if (!terminal_)
        return recv(fd_, buffer, static_cast<size_t>(size), 0);
    if (waitingReader_ >= 0)
        return read(waitingReader_, buffer, static_cast<size_t>(size));
    // A terminal has no per-call flag: it waits only for this read.
    if (fdFlags_ < 0 || fcntl(fd_, F_SETFL, fdFlags_ & ~O_NONBLOCK) != 0)
        return ReadNow(fd_, true, buffer, size);
    const ssize_t n = read(fd_, buffer, static_cast<size_t>(size));
    const int readError = errno;
    fcntl(fd_, F_SETFL, fdFlags_);
    errno = readError;
    return n;
}

int Line::Receive(char* buffer, int capacity, int want, int64_t deadlineNs, int64_t sentNs)
{
    ReplyCollector reply(buffer, capacity, want);
    extra_ = 0;
    lateCounted_ = false;
    if (fd_ < 0 || lost_)
        return 0;
    const int sliceMs = terminal_ ? kTerminalReadSliceMs : kTcpReadSliceMs;
    // The reply is awaited in the read itself (no poll() before it) while
    // reads bring bytes and a whole slice is left before the deadline; a
    // read that came back empty hands over to poll(), which tells a quiet
    // line from one that is gone.
    bool waitInRead = true;
    bool first = true;
    while (reply.room() > 0) {
        if (Interrupted())
            break;
        short ready = POLLIN;
        ssize_t n;
        // The first wait begins as the frame has just gone out: no clock read.
        int64_t nowNs = sentNs;
        if (!first) {
            nowNs = SteadyNowNs();
            if (lastBytesNs_ < 0)
                lastBytesNs_ = nowNs;
        }
        const int64_t leftNs = deadlineNs - nowNs;
        first = false;
        if (waitInRead && leftNs > int64_t(sliceMs) * kNsPerMs) {
            n = ReadWaiting(reply.space(), reply.room());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                waitInRead = false;
                continue;
            }
        } else {
            ready = WaitFor(fd_, POLLIN, deadlineNs);
            if (ready == 0)
                break;  // the deadline, or an interrupt
            // Read all that is there: bytes past the reply are counted when the
            // line is settled, not left to spill into the next exchange.
            n = ReadNow(fd_, terminal_, reply.space(), reply.room());
        }
        if (n > 0) {
            if (reply.Took(static_cast<int>(n)))
                break;
            lastBytesNs_ = -1;
        } else if ((n == 0 && (!terminal_ || (ready & POLLHUP))) || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            MarkLost();  // end of file, or the device or the pseudo-terminal's other side is gone
            break;
        }
    }
    // Not complete in time, or more came: the rest may still be on its way.
    unsettled_ = reply.unsettled();
    if (reply.complete()) {
        if (reply.got() > reply.length()) {
            extra_ = reply.got() - reply.length();
            ++counts_.late;
            counts_.lateBytes += extra_;
            lateCounted_ = true;
            const char* after = buffer + reply.length();
            crowded_ = std::memchr(after, 'A', static_cast<size_t>(extra_)) ||
                std::memchr(after, '\r', static_cast<size_t>(extra_));
            quiet_.Late(SteadyNowNs());
        }
        return reply.length();
    }
    const int got = reply.got();
    const bool shorterWhole = want > 0 && got > 0 && buffer[got - 1] == '\r';
    if (shorterWhole) {
        // A whole reply shorter than this one's (a write's "A" in a read's
        // wait): another request's, late.
        ++counts_.late;
        counts_.lateBytes += got;
        lateCounted_ = true;
        quiet_.Late(lastBytesNs_ < 0 ? SteadyNowNs() : lastBytesNs_);
    }
    // This one's reply may still come, unless it began in time and broke off.
    if (shorterWhole || got == 0 || buffer[0] != 'A')
        quiet_.Unanswered(deadlineNs);
    return reply.length();
}

bool Line::Settle(int64_t deadlineNs)
{
    if (!unsettled_)
        return true;
    if (fd_ < 0 || lost_)
        return false;
    char scrap[kScrap];
    const int64_t guardNs = int64_t(guardMs_) * kNsPerMs;
    int64_t quietSince = SteadyNowNs();
    quiet_.Pass(quietSince);
    long dropped = 0;
    bool quiet = false;
    for (;;) {
        if (SteadyNowNs() >= deadlineNs || Interrupted())
            break;
        // Even with a guard time of 0 what already waits is read away. A
        // reply that did not come may come for the raised quiet time after
        // its wait ended.
        const int64_t owedUntil = quiet_.owedUntilNs();
        const int64_t quietAt = std::max(quietSince + guardNs, owedUntil);
        const short ready = WaitFor(fd_, POLLIN, quietAt < deadlineNs ? quietAt : deadlineNs);
        if (ready == 0) {
            if (!Interrupted() && SteadyNowNs() >= quietAt) {
                quiet = true;
                break;
            }
            continue;  // the deadline or an interrupt: the loop's test ends it
        }
        const ssize_t n = ReadNow(fd_, terminal_, scrap, sizeof scrap);
        if (n > 0) {
            dropped += n;
            quietSince = SteadyNowNs();
            // The deadline was set with the guard time and its excess (late
            // bytes may come that late, then the guard passes): it moves on
            // with both as the guard rises.
            deadlineNs += 2 * int64_t(quiet_.Late(quietSince)) * kNsPerMs;
        } else if ((n == 0 && (!terminal_ || (ready & POLLHUP))) || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            MarkLost();
            break;
        }
    }
    if (dropped > 0) {
        if (!lateCounted_)
            ++counts_.late;
        counts_.lateBytes += dropped;
    }
    lateCounted_ = false;
    if (quiet)
        unsettled_ = false;
    else if (!lost_ && !Interrupted())
        ++counts_.busy;
    return quiet;
}

}  // namespace tavkon::tools
