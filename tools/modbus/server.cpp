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
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/epoll.h>
#include <system_error>
#include <unistd.h>

namespace tavkon::modbus {

namespace {

constexpr int kBacklog = 64;
// The serving thread under load may not slow the polling loop down.
constexpr int kServingNice = 19;
// Descriptors beside the clients': standard streams, the listener, epoll,
// libmodbus's reply pair, the line, Qt's and the driver's.
constexpr rlim_t kSpareDescriptors = 64;
// accept() short of descriptors or memory tries again after this, doubled
// after each failure up to the most.
constexpr int kAcceptBackoffFirstMs = 100;
constexpr int kAcceptBackoffMostMs = 1000;
// A failing accept() is reported at most this often.
constexpr int64_t kAcceptTroubleToldEveryNs = 60 * int64_t(1000) * tools::kNsPerMs;
// The clients' time-outs are looked at least this often, and connections
// accepted at most this many at a wake-up, so that neither holds up the rest.
constexpr int64_t kSweepMostNs = 100 * tools::kNsPerMs;
constexpr int kAcceptsAtOnce = 16;
constexpr int kEventsAtOnce = 64;
// What the epoll events of the sources beside the clients carry; a
// client's carry its address.
enum Source : uint64_t { kListener, kStop, kCountsRequest, kWritesAnswered, kSources };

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

// The thread started with these blocked leaves every signal to the loop's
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

}  // namespace

Server::Server(const ServerSettings& settings, const AllowList& allow, const ServeRules& rules, ServedBooks& books,
               WriteHandoff& handoff, Counts& counts) :
    settings_(settings),
    allow_(allow),
    rules_(rules),
    books_(books),
    handoff_(handoff),
    counts_(counts),
    stop_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
    epoll_(epoll_create1(EPOLL_CLOEXEC))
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
    if (epoll_ >= 0)
        close(epoll_);
}

bool Server::Listen(std::string* why)
{
    FitOpenFileLimit(settings_.maxClients);
    if (epoll_ < 0 || stop_ < 0) {
        *why = std::string("cannot wait for clients: ") + std::strerror(errno);
        return false;
    }
    if (!replies_.Open(why))
        return false;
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
    // Accepting never blocks: a connection gone between the wake-up and
    // accept() leaves nothing to wait for.
    fcntl(listener_, F_SETFL, fcntl(listener_, F_GETFL) | O_NONBLOCK);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
        port_ = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(bound).sin_port
                                                 : reinterpret_cast<sockaddr_in6&>(bound).sin6_port);
    const std::pair<int, Source> sources[] = {{listener_, kListener},
                                              {stop_, kStop},
                                              {CountsRequestFd(), kCountsRequest},
                                              {handoff_.answeredFd(), kWritesAnswered}};
    for (const auto& [fd, source] : sources) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u64 = source;
        if (fd >= 0 && epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e) != 0) {
            *why = std::string("cannot wait for clients: ") + std::strerror(errno);
            return false;
        }
    }
    return true;
}

void Server::Start()
{
    SignalsBlocked blocked;
    thread_ = std::thread([this] { Run(); });
}

void Server::Stop()
{
    if (!thread_.joinable())
        return;
    const uint64_t one = 1;
    if (write(stop_, &one, sizeof one) < 0) {
        // The counter is far from full; nothing to do either way.
    }
    thread_.join();
}

