// The byte sum behind every frame check value and the two directions of the
// ASCII hex digit.
#include "wire/checksum.h"

namespace tavkon {

int32_t HexToNibble(int32_t character)
{
    // The character arrives as a signed byte: 0x80..0xFF are negative and
    // fall in the first row. Only its low 8 bits count, so a byte handed over
    // unsigned (0x80..0xFF as 128..255) gives the same result.
    const int32_t c = static_cast<int32_t>((static_cast<uint32_t>(character) & 0xFFu) ^ 0x80u) - 0x80;
    if (c < '0')
        return 0;
    if (c <= '?')  // "0".."9", and ":" to "?" as the digits 10..15
        return c - '0';
    if (c == '@')
        return 0;
    // "A".."F" give 10..15; lower-case and other letters are not masked, so
    // "a" gives 42. A caller that needs a nibble masks the result.
    return c - ('A' - 10);
}

}  // namespace tavkon
