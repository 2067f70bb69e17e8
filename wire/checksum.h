// The byte sum behind every frame check value and the two directions of the
// ASCII hex digit.
#ifndef TAVKON_WIRE_CHECKSUM_H
#define TAVKON_WIRE_CHECKSUM_H

#include <cstdint>

namespace tavkon {

[[nodiscard]] int32_t ByteSum(const uint8_t* bytes, uint16_t count);
[[nodiscard]] int32_t NibbleToHex(int32_t value);
[[nodiscard]] int32_t HexToNibble(int32_t character);

}  // namespace tavkon

#endif
