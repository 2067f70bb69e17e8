// Wire facts of the ASCII-hex variant: framing characters, the read command
// table, the write commands and the hex-digit helpers the frame builders share.
#ifndef TAVKON_WIRE_ASCII_PROTOCOL_H
#define TAVKON_WIRE_ASCII_PROTOCOL_H

#include "wire/checksum.h"


#include <array>
#include <cstdint>

namespace tavkon::ascii {

// Every request: ">" station(2 digits) command ... check(2 digits) CR.
inline constexpr char kStart = '>';
inline constexpr char kEnd = '\r';  // no line feed follows
// Every reply the driver takes: "A" ... CR.
inline constexpr char kReplyStart = 'A';

// What a block read asks for, by the variable's kind.
struct ReadCommand {
    char command;
    int32_t expectedReplyLength;  // lead character, data, two characters, CR
    int32_t replyDataLength;      // always expectedReplyLength - 4
};
inline constexpr std::array<ReadCommand, 7> kReadCommands = {{
    {'x', 78, 74},  // 0
    {'x', 78, 74},  // 1
    {'b', 44, 40},  // 2
    {'a', 8, 4},    // 3
    {'s', 8, 4},    // 4
    {'t', 6, 2},    // 5
    {'v', 6, 2},    // 6
}};
// Any other kind, negative ones included: the frame still goes out.
inline constexpr ReadCommand kUnknownReadCommand = {'\x01', 0, -4};
inline constexpr int32_t kReadReplyDataOffset = 1;  // data follow the lead "A"

// The two write commands and the registers each one carries, in wire order.
inline constexpr char kWriteOneCommand = 'S';
inline constexpr int32_t kWriteOneRegister = 20;
inline constexpr char kWriteBlockCommand = 'M';
inline constexpr std::array<int32_t, 5> kWriteBlockRegisters = {21, 22, 23, 24, 16};  // 16 last
inline constexpr int32_t kWriteReplyLength = 2;  // the controller's acknowledgement

inline bool IsBlockRegister(int32_t registerIndex)
{
    for (int32_t reg : kWriteBlockRegisters)
        if (reg == registerIndex)
            return true;
    return false;
}

// Whether a write of one register can go out. The "M" frame fills the other
// four slots from the image, which multi-station mode never fills: sent there,
// it would overwrite the controller's neighbours with zeros or another
// station's values.
inline bool CanWriteRegister(int32_t registerIndex, bool multiStation)
{
    return registerIndex == kWriteOneRegister || (IsBlockRegister(registerIndex) && !multiStation);
}

// What a write goes out as: nothing, an "S" frame or an "M" frame. One
// register per frame, and a whole value to send: a write with fewer than two
// data bytes is refused, like anything else this variant cannot express.
enum class WriteFrame { None, One, Block };
inline WriteFrame WriteFrameFor(int32_t registerIndex, int32_t registerCount, int dataSize, bool multiStation)
{
    if (registerCount != 1 || dataSize < 2 || !CanWriteRegister(registerIndex, multiStation))
        return WriteFrame::None;
    return registerIndex == kWriteOneRegister ? WriteFrame::One : WriteFrame::Block;
}

// What the "M" frame sends in the four slots its write leaves alone, in wire order.
using BlockNeighbours = std::array<uint16_t, kWriteBlockRegisters.size() - 1>;

// Two digits of the low 8 bits, bits 4 to 7 first; higher bits are dropped
// (a station of 0x1AB sends "AB").
inline void PutHexByte(char* at, int32_t value)
{
    const auto bits = static_cast<uint32_t>(value);
    at[0] = kHexDigits[(bits >> 4) & 0xFu];
    at[1] = kHexDigits[bits & 0xFu];
}

// Four digits of a 16-bit value, most significant first.
inline void PutHexWord(char* at, uint16_t value)
{
    PutHexByte(at, value >> 8);
    PutHexByte(at + 2, value);
}

// The check digits over everything after the start character (the station
// digits, the command and any value digits), then the end, written at
// `frame + size`. Only the low 8 bits of the sum go out: 0x17E sends "7E".
inline void PutCheckAndEnd(char* frame, int size)
{
    const int summed = size > 0 ? size - 1 : 0;
    PutHexByte(frame + size, ByteSum(reinterpret_cast<const uint8_t*>(frame) + 1, static_cast<uint16_t>(summed)));
    frame[size + 2] = kEnd;
}

}  // namespace tavkon::ascii

#endif
