// The pseudo-terminal pair and the TCP listener a simulator serves.
#include "simulator/transports.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace tavkon::sim {

namespace {

// Opens the two endpoints a simulator can serve, a raw pseudo-terminal and an IPv4 listening
// socket, and closes their descriptors on destruction. Open and Listen stop at the first step they
// find failed, return false and leave a message in *error; a descriptor already opened stays in
// its member until the destructor closes it. Accept needs a successful Listen first.
std::string SystemError(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

PtyPair::~PtyPair()
{
    if (slave_ >= 0)
        close(slave_);
    if (master_ >= 0)
        close(master_);
}

bool PtyPair::Open(std::string* error)
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        *error = SystemError("cannot create a pseudo-terminal");
        return false;
    }
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) {
        *error = SystemError("cannot name the pseudo-terminal");
        return false;
    }
    slavePath_ = name;
    // While this descriptor is held, a host's close is not the last one on the slave side, after
    // which reads on the master would fail with EIO on Linux.
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        *error = SystemError("cannot open the pseudo-terminal");
        return false;
    }
    // Raw from the start: no echo of requests back to the simulator and no
    // carriage return turned into a line feed before the host sees it.
    termios raw{};
    if (tcgetattr(slave_, &raw) != 0) {
        *error = SystemError("cannot read the pseudo-terminal settings");
        return false;
    }
    cfmakeraw(&raw);
    if (tcsetattr(slave_, TCSANOW, &raw) != 0) {
        *error = SystemError("cannot set the pseudo-terminal to raw mode");
        return false;
    }
    // Added to the flags the master already has; the slave descriptor stays blocking.
    const int flags = fcntl(master_, F_GETFL);
    fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    return true;
}

TcpListener::~TcpListener()
{
    if (fd_ >= 0)
        close(fd_);
}

bool TcpListener::Listen(const std::string& address, int port, std::string* error)
{
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) {
        *error = "not an IPv4 address: " + address;
        return false;
    }
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        *error = SystemError("cannot create a socket");
        return false;
    }
    const int yes = 1;
    // Has to precede bind: it lets a restarted simulator take the same port while old connections
    // linger in TIME_WAIT.
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        *error = SystemError(("cannot listen on " + address + ":" + std::to_string(port)).c_str());
        return false;
    }
    if (listen(fd_, 4) != 0) {
        *error = SystemError("cannot listen");
        return false;
    }
    // With port 0 the kernel chose the number during bind, so it is read back here.
    socklen_t size = sizeof where;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&where), &size);
    port_ = ntohs(where.sin_port);
    return true;
}

int TcpListener::Accept()
{
    for (;;) {
        const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client >= 0) {
            const int yes = 1;
            // Sends small replies at once instead of holding them for earlier data to be
            // acknowledged.
            setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            return client;
        }
        // A signal, or a peer that gave up before being accepted, leaves the listener usable, so
        // the wait resumes.
        if (errno != EINTR && errno != ECONNABORTED)
            return -1;
    }
}

}  // namespace tavkon::sim
