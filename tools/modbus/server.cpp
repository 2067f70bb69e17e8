#include "modbus/server.h"

#include "common/backoff.h"
#include "common/clock.h"

#include <modbus/modbus.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <system_error>
#include <unistd.h>

namespace tavkon::modbus {

namespace {

constexpr int kBacklog = 64;
// Serving threads under load may not slow the polling loop down.
constexpr int kServingNice = 19;
// Descriptors beside the clients': standard streams, the listener, the
// line, Qt's and the driver's, and clients made room for and not yet gone.
constexpr rlim_t kSpareDescriptors = 64;
// accept() short of descriptors or memory tries again after this, doubled
// after each failure up to the most.
constexpr int kAcceptBackoffFirstMs = 100;
constexpr int kAcceptBackoffMostMs = 1000;
// A failing accept() is reported at most this often.
constexpr int64_t kAcceptTroubleToldEveryNs = 60 * int64_t(1000) * tools::kNsPerMs;

std::string PeerText(const sockaddr_storage& peer)
{
    char text[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (peer.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(peer);
        inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        port = ntohs(a.sin_port);
        return std::string(text) + ":" + std::to_string(port);
    }
    const auto& a = reinterpret_cast<const sockaddr_in6&>(peer);
    inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
    port = ntohs(a.sin6_port);
    return "[" + std::string(text) + "]:" + std::to_string(port);
}

// The threads started with these blocked leave every signal to the loop's
// thread, where SIGINT and SIGTERM end its waits.
class SignalsBlocked {
public:
    SignalsBlocked()
    {
        sigset_t blocked;
        sigemptyset(&blocked);
        for (int s : {SIGINT, SIGTERM, SIGUSR1, SIGPIPE})
            sigaddset(&blocked, s);
        pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

private:
    sigset_t previous_;
};

// Raises the soft open-file limit so that --max-clients clients fit, as far
// as the hard limit lets it; says so when they do not fit.
void FitOpenFileLimit(int maxClients)
{
    const rlim_t needed = rlim_t(maxClients) + kSpareDescriptors;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed)
        return;
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed : std::min(needed, limit.rlim_max);
    if (raised.rlim_cur > limit.rlim_cur && setrlimit(RLIMIT_NOFILE, &raised) == 0)
        limit = raised;
    if (limit.rlim_cur < needed)
        std::fprintf(stderr,
                     "tavkon-modbus: the open-file limit of %llu descriptors fits about %lld of the %d clients of "
                     "--max-clients; more wait to be accepted until others leave (raise it: LimitNOFILE=, "
                     "ulimit -n)\n",
                     static_cast<unsigned long long>(limit.rlim_cur),
                     std::max(0LL, static_cast<long long>(limit.rlim_cur) - static_cast<long long>(kSpareDescriptors)),
                     maxClients);
}

// The requests of one connection, each framed by the length its MBAP
// header gives, whatever its function; the thread waits on the socket
// itself with poll(), which takes any descriptor number.
class Framer {
public:
    enum class Got { Request, Closed, Silent, Cut, Garbage };

    explicit Framer(int fd) : fd_(fd) {}

    // The next request, waited for until `idleUntilNs` for its first byte
    // and at most `byteTimeoutMs` between the next ones.
    Got Next(int64_t idleUntilNs, int byteTimeoutMs)
    {
        std::memmove(bytes_, bytes_ + used_, size_t(have_ - used_));
        have_ -= used_;
        used_ = 0;
        for (;;) {
            if (have_ >= kMbapLength) {
                const int protocol = bytes_[2] << 8 | bytes_[3];
                const int count = bytes_[4] << 8 | bytes_[5];
                // No Modbus TCP client sends these: what comes next cannot
                // be framed.
                if (protocol != 0 || count < 2 || count > kMaxMbapCount)
                    return Got::Garbage;
                if (have_ >= 6 + count) {
                    used_ = 6 + count;
                    return Got::Request;
                }
            }
            int waitMs = byteTimeoutMs;
            if (have_ == 0) {
                const int64_t left = idleUntilNs - tools::SteadyNowNs();
                if (left <= 0)
                    return Got::Silent;
                waitMs = static_cast<int>(std::min<int64_t>((left + tools::kNsPerMs - 1) / tools::kNsPerMs, 1 << 30));
            }
            pollfd p{fd_, POLLIN, 0};
            const int ready = poll(&p, 1, waitMs);
            if (ready < 0 && errno != EINTR)
                return Got::Closed;
            if (ready == 0 && have_ > 0)
                return Got::Cut;
            if (ready <= 0)
                continue;
            const ssize_t n = recv(fd_, bytes_ + have_, sizeof bytes_ - size_t(have_), MSG_DONTWAIT);
            if (n > 0)
                have_ += static_cast<int>(n);
            else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return Got::Closed;
        }
    }
    const uint8_t* request() const { return bytes_; }
    int length() const { return used_; }

private:
    const int fd_;
    // A whole request and the start of the next one that came with it.
    uint8_t bytes_[2 * MODBUS_TCP_MAX_ADU_LENGTH];
    int have_ = 0;
    int used_ = 0;  // the request last returned
};

}  // namespace

Server::Server(const ServerSettings& settings, const AllowList& allow, const ServeRules& rules,
               const ServedBooks& books, WriteHandoff& handoff, Counts& counts)
    : settings_(settings), allow_(allow), rules_(rules), books_(books), handoff_(handoff), counts_(counts),
      stop_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    allow_.DefaultToLoopback();
}

Server::~Server()
{
    Stop();
    if (listenCtx_)
        modbus_free(listenCtx_);
    if (listener_ >= 0)
        close(listener_);
    if (stop_ >= 0)
        close(stop_);
}

bool Server::Listen(std::string* why)
{
    FitOpenFileLimit(settings_.maxClients);
    const std::string service = std::to_string(settings_.port);
    listenCtx_ = modbus_new_tcp_pi(settings_.host.empty() ? nullptr : settings_.host.c_str(), service.c_str());
    if (!listenCtx_) {
        *why = std::string("cannot listen: ") + modbus_strerror(errno);
        return false;
    }
    listener_ = modbus_tcp_pi_listen(listenCtx_, kBacklog);
    if (listener_ < 0) {
        *why = "cannot listen on " + (settings_.host.empty() ? std::string("*") : settings_.host) + ":" + service +
               ": " + modbus_strerror(errno);
        return false;
    }
    // Accepting never blocks: a connection gone between poll() and
    // accept() leaves nothing to wait for.
    fcntl(listener_, F_SETFL, fcntl(listener_, F_GETFL) | O_NONBLOCK);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
        port_ = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(bound).sin_port
                                                 : reinterpret_cast<sockaddr_in6&>(bound).sin6_port);
    return true;
}

