// The lines a simulator can serve: a pseudo-terminal pair and a TCP
// listener. A serial device is opened through common/serial_line.h.
#ifndef TAVKON_TOOLS_SIM_TRANSPORTS_H
#define TAVKON_TOOLS_SIM_TRANSPORTS_H

#include <string>

namespace tavkon::sim {

// A pseudo-terminal in raw mode. The simulator serves the master side; a
// host opens `slavePath`. The pair keeps a slave descriptor of its own open,
// so that a host may close and reopen the device while the simulator runs.
class PtyPair {
public:
    PtyPair() = default;
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool Open(std::string* error);
    int master() const { return master_; }
    const std::string& slavePath() const { return slavePath_; }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

// A listening TCP socket. Port 0 picks a free port; `port()` tells which.
class TcpListener {
public:
    TcpListener() = default;
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    bool Listen(const std::string& address, int port, std::string* error);
    int port() const { return port_; }
    int fd() const { return fd_; }
    // Waits for the next connection; -1 on failure. The caller closes it.
    int Accept();

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace tavkon::sim

#endif
