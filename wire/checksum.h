// The byte sum behind every frame check value and the two directions of the
// ASCII hex digit.
#ifndef TAVKON_WIRE_CHECKSUM_H
#define TAVKON_WIRE_CHECKSUM_H

#include <cstdint>

namespace tavkon {

// Inline: every frame's check goes through them.
[[nodiscard]] inline int32_t ByteSum(const uint8_t* bytes, uint16_t count)
{
    // Not reduced here: the ASCII frames send the low 8 bits as two digits,
    // the binary frames as one byte.
    int32_t sum = 0;
    for (uint16_t i = 0; i < count; ++i)
        sum += bytes[i];
    return sum;
}

[[nodiscard]] inline int32_t NibbleToHex(int32_t value)
{
    // Upper-case digits only; callers mask the value to 0..15 first.
    return value <= 9 ? value + '0' : value + ('A' - 10);
}

[[nodiscard]] int32_t HexToNibble(int32_t character);

}  // namespace tavkon

#endif
