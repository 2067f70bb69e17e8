// The byte sum behind every frame check value and the two directions of the
// ASCII hex digit.
#ifndef TAVKON_WIRE_CHECKSUM_H
#define TAVKON_WIRE_CHECKSUM_H

#include <array>
#include <cstddef>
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

[[nodiscard]] constexpr int32_t NibbleToHex(int32_t value)
{
    // Upper-case digits only; callers mask the value to 0..15 first.
    return value <= 9 ? value + '0' : value + ('A' - 10);
}

// NibbleToHex of 0 to 15, worked out once: every frame has some of these.
inline constexpr std::array<char, 16> kHexDigits = [] {
    std::array<char, 16> digits{};
    for (int32_t value = 0; value < 16; ++value)
        digits[static_cast<size_t>(value)] = static_cast<char>(NibbleToHex(value));
    return digits;
}();

[[nodiscard]] int32_t HexToNibble(int32_t character);

}  // namespace tavkon

#endif