void Server::Run()
{
    // Serving yields the processor to the polling loop whenever both want it;
    // alone, it has all of it.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kServingNice);
    // While accept() is short of descriptors or memory, the listener rests
    // until the next try instead of waking this thread at once again.
    tools::Backoff acceptBackoff(kAcceptBackoffFirstMs, kAcceptBackoffMostMs);
    bool resting = false;
    int64_t retryAtNs = 0;
    int64_t sweepAtNs = 0;
    epoll_event events[kEventsAtOnce];
    // Taken once a wake-up: what the events took is far below the
    // millisecond the waits are counted in.
    int64_t now = tools::SteadyNowNs();
    for (;;) {
        if (resting && now >= retryAtNs) {
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.u64 = kListener;
            epoll_ctl(epoll_, EPOLL_CTL_MOD, listener_, &e);
            resting = false;
        }
        if (now >= sweepAtNs)
            sweepAtNs = Sweep(now);
        int64_t wakeAtNs = std::min(sweepAtNs, now + 1000 * tools::kNsPerMs);
        if (resting)
            wakeAtNs = std::min(wakeAtNs, retryAtNs);
        const int waitMs = static_cast<int>((wakeAtNs - now + tools::kNsPerMs - 1) / tools::kNsPerMs);
        const int n = epoll_wait(epoll_, events, kEventsAtOnce, std::max(waitMs, 0));
        if (n < 0 && errno != EINTR)
            break;
        now = tools::SteadyNowNs();
        bool stopping = false;
        for (int i = 0; i < n; ++i) {
            const epoll_event& e = events[i];
            switch (e.data.u64) {
            case kListener:
                if (resting)
                    break;
                for (int k = 0; k < kAcceptsAtOnce; ++k) {
                    const Accepted a = Accept();
                    if (a == Accepted::OutOfResources) {
                        resting = true;
                        retryAtNs = tools::SteadyNowNs() + acceptBackoff.NextDelayMs() * tools::kNsPerMs;
                        epoll_event rest{};
                        rest.data.u64 = kListener;
                        epoll_ctl(epoll_, EPOLL_CTL_MOD, listener_, &rest);
                        break;
                    }
                    if (a == Accepted::None)
                        break;
                    if (acceptBackoff.peekMs() != kAcceptBackoffFirstMs && settings_.verbose)
                        std::fprintf(stderr, "tavkon-modbus: accepting clients again\n");
                    acceptBackoff.Reset();
                }
                break;
            case kStop: stopping = true; break;
            case kCountsRequest:
                if (TakeCountsRequest())
                    std::fprintf(stderr, "tavkon-modbus: %s\n", CountsLine(counts_).c_str());
                break;
            case kWritesAnswered: Answered(now); break;
            default: {
                Client& c = *static_cast<Client*>(e.data.ptr);
                if (c.connection.fd() < 0)
                    break;  // disconnected by an event before this one
                if (e.events & EPOLLOUT)
                    Writable(c, now);
                else if (e.events & (EPOLLIN | EPOLLHUP | EPOLLERR))
                    Readable(c, now);
            }
            }
        }
        gone_.clear();
        if (stopping)
            break;
    }
    while (!clients_.empty())
        Drop(*clients_.begin()->second, "disconnected");
    gone_.clear();
}

Server::Accepted Server::Accept()
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd = accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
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
    if (clients_.size() >= size_t(settings_.maxClients) && !MakeRoom(peerText)) {
        ++counts_.refusedFull;
        if (settings_.verbose)
            std::fprintf(stderr, "tavkon-modbus: refused %s: %d clients connected already, all busy\n",
                         peerText.c_str(), settings_.maxClients);
        close(fd);
        return Accepted::Connection;
    }
    auto client = std::make_unique<Client>(fd);
    client->id = ++nextId_;
    client->peer = peerText;
    client->idleSinceNs = tools::SteadyNowNs();
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.ptr = client.get();
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e) != 0) {
        close(fd);
        return Accepted::OutOfResources;
    }
    client->events = EPOLLIN;
    if (settings_.verbose)
        std::fprintf(stderr, "tavkon-modbus: client %s connected\n", peerText.c_str());
    clients_.emplace(client->id, std::move(client));
    ++counts_.clientsAccepted;
    ++counts_.clientsNow;
    return Accepted::Connection;
}

