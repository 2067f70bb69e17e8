/*
 * Has libmodbus build each reply from a register mapping and steers where it goes by swapping the
 * context's socket. Open comes first, then the values go into registers(), then Build or Send uses
 * them. Build sends into one end of the pair and receives from the other, while Send writes to the
 * client directly.
 */
#include "modbus/libmodbus_replies.h"

#include "engine/register_book.h"

#include <modbus/modbus.h>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace tavkon::modbus {

LibmodbusReplies::~LibmodbusReplies()
{
    if (ctx_) {
        // The context only borrows its descriptor: the last one set may be a client's, and the
        // pair is closed below.
        modbus_set_socket(ctx_, -1);
        modbus_free(ctx_);
    }
    if (mapping_)
        modbus_mapping_free(mapping_);
    for (int fd : pair_)
        if (fd >= 0)
            close(fd);
}

bool LibmodbusReplies::Open(std::string* why)
{
    ctx_ = modbus_new_tcp_pi(nullptr, "0");
    mapping_ = modbus_mapping_new(0, 0, tools::kImageRegisters, tools::kImageRegisters);
    if (!ctx_ || !mapping_) {
        *why = std::string("cannot set up libmodbus: ") + modbus_strerror(errno);
        return false;
    }
    // Non-blocking both ways: the reply is taken back at once, so the pair
    // never fills, and nothing can ever wait on it.
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair_) != 0) {
        *why = std::string("cannot make a socket pair: ") + std::strerror(errno);
        return false;
    }
    return true;
}

uint16_t* LibmodbusReplies::registers(bool input)
{
    return input ? mapping_->tab_input_registers : mapping_->tab_registers;
}

int LibmodbusReplies::Build(const uint8_t* request, int length, uint8_t* reply)
{
    modbus_set_socket(ctx_, pair_[0]);
    if (modbus_reply(ctx_, request, length, mapping_) < 0)
        return -1;
    // A datagram keeps its bounds, so one recv takes exactly one reply.
    const ssize_t n = recv(pair_[1], reply, MODBUS_TCP_MAX_ADU_LENGTH, MSG_DONTWAIT);
    return n > 0 ? static_cast<int>(n) : -1;
}

int LibmodbusReplies::Send(int fd, const uint8_t* request, int length)
{
    modbus_set_socket(ctx_, fd);
    const int sent = modbus_reply(ctx_, request, length, mapping_);
    if (sent > 0)
        return sent;
    // With 0 the client's stream is untouched, so the same reply can still be built and queued.
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
}

}  // namespace tavkon::modbus
