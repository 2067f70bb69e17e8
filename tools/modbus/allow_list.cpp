/*
 * Parses networks from text into address bytes and a prefix length, then compares a peer's address
 * with each until one matches. An empty list refuses every peer, so DefaultToLoopback belongs
 * after the configured networks were added; called earlier, it would leave loopback in the list
 * beside them.
 */
#include "modbus/allow_list.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

namespace tavkon::modbus {

bool AllowList::Add(const std::string& cidr)
{
    const size_t slash = cidr.find('/');
    const std::string address = cidr.substr(0, slash);
    Network n{};
    if (inet_pton(AF_INET, address.c_str(), n.bytes) == 1) {
        n.v6 = false;
        n.prefix = 32;
    } else if (inet_pton(AF_INET6, address.c_str(), n.bytes) == 1) {
        n.v6 = true;
        n.prefix = 128;
    } else {
        return false;
    }
    if (slash != std::string::npos) {
        const std::string prefix = cidr.substr(slash + 1);
        if (prefix.empty() || prefix.size() > 3 || prefix.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const int bits = std::stoi(prefix);
        if (bits > n.prefix)
            return false;
        n.prefix = bits;
    }
    networks_.push_back(n);
    return true;
}

void AllowList::DefaultToLoopback()
{
    if (networks_.empty()) {
        Add("127.0.0.0/8");
        Add("::1");
    }
}

bool AllowList::Matches(const Network& n, bool v6, const uint8_t* bytes)
{
    if (n.v6 != v6)
        return false;
    const int whole = n.prefix / 8;
    if (std::memcmp(n.bytes, bytes, static_cast<size_t>(whole)) != 0)
        return false;
    const int rest = n.prefix % 8;
    // Returning here also keeps bytes[whole] from being read past the address for a /32 or /128.
    if (rest == 0)
        return true;
    const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
    return (n.bytes[whole] & mask) == (bytes[whole] & mask);
}

bool AllowList::Allows(const sockaddr* peer, socklen_t length) const
{
    uint8_t bytes[16];
    bool v6 = false;
    if (peer->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        std::memcpy(bytes, &reinterpret_cast<const sockaddr_in*>(peer)->sin_addr, 4);
    } else if (peer->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(peer)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a)) {
            std::memcpy(bytes, a.s6_addr + 12, 4);
        } else {
            std::memcpy(bytes, a.s6_addr, 16);
            v6 = true;
        }
    } else {
        return false;
    }
    for (const Network& n : networks_)
        if (Matches(n, v6, bytes))
            return true;
    return false;
}

}  // namespace tavkon::modbus