bool Server::MakeRoom(const std::string& newcomer)
{
    Client* longest = nullptr;
    for (const auto& [id, c] : clients_)
        if (!c->write && (!longest || c->idleSinceNs < longest->idleSinceNs))
            longest = c.get();
    if (!longest)
        return false;
    ++counts_.evicted;
    if (settings_.verbose)
        std::fprintf(stderr, "tavkon-modbus: client %s, idle %lld ms, makes room for %s\n", longest->peer.c_str(),
                     static_cast<long long>((tools::SteadyNowNs() - longest->idleSinceNs) / tools::kNsPerMs),
                     newcomer.c_str());
    Drop(*longest, "idle longest when a new client came at --max-clients, disconnected");
    return true;
}

void Server::Readable(Client& c, int64_t nowNs)
{
    // A peer that closed, mid-request or between requests, is no fault.
    switch (c.connection.Receive()) {
    case Connection::Received::Nothing: return;
    case Connection::Received::Closed: Drop(c, "disconnected"); return;
    case Connection::Received::Bytes:
        c.bytesAtNs = nowNs;
        Work(c, nowNs);
        return;
    }
}

void Server::Writable(Client& c, int64_t nowNs)
{
    Flush(c, nowNs);
    // Taken in full: the requests that came meanwhile are next.
    if (c.connection.fd() >= 0 && !c.connection.sending() && !c.write)
        Work(c, nowNs);
}

void Server::Work(Client& c, int64_t nowNs)
{
    // Answers it has not taken yet come first: EPOLLOUT is watched for them.
    if (c.connection.sending())
        return;
    const uint8_t* request = nullptr;
    int length = 0;
    bool answered = false;
    while (!c.write) {
        const Connection::Framed framed = c.connection.Next(&request, &length);
        if (framed == Connection::Framed::Partial)
            break;
        if (framed == Connection::Framed::Garbage) {
            ++counts_.droppedBadRequest;
            Drop(c, "sent a request with a wrong header, disconnected");
            return;
        }
        // The replies to requests that came together leave in one send().
        answered |= Answer(c, request, length, nowNs);
        if (c.connection.fd() < 0)
            return;
    }
    if (answered)
        Flush(c, nowNs);
    else
        Watch(c, c.write ? 0u : uint32_t(EPOLLIN));
}

bool Server::Answer(Client& c, const uint8_t* request, int length, int64_t nowNs)
{
    ++counts_.requests;
    MapRequest(request, length, rules_, plan_);
    const Plan& plan = plan_;
    Exception e = plan.exception;
    if (plan.action == Action::Read) {
        e = books_.Answer(plan, replies_.registers(plan.inputRegisters) + plan.first, nowNs);
    } else if (plan.action == Action::Write) {
        c.write = handoff_.Post(plan, c.id);
        if (c.write) {
            // Answered when the loop has the outcome, and the next request after it.
            c.writeRequest.assign(request, request + length);
            return false;
        }
        e = kServerDeviceFailure;
    }
    Reply(c, request, length, plan, e);
    return true;
}

void Server::Reply(Client& c, const uint8_t* request, int length, const Plan& plan, Exception e)
{
    // Exceptions and the identification are built here, the rest by libmodbus.
    uint8_t reply[kMaxAdu];
    int replyLength = -1;
    if (e == kNoException && plan.action == Action::Identify) {
        replyLength = IdentityReply(request, plan, TAVKON_VERSION, reply);
    } else if (e == kNoException) {
        // Most requests come one at a time, after the last answer was taken.
        if (c.connection.Clear()) {
            const int sent = replies_.Send(c.connection.fd(), request, length);
            if (sent > 0)
                return;
            if (sent < 0) {
                Drop(c, "disconnected");
                return;
            }
        }
        replyLength = replies_.Build(request, length, reply);
    }
    if (replyLength < 0 && e == kNoException)
        e = kServerDeviceFailure;
    if (e != kNoException) {
        counts_.CountException(e);
        ExceptionReply(request, e, reply);
        replyLength = kExceptionReplyLength;
    }
    c.connection.Queue(reply, replyLength);
}

