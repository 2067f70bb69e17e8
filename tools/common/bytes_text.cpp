// Frames and replies as hex pairs and printable text, for traces.
#include "common/bytes_text.h"

namespace tavkon::tools {

// Appends to whatever `out` already holds and puts a space only between pairs, so a size of 0 adds
// nothing.
void AppendHex(std::string& out, const char* data, int size)
{
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < size; ++i) {
        // Plain char may be signed; without the cast a byte from 0x80 up could index `digits` with
        // a negative number.
        const auto byte = static_cast<unsigned char>(data[i]);
        if (i > 0)
            out += ' ';
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
}

void AppendPrintable(std::string& out, const char* data, int size)
{
    for (int i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        out += (byte >= 0x20 && byte <= 0x7E) ? static_cast<char>(byte) : '.';
    }
}

std::string DescribeBytes(const char* data, int size)
{
    std::string out;
    // Room for three characters of hex and one of text per byte, plus two spaces and two quotes: 7
    // bytes need 31 of the 32 reserved.
    out.reserve(static_cast<size_t>(size) * 4 + 4);
    AppendHex(out, data, size);
    out += "  \"";
    AppendPrintable(out, data, size);
    out += '"';
    return out;
}

}  // namespace tavkon::tools
