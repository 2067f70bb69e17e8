// The normal replies to reads and writes, as libmodbus builds them. libmodbus
// sends a reply itself, in one send(): straight to a client's socket when it
// surely takes the whole reply, else into a datagram socket pair whose other
// end hands the bytes back, so that the server queues them and a client slow
// to take its answers never blocks the server's thread or loses a byte of one.
#ifndef TAVKON_TOOLS_MODBUS_LIBMODBUS_REPLIES_H
#define TAVKON_TOOLS_MODBUS_LIBMODBUS_REPLIES_H

#include <cstdint>
#include <string>

typedef struct _modbus modbus_t;
typedef struct _modbus_mapping_t modbus_mapping_t;

namespace tavkon::modbus {

class LibmodbusReplies {
public:
    LibmodbusReplies() = default;
    ~LibmodbusReplies();
    LibmodbusReplies(const LibmodbusReplies&) = delete;
    LibmodbusReplies& operator=(const LibmodbusReplies&) = delete;

    // False with the reason in `why`.
    bool Open(std::string* why);
    // Where a read's values go before Build: the 100 holding or input registers.
    uint16_t* registers(bool input);
    // libmodbus's reply to the well-formed `request`, MBAP header first, into
    // `reply` (room for 260 bytes, a whole ADU); its length, or -1.
    int Build(const uint8_t* request, int length, uint8_t* reply);
    // The reply sent to the non-blocking socket `fd`: its length, 0 when the
    // socket took none of it, -1 when the connection broke or took part of it.
    int Send(int fd, const uint8_t* request, int length);

private:
    modbus_t* ctx_ = nullptr;
    modbus_mapping_t* mapping_ = nullptr;
    int pair_[2] = {-1, -1};  // libmodbus sends into 0, the reply is taken from 1
};

}  // namespace tavkon::modbus

#endif
