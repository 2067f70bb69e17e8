// The client addresses the server accepts, as networks in CIDR notation
// (192.168.1.0/24, 10.0.0.7, fd00::/8); without any, loopback only.
#ifndef TAVKON_TOOLS_MODBUS_ALLOW_LIST_H
#define TAVKON_TOOLS_MODBUS_ALLOW_LIST_H

#include <cstdint>
#include <string>
#include <vector>

#include <sys/socket.h>

namespace tavkon::modbus {

class AllowList {
public:
    // Adds "ADDRESS[/PREFIX]"; false for a text that is no such network.
    bool Add(const std::string& cidr);
    // 127.0.0.0/8 and ::1, when nothing was added.
    void DefaultToLoopback();
    // An IPv4 peer seen through an IPv6 socket (::ffff:a.b.c.d) is
    // matched as IPv4.
    bool Allows(const sockaddr* peer, socklen_t length) const;
    bool empty() const { return networks_.empty(); }

private:
    struct Network {
        bool v6;
        uint8_t bytes[16];
        int prefix;
    };
    static bool Matches(const Network& n, bool v6, const uint8_t* bytes);
    std::vector<Network> networks_;
};

}  // namespace tavkon::modbus

#endif
