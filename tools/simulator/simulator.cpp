// The simulated controller on one line: requests cut out and answered, replies sent when due.
#include "simulator/simulator.h"

#include "common/bytes_text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace tavkon::sim {

Simulator::Simulator(const SimSettings& settings) : settings_(settings), faults_(settings.faults)
{
    ready_.resize(512);
    if (settings_.stations.empty())
        settings_.stations.push_back(1);
    for (int number : settings_.stations) {
        stations_.emplace_back(number);
        stations_.back().model.SetLive(settings.live);
        Station*& slot = byNumber_[number & 0xFF];  // a responder answers to its number's low byte
        if (!slot)
            slot = &stations_.back();
    }
}

RegisterModel* Simulator::model(int station)
{
    for (Station& s : stations_)
        if (s.number == station)
            return &s.model;
    return nullptr;
}

void Simulator::Receive(const char* data, int size, int64_t nowMs)
{
    if (settings_.variant == Variant::Ascii) {
        while (size > 0) {
            const int taken = asciiFramer_.Take(data, size);
            if (asciiFramer_.Complete())
                Handle(asciiFramer_.frame(), nowMs);
            data += taken;
            size -= taken;
        }
        return;
    }
    while (size > 0) {
        const int taken = binaryFramer_.Take(data, size);
        if (binaryFramer_.Complete())
            Handle(binaryFramer_.frame(), nowMs);
        data += taken;
        size -= taken;
    }
}

void Simulator::LineIdle()
{
    binaryFramer_.Reset();
}

void Simulator::NewLine()
{
    asciiFramer_.Reset();
    binaryFramer_.Reset();
    outgoing_.clear();
    readySize_ = 0;
}

bool Simulator::FramePending() const
{
    return settings_.variant == Variant::Binary && binaryFramer_.Pending();
}

bool Simulator::Timed() const
{
    return settings_.live || settings_.variant == Variant::Binary || faults_.Active() || !outgoing_.empty();
}

void Simulator::Handle(std::string_view frame, int64_t nowMs)
{
    ++requests;
    if (settings_.live)
        for (Station& s : stations_)
            s.model.Advance(nowMs);
    // Built where it is sent from when it is due at once.
    char* built = ReadyRoom(kLongestReply);
    int size = 0;
    if (settings_.variant == Variant::Binary && IsBroadcast(frame))
        size = AnswerAll(frame, built);
    else if (Station* s = Addressed(frame))
        size = settings_.variant == Variant::Ascii ? s->ascii.Answer(frame, built) : s->binary.Answer(frame, built);
    // In place already, unless it is logged, may meet a fault or must stay
    // behind a late reply.
    if (log || faults_.Active() || !outgoing_.empty()) {
        DeliverCopy(frame, built, size, nowMs);
    } else if (size > 0) {
        readySize_ += size;
        ++replies;
    }
}

Simulator::Station* Simulator::Addressed(std::string_view frame)
{
    // Only the station a request names answers it; frames too short to be
    // a request get no answer from any.
    if (settings_.variant == Variant::Ascii) {
        if (frame.size() < 7)
            return nullptr;
        const int high = HexDigitValue(frame[1]);
        const int low = HexDigitValue(frame[2]);
        return high < 0 || low < 0 ? nullptr : byNumber_[high * 16 + low];
    }
    if (frame.size() < static_cast<size_t>(kShortestBinaryRequest))
        return nullptr;
    return byNumber_[static_cast<uint8_t>(frame[4])];
}

int Simulator::AnswerAll(std::string_view frame, char* reply)
{
    // The first answer wins, as it would if each station heard the line.
    for (Station& s : stations_) {
        const int size = s.binary.Answer(frame, reply);
        if (size > 0)
            return size;
    }
    return 0;
}

void Simulator::DeliverCopy(std::string_view frame, const char* reply, int size, int64_t nowMs)
{
    Deliver(frame, QByteArray(reply, size), nowMs);
}

void Simulator::Deliver(std::string_view frame, QByteArray reply, int64_t nowMs)
{
    if (log)
        log("<- " + tools::DescribeBytes(frame.data(), static_cast<int>(frame.size())));
    if (reply.isEmpty()) {
        if (log)
            log("   (no reply)");
        return;
    }
    const int dropsBefore = faults_.dropped;
    const int delayMs = faults_.Apply(reply);
    if (reply.isEmpty()) {
        if (log && faults_.dropped != dropsBefore)
            log("   (reply dropped)");
        return;
    }
    ++replies;
    if (log)
        log("-> " + tools::DescribeBytes(reply.constData(), reply.size()) +
            (delayMs > 0 ? "  (" + std::to_string(delayMs) + " ms late)" : std::string()));
    // With nothing held back, a reply due now skips the queue.
    if (delayMs == 0 && outgoing_.empty())
        AppendReady(reply.constData(), reply.size());
    else
        outgoing_.push_back({nowMs + delayMs, reply});
}

char* Simulator::ReadyRoom(int size)
{
    const size_t needed = static_cast<size_t>(readySize_ + size);
    if (needed > ready_.size())
        ready_.resize(std::max(needed, 2 * ready_.size()));
    return ready_.data() + readySize_;
}

void Simulator::AppendReady(const char* bytes, int size)
{
    std::memcpy(ReadyRoom(size), bytes, static_cast<size_t>(size));
    readySize_ += size;
}