void Server::Start()
{
    SignalsBlocked blocked;
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

void Server::Stop()
{
    if (!acceptThread_.joinable())
        return;
    const uint64_t one = 1;
    if (write(stop_, &one, sizeof one) < 0) {
        // The counter is far from full; nothing to do either way.
    }
    acceptThread_.join();
}

void Server::AcceptLoop()
{
    // While accept() is short of descriptors or memory, the listener rests
    // until the next try instead of waking this thread at once again.
    int backoffMs = 0;  // the delay now resting; 0 while accepting
    tools::Backoff acceptBackoff(kAcceptBackoffFirstMs, kAcceptBackoffMostMs);
    int64_t retryAtNs = 0;
    for (;;) {
        const int64_t now = tools::SteadyNowNs();
        const bool resting = backoffMs > 0 && now < retryAtNs;
        const int waitMs =
            resting ? static_cast<int>((retryAtNs - now + tools::kNsPerMs - 1) / tools::kNsPerMs) : 1000;
        pollfd p[3] = {{resting ? -1 : listener_, POLLIN, 0}, {stop_, POLLIN, 0}, {CountsRequestFd(), POLLIN, 0}};
        const int n = poll(p, p[2].fd >= 0 ? 3 : 2, waitMs);
        Reap(false);
        if (n < 0 && errno != EINTR)
            break;
        if (p[1].revents)
            break;
        if (p[2].revents && TakeCountsRequest())
            std::fprintf(stderr, "tavkon-modbus: %s\n", CountsLine(counts_).c_str());
        if (!p[0].revents)
            continue;
        switch (Accept()) {
        case Accepted::OutOfResources:
            backoffMs = acceptBackoff.NextDelayMs();
            retryAtNs = tools::SteadyNowNs() + backoffMs * tools::kNsPerMs;
            break;
        case Accepted::Connection:
            if (backoffMs > 0 && settings_.verbose)
                std::fprintf(stderr, "tavkon-modbus: accepting clients again\n");
            backoffMs = 0;
            acceptBackoff.Reset();
            break;
        case Accepted::None:
            break;
        }
    }
    Reap(true);
}

Server::Accepted Server::Accept()
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd = accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM)
            return Accepted::None;  // gone before it was accepted, or nothing waiting
        const int64_t now = tools::SteadyNowNs();
        if (acceptTroubleToldNs_ == 0 || now - acceptTroubleToldNs_ >= kAcceptTroubleToldEveryNs) {
            rlimit limit{};
            getrlimit(RLIMIT_NOFILE, &limit);
            std::fprintf(stderr,
                         "tavkon-modbus: cannot accept clients: %s (%ld clients connected, open-file limit %llu); "
                         "trying again in up to %d ms until it can\n",
                         std::strerror(errno), counts_.clientsNow.load(),
                         static_cast<unsigned long long>(limit.rlim_cur), kAcceptBackoffMostMs);
            acceptTroubleToldNs_ = now;
        }
        return Accepted::OutOfResources;
    }
    const std::string peerText = PeerText(peer);
    if (!allow_.Allows(reinterpret_cast<const sockaddr*>(&peer), length)) {
        ++counts_.refusedNotAllowed;
        if (settings_.verbose)
            std::fprintf(stderr, "tavkon-modbus: refused %s: not in --allow\n", peerText.c_str());
        close(fd);
        return Accepted::Connection;
    }
    long taken = 0;
    for (const auto& c : clients_) {
        std::lock_guard<std::mutex> hold(c->lock);
        taken += !c->evicted && !c->finished;
    }
    if (taken >= settings_.maxClients && !MakeRoom(peerText)) {
        ++counts_.refusedFull;
        if (settings_.verbose)
            std::fprintf(stderr, "tavkon-modbus: refused %s: %d clients connected already, all busy\n",
                         peerText.c_str(), settings_.maxClients);
        close(fd);
        return Accepted::Connection;
    }
    modbus_t* ctx = modbus_new_tcp_pi(nullptr, "0");
    if (!ctx) {
        close(fd);
        return Accepted::OutOfResources;
    }
    modbus_set_socket(ctx, fd);
    // An answer the client leaves untaken holds its thread no longer than
    // its silence would.
    timeval sendTimeout{settings_.idleTimeoutMs / 1000, settings_.idleTimeoutMs % 1000 * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    auto client = std::make_unique<Client>();
    client->fd = fd;
    client->peer = peerText;
    client->idleSinceNs = tools::SteadyNowNs();
    Client& c = *client;
    clients_.push_back(std::move(client));
    ++counts_.clientsAccepted;
    ++counts_.clientsNow;
    try {
        c.thread = std::thread([this, &c, ctx] { Serve(c, ctx); });
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "tavkon-modbus: refused %s: no thread for it: %s\n", peerText.c_str(), e.what());
        --counts_.clientsNow;
        modbus_free(ctx);
        close(fd);
        clients_.pop_back();
        return Accepted::OutOfResources;
    }
    if (settings_.verbose)
        std::fprintf(stderr, "tavkon-modbus: client %s connected\n", c.peer.c_str());
    return Accepted::Connection;
}

