#include "modbus/server.h"

#include "common/clock.h"

#include <modbus/modbus.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavkon::modbus {

namespace {

constexpr int kBacklog = 64;
// Serving threads under load may not slow the polling loop down.
constexpr int kServingNice = 19;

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

}  // namespace

Server::Server(const ServerSettings& settings, const AllowList& allow, const ServeRules& rules,
               const BookShelf& shelf, WriteDesk& desk, Counts& counts)
    : settings_(settings), allow_(allow), rules_(rules), shelf_(shelf), desk_(desk), counts_(counts),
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
    for (;;) {
        pollfd p[3] = {{listener_, POLLIN, 0}, {stop_, POLLIN, 0}, {CountsRequestFd(), POLLIN, 0}};
        const int n = poll(p, p[2].fd >= 0 ? 3 : 2, 1000);
        Reap(false);
        if (n < 0 && errno != EINTR)
            break;
        if (p[1].revents)
            break;
        if (p[2].revents && TakeCountsRequest())
            std::fprintf(stderr, "tavkon-modbus: %s\n", CountsLine(counts_).c_str());
        if (p[0].revents)
            Accept();
    }
    Reap(true);
}

void Server::Accept()
{
    int listening = listener_;
    const int fd = modbus_tcp_pi_accept(listenCtx_, &listening);
    if (fd < 0)
        return;
    // libmodbus keeps the connection as the context's own; it is the
    // client's from here on.
    modbus_set_socket(listenCtx_, -1);
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const bool known = getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
    if (!known || !allow_.Allows(reinterpret_cast<const sockaddr*>(&peer), length)) {
        ++counts_.refusedNotAllowed;
        if (settings_.verbose)
            std::fprintf(stderr, "tavkon-modbus: refused %s: not in --allow\n", known ? PeerText(peer).c_str() : "?");
        close(fd);
        return;
    }
    if (counts_.clientsNow >= settings_.maxClients) {
        ++counts_.refusedFull;
        if (settings_.verbose)
            std::fprintf(stderr, "tavkon-modbus: refused %s: %d clients connected already\n", PeerText(peer).c_str(),
                         settings_.maxClients);
        close(fd);
        return;
    }
    modbus_t* ctx = modbus_new_tcp_pi(nullptr, "0");
    if (!ctx) {
        close(fd);
        return;
    }
    modbus_set_socket(ctx, fd);
    modbus_set_byte_timeout(ctx, static_cast<uint32_t>(settings_.byteTimeoutMs / 1000),
                            static_cast<uint32_t>(settings_.byteTimeoutMs % 1000 * 1000));
    ++counts_.clientsAccepted;
    ++counts_.clientsNow;
    auto client = std::make_unique<Client>();
    client->fd = fd;
    client->peer = PeerText(peer);
    if (settings_.verbose)
        std::fprintf(stderr, "tavkon-modbus: client %s connected\n", client->peer.c_str());
    Client& c = *client;
    clients_.push_back(std::move(client));
    c.thread = std::thread([this, &c, ctx] { Serve(c, ctx); });
}

void Server::Serve(Client& client, modbus_t* ctx)
{
    uint8_t request[MODBUS_TCP_MAX_ADU_LENGTH];
    modbus_mapping_t* mapping = modbus_mapping_new(0, 0, tools::kImageRegisters, tools::kImageRegisters);
    const char* why = "disconnected";
    // Serving yields the processor to the polling loop whenever both want it;
    // alone, it has all of it.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kServingNice);
    modbus_set_indication_timeout(ctx, static_cast<uint32_t>(settings_.idleTimeoutMs / 1000),
                                  static_cast<uint32_t>(settings_.idleTimeoutMs % 1000 * 1000));
    while (mapping) {
        const int64_t waitStart = tools::SteadyNowNs();
        const int length = modbus_receive(ctx, request);
        if (length == 0)
            continue;
        if (length < 0) {
            // A peer that closed, mid-request or between requests, is no
            // fault; one silent for the idle time, or a request cut short or
            // out of bounds, is. Stop() shuts the socket, which ends as closed.
            if (errno == ETIMEDOUT &&
                tools::SteadyNowNs() - waitStart >= int64_t(settings_.idleTimeoutMs) * tools::kNsPerMs) {
                ++counts_.droppedSilent;
                why = "silent, disconnected";
            } else if (errno != ECONNRESET) {
                ++counts_.droppedBadRequest;
                why = "sent a bad or incomplete request, disconnected";
            }
            break;
        }
        if (!WellFormed(request, length)) {
            ++counts_.droppedBadRequest;
            why = "sent a request with a wrong header, disconnected";
            break;
        }
        ++counts_.requests;
        const Plan plan = MapRequest(request, length, rules_);
        Exception e = plan.exception;
        if (plan.action == Action::Read) {
            uint16_t* into = plan.inputRegisters ? mapping->tab_input_registers : mapping->tab_registers;
            e = shelf_.Answer(plan, into + plan.first);
        } else if (plan.action == Action::Write) {
            e = desk_.Submit(plan);
        }
        int sent;
        if (e != kNoException) {
            counts_.CountException(e);
            sent = modbus_reply_exception(ctx, request, e);
        } else {
            sent = modbus_reply(ctx, request, length, mapping);
        }
        if (sent < 0)
            break;
    }
    if (settings_.verbose)
        std::fprintf(stderr, "tavkon-modbus: client %s %s\n", client.peer.c_str(), why);
    if (mapping)
        modbus_mapping_free(mapping);
    {
        std::lock_guard<std::mutex> hold(client.lock);
        modbus_close(ctx);
        client.fd = -1;
    }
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
