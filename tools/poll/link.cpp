#include "poll/link.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace tavkon::poll {

std::atomic<bool> gInterrupted{false};

int64_t SteadyNowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

namespace {

// Milliseconds left to `deadlineNs`, rounded up so that a wait never ends
// before it.
int MsUntil(int64_t deadlineNs)
{
    const int64_t left = deadlineNs - SteadyNowNs();
    return left <= 0 ? 0 : static_cast<int>((left + 999999) / 1000000);
}

}  // namespace

Link::~Link() = default;

std::unique_ptr<Link> Link::OpenSerial(const tools::SerialSettings& settings, QString* error)
{
    std::unique_ptr<QSerialPort> port = tools::OpenSerial(settings, error);
    if (!port)
        return nullptr;
    std::unique_ptr<Link> link(new Link(static_cast<int>(port->handle()), true));
    link->serial_ = std::move(port);
    return link;
}

std::unique_ptr<Link> Link::OpenTcp(const QString& host, int port, int timeoutMs, QString* error)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(host, static_cast<quint16>(port));
    if (!socket->waitForConnected(timeoutMs)) {
        *error = QString("cannot connect to %1:%2: %3").arg(host).arg(port).arg(socket->errorString());
        return nullptr;
    }
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const int fd = static_cast<int>(socket->socketDescriptor());
    if (fd < 0 || !tools::SetNonBlocking(fd)) {
        *error = QString("cannot use the connection to %1:%2").arg(host).arg(port);
        return nullptr;
    }
    std::unique_ptr<Link> link(new Link(fd, false));
    link->tcp_ = std::move(socket);
    return link;
}

bool Link::Send(const char* data, int size)
{
    if (unsettled_)
        Discard();
    int done = 0;
    while (done < size) {
        const ssize_t n = write(fd_, data + done, static_cast<size_t>(size - done));
        if (n > 0) {
            done += static_cast<int>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, 1000) <= 0 && !gInterrupted) {
                lost_ = true;
                return false;
            }
        } else if (!(n < 0 && errno == EINTR)) {
            lost_ = true;
            return false;
        }
        if (gInterrupted)
            return false;
    }
    return true;
}

int Link::Receive(char* buffer, int capacity, int want, int64_t deadlineNs)
{
    int got = 0;
    const int limit = want < 0 || want > capacity ? capacity : want;
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, MsUntil(deadlineNs));
        if (ready < 0 && errno == EINTR) {
            if (gInterrupted)
                break;
            continue;
        }
        if (ready <= 0)
            break;  // deadline
        // Read all that is there, so a reply longer than expected does not
        // spill into the next exchange.
        const ssize_t n = read(fd_, buffer + got, static_cast<size_t>(capacity - got));
        if (n > 0) {
            const int before = got;
            got += static_cast<int>(n);
            if (want < 0) {
                const void* end = std::memchr(buffer + before, '\r', static_cast<size_t>(got - before));
                if (end) {
                    const int length = static_cast<int>(static_cast<const char*>(end) - buffer) + 1;
                    unsettled_ = got > length;
                    return length;
                }
            } else if (got >= limit) {
                unsettled_ = got > limit;
                return limit;
            }
            if (got == capacity)
                break;
        } else if ((n == 0 && (!terminal_ || (p.revents & POLLHUP))) ||
                   (n < 0 && errno != EAGAIN && errno != EINTR)) {
            lost_ = true;  // end of file, or the pseudo-terminal's other side is gone
            break;
        }
    }
    // Nothing or not enough came in time: the rest may still be on its way.
    unsettled_ = true;
    return got < limit ? got : limit;
}

void Link::Discard()
{
    unsettled_ = false;
    if (terminal_) {
        tcflush(fd_, TCIFLUSH);
        return;
    }
    char scrap[256];
    for (;;) {
        const ssize_t n = read(fd_, scrap, sizeof scrap);
        if (n > 0)
            continue;
        if (n == 0)
            lost_ = true;
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
}

}  // namespace tavkon::poll