bool Server::MakeRoom(const std::string& newcomer)
{
    // A client that turned busy between the look and the eviction is passed
    // over for the next one idle longest.
    for (size_t tries = 0; tries <= clients_.size(); ++tries) {
        Client* longest = nullptr;
        int64_t since = 0;
        for (const auto& c : clients_) {
            std::lock_guard<std::mutex> hold(c->lock);
            if (c->evicted || c->finished || c->fd < 0 || c->phase == Phase::Busy)
                continue;
            if (!longest || c->idleSinceNs < since) {
                longest = c.get();
                since = c->idleSinceNs;
            }
        }
        if (!longest)
            return false;
        std::lock_guard<std::mutex> hold(longest->lock);
        if (longest->evicted || longest->finished || longest->fd < 0 || longest->phase == Phase::Busy)
            continue;
        longest->evicted = true;
        // Its thread wakes, from a wait for a request or from send(), and ends.
        shutdown(longest->fd, SHUT_RDWR);
        ++counts_.evicted;
        if (settings_.verbose)
            std::fprintf(stderr, "tavkon-modbus: client %s, idle %lld ms, makes room for %s\n",
                         longest->peer.c_str(), static_cast<long long>((tools::SteadyNowNs() - since) / tools::kNsPerMs),
                         newcomer.c_str());
        return true;
    }
    return false;
}

bool Server::Enter(Client& client, Phase phase)
{
    std::lock_guard<std::mutex> hold(client.lock);
    if (client.evicted)
        return false;
    client.phase = phase;
    // Idle since the answer was handed over: taken before the client can
    // have it, so that the client answered last is the last idle, however
    // late this thread gets to run after its send().
    if (phase == Phase::Sending)
        client.idleSinceNs = tools::SteadyNowNs();
    return true;
}