void Server::Flush(Client& c, int64_t nowNs)
{
    const bool wasBlocked = c.blockedSinceNs != 0;
    // Most replies went straight to the socket and left nothing queued.
    switch (c.connection.sending() ? c.connection.Flush() : Connection::Sent::All) {
    case Connection::Sent::All:
        // Idle since its answer was handed over, so that the client
        // answered last is the last idle.
        c.blockedSinceNs = 0;
        c.idleSinceNs = nowNs;
        Watch(c, c.write ? 0u : uint32_t(EPOLLIN));
        return;
    case Connection::Sent::Blocked:
        // Idle, and its requests wait in the socket, until it takes its answers.
        if (!wasBlocked)
            c.blockedSinceNs = c.idleSinceNs = nowNs;
        Watch(c, EPOLLOUT);
        return;
    case Connection::Sent::Failed: Drop(c, "disconnected"); return;
    }
}

void Server::Answered(int64_t nowNs)
{
    for (const std::shared_ptr<WriteJob>& job : handoff_.TakeAnswered()) {
        const auto it = clients_.find(job->client);
        if (it == clients_.end() || it->second->write != job)
            continue;  // disconnected meanwhile
        Client& c = *it->second;
        c.write.reset();
        Reply(c, c.writeRequest.data(), static_cast<int>(c.writeRequest.size()), job->plan, job->outcome);
        if (c.connection.fd() < 0)
            continue;
        // The wait for the rest of a request starts again now.
        c.bytesAtNs = nowNs;
        Flush(c, nowNs);
        if (c.connection.fd() >= 0 && !c.connection.sending())
            Work(c, nowNs);
    }
}

int64_t Server::Sweep(int64_t nowNs)
{
    const int64_t idleNs = int64_t(settings_.idleTimeoutMs) * tools::kNsPerMs;
    const int64_t byteNs = int64_t(settings_.byteTimeoutMs) * tools::kNsPerMs;
    int64_t next = nowNs + std::min({kSweepMostNs, idleNs, byteNs});
    std::vector<std::pair<Client*, int>> late;  // and why: 0 silent, 1 cut short, 2 not reading
    for (const auto& [id, c] : clients_) {
        int64_t until;
        int why;
        if (c->connection.sending()) {
            until = c->blockedSinceNs + idleNs;
            why = 2;
        } else if (c->write) {
            continue;  // waits for the line, not for the client
        } else if (c->connection.partial()) {
            until = c->bytesAtNs + byteNs;
            why = 1;
        } else {
            until = c->idleSinceNs + idleNs;
            why = 0;
        }
        if (until <= nowNs)
            late.emplace_back(c.get(), why);
        else
            next = std::min(next, until);
    }
    for (const auto& [c, why] : late) {
        if (why == 0) {
            ++counts_.droppedSilent;
            Drop(*c, "silent, disconnected");
        } else if (why == 1) {
            ++counts_.droppedBadRequest;
            Drop(*c, "sent an incomplete request, disconnected");
        } else {
            ++counts_.droppedNotReading;
            Drop(*c, "left an answer untaken for the idle time, disconnected");
        }
    }
    gone_.clear();
    return next;
}

void Server::Watch(Client& c, uint32_t events)
{
    if (c.events == events)
        return;
    epoll_event e{};
    e.events = events;
    e.data.ptr = &c;
    epoll_ctl(epoll_, EPOLL_CTL_MOD, c.connection.fd(), &e);
    c.events = events;
}

void Server::Drop(Client& c, const char* why)
{
    const auto it = clients_.find(c.id);
    if (it == clients_.end())
        return;
    if (settings_.verbose)
        std::fprintf(stderr, "tavkon-modbus: client %s %s\n", c.peer.c_str(), why);
    epoll_ctl(epoll_, EPOLL_CTL_DEL, c.connection.fd(), nullptr);
    close(c.connection.fd());
    c.connection.MarkClosed();
    --counts_.clientsNow;
    gone_.push_back(std::move(it->second));
    clients_.erase(it);
}

}  // namespace tavkon::modbus