int64_t Simulator::NextDue() const
{
    if (readySize_ > 0)
        return 0;
    if (outgoing_.empty())  // as it always is without delays
        return -1;
    int64_t due = -1;
    for (const Outgoing& o : outgoing_)
        if (due < 0 || o.due < due)
            due = o.due;
    return due;
}

void Simulator::TakeLateReplies(int64_t nowMs)
{
    for (auto it = outgoing_.begin(); it != outgoing_.end();) {
        if (it->due <= nowMs) {
            AppendReady(it->bytes.constData(), it->bytes.size());
            it = outgoing_.erase(it);
        } else {
            ++it;
        }
    }
}

std::string_view Simulator::TakeDue(int64_t nowMs)
{
    // Late replies that are due go after those due at once, in their order.
    if (!outgoing_.empty())  // as it always is without delays
        TakeLateReplies(nowMs);
    const std::string_view due(ready_.data(), static_cast<size_t>(readySize_));
    readySize_ = 0;  // the bytes stay until the next reply is built over them
    return due;
}

void Simulator::TakeDue(int64_t nowMs, QByteArray& out)
{
    const std::string_view due = TakeDue(nowMs);
    out.append(due.data(), static_cast<int>(due.size()));
}

StopSignal::StopSignal()
{
    if (pipe(fds_) == 0) {
        fcntl(fds_[0], F_SETFD, FD_CLOEXEC);
        fcntl(fds_[1], F_SETFD, FD_CLOEXEC);
    }
}

StopSignal::~StopSignal()
{
    for (int fd : fds_)
        if (fd >= 0)
            close(fd);
}

void StopSignal::Raise()
{
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(fds_[1], &byte, 1);
}

bool StopSignal::Raised() const
{
    pollfd p{fds_[0], POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

namespace {

bool WriteAll(int fd, const char* data, int size, const StopSignal* stop)
{
    int done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, static_cast<size_t>(size - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            if (stop && stop->Raised())
                return false;  // a blocking write to a peer that reads nothing
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 1000) <= 0)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace

ServeEnd Serve(Simulator& simulator, int fd, const StopSignal* stop, int64_t clockStartNs, bool blockingReads,
               int idleMs)
{
    char buffer[512];
    int64_t lastInputMs = (SteadyNowNs() - clockStartNs) / 1000000;
    simulator.NewLine();
    if (blockingReads) {
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
            return ServeEnd::Failed;
        // A read that waits gives up after the idle time, so the time-out
        // costs nothing while requests come.
        if (idleMs > 0) {
            const timeval wait{idleMs / 1000, (idleMs % 1000) * 1000};
            if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0)
                return ServeEnd::Failed;
        }
    }
    for (;;) {
        // With no reply due and no frame half received there is nothing to
        // time: a read that waits saves a poll() per request.
        const bool block = blockingReads && simulator.NextDue() < 0 && !simulator.FramePending();
        bool readable = false;
        ssize_t n = 0;
        if (block) {
            n = read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                if (stop && stop->Raised())
                    return ServeEnd::Stopped;
                continue;
            }
            readable = true;
        } else {
            const int64_t nowMs = (SteadyNowNs() - clockStartNs) / 1000000;
            int timeout = -1;
            const int64_t due = simulator.NextDue();
            if (due >= 0)
                timeout = static_cast<int>(due > nowMs ? due - nowMs : 0);
            if (simulator.FramePending()) {
                const int64_t idleAt = lastInputMs + simulator.gapMs();
                const int untilIdle = static_cast<int>(idleAt > nowMs ? idleAt - nowMs : 0);
                if (timeout < 0 || untilIdle < timeout)
                    timeout = untilIdle;
            }
            if (idleMs > 0) {
                const int64_t closeAt = lastInputMs + idleMs;
                const int untilClose = static_cast<int>(closeAt > nowMs ? closeAt - nowMs : 0);
                if (timeout < 0 || untilClose < timeout)
                    timeout = untilClose;
            }

            pollfd fds[2] = {{fd, POLLIN, 0}, {stop ? stop->fd() : -1, POLLIN, 0}};
            const int ready = poll(fds, stop ? 2 : 1, timeout);
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                return ServeEnd::Failed;
            }
            if (stop && (fds[1].revents & POLLIN))
                return ServeEnd::Stopped;
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                n = read(fd, buffer, sizeof buffer);
                readable = true;
            }
        }

        // Read only when something is timed: per request a clock read costs about what the answer does.
        const bool timed = idleMs > 0 || simulator.Timed();
        const int64_t afterMs = timed ? (SteadyNowNs() - clockStartNs) / 1000000 : lastInputMs;
        if (readable) {
            if (n > 0) {
                simulator.Receive(buffer, static_cast<int>(n), afterMs);
                lastInputMs = afterMs;
            } else if (n == 0) {
                return ServeEnd::Closed;
            } else if (errno != EAGAIN && errno != EINTR) {
                return errno == EIO ? ServeEnd::Closed : ServeEnd::Failed;
            }
        } else if (simulator.FramePending() && afterMs - lastInputMs >= simulator.gapMs()) {
            simulator.LineIdle();
        }

        const std::string_view due = simulator.TakeDue(afterMs);
        if (!due.empty() && !WriteAll(fd, due.data(), static_cast<int>(due.size()), stop))
            return ServeEnd::Failed;
        if (idleMs > 0 && afterMs - lastInputMs >= idleMs && simulator.NextDue() < 0)
            return ServeEnd::Idle;
    }
}

}  // namespace tavkon::sim