void Server::Serve(Client& client, modbus_t* ctx)
{
    modbus_mapping_t* mapping = modbus_mapping_new(0, 0, tools::kImageRegisters, tools::kImageRegisters);
    const char* why = "disconnected";
    // Serving yields the processor to the polling loop whenever both want it;
    // alone, it has all of it.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kServingNice);
    Framer framer(modbus_get_socket(ctx));
    const int64_t idleNs = int64_t(settings_.idleTimeoutMs) * tools::kNsPerMs;
    int64_t idleSinceNs;
    {
        std::lock_guard<std::mutex> hold(client.lock);
        idleSinceNs = client.idleSinceNs;
    }
    while (mapping) {
        // A peer that closed, mid-request or between requests, is no fault;
        // one silent for the idle time, or a request cut short or of
        // another protocol, is. Stop() and MakeRoom() shut the socket,
        // which ends as closed.
        const Framer::Got got = framer.Next(idleSinceNs + idleNs, settings_.byteTimeoutMs);
        if (got == Framer::Got::Silent) {
            ++counts_.droppedSilent;
            why = "silent, disconnected";
            break;
        }
        if (got == Framer::Got::Cut || got == Framer::Got::Garbage) {
            ++counts_.droppedBadRequest;
            why = got == Framer::Got::Cut ? "sent an incomplete request, disconnected"
                                          : "sent a request with a wrong header, disconnected";
            break;
        }
        if (got != Framer::Got::Request || !Enter(client, Phase::Busy))
            break;
        const uint8_t* request = framer.request();
        const int length = framer.length();
        ++counts_.requests;
        const Plan plan = MapRequest(request, length, rules_);
        Exception e = plan.exception;
        if (plan.action == Action::Read) {
            uint16_t* into = plan.inputRegisters ? mapping->tab_input_registers : mapping->tab_registers;
            e = books_.Answer(plan, into + plan.first);
        } else if (plan.action == Action::Write) {
            e = handoff_.Submit(plan);
        }
        // Exceptions and the identification are built here, the rest by libmodbus.
        uint8_t own[MODBUS_TCP_MAX_ADU_LENGTH];
        int ownLength = 0;
        if (e != kNoException) {
            counts_.CountException(e);
            ExceptionReply(request, e, own);
            ownLength = kExceptionReplyLength;
        } else if (plan.action == Action::Identify) {
            ownLength = IdentityReply(request, plan, TAVKON_VERSION, own);
        }
        if (!Enter(client, Phase::Sending))
            break;
        int sent;
        errno = 0;
        if (ownLength > 0) {
            sent = static_cast<int>(send(modbus_get_socket(ctx), own, size_t(ownLength), MSG_NOSIGNAL));
            if (sent >= 0 && sent != ownLength) {
                errno = EAGAIN;  // cut short by the send time-out
                sent = -1;
            }
        } else {
            // libmodbus's own reply: one send() of it all, or EMBBADDATA when
            // the time-out cut it short.
            sent = modbus_reply(ctx, request, length, mapping);
        }
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EMBBADDATA) {
                ++counts_.droppedNotReading;
                why = "left an answer untaken for the idle time, disconnected";
            }
            break;
        }
        if (!Enter(client, Phase::Waiting))
            break;
        idleSinceNs = tools::SteadyNowNs();
    }
    bool evicted;
    {
        std::lock_guard<std::mutex> hold(client.lock);
        evicted = client.evicted;
        close(client.fd);
        client.fd = -1;
    }
    if (evicted)
        why = "idle longest when a new client came at --max-clients, disconnected";
    if (settings_.verbose)
        std::fprintf(stderr, "tavkon-modbus: client %s %s\n", client.peer.c_str(), why);
    if (mapping)
        modbus_mapping_free(mapping);
    modbus_set_socket(ctx, -1);
    modbus_free(ctx);
    --counts_.clientsNow;
    std::lock_guard<std::mutex> hold(client.lock);
    client.finished = true;
}

void Server::Reap(bool all)
{
    for (auto it = clients_.begin(); it != clients_.end();) {
        Client& c = **it;
        bool finished;
        {
            std::lock_guard<std::mutex> hold(c.lock);
            // A thread in the middle of a request wakes up on a shut socket.
            if (all && c.fd >= 0)
                shutdown(c.fd, SHUT_RDWR);
            finished = c.finished;
        }
        if (!finished && !all) {
            ++it;
            continue;
        }
        c.thread.join();
        it = clients_.erase(it);
    }
}

}  // namespace tavkon::modbus
