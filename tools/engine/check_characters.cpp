// The host's own check of an ASCII read reply's two check characters.
#include "engine/check_characters.h"

#include <cstdint>

namespace tavkon::tools {

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

ReplyCheck CheckReadReply(const char* reply, int length)
{
    ReplyCheck check;
    // "A", at least one data character, two check characters, carriage return.
    if (!reply || length < 5 || reply[0] != 'A' || reply[length - 1] != '\r')
        return check;
    // Summed in 8 bits, as only they are sent: a compiler adds many bytes at a time.
    uint8_t sum = 0;
    for (int i = 1; i < length - 3; ++i)
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(reply[i]));
    check.computed = sum;
    const int high = HexDigit(reply[length - 3]);
    const int low = HexDigit(reply[length - 2]);
    if (high >= 0 && low >= 0)
        check.sent = high << 4 | low;
    check.verdict = check.sent == check.computed ? CheckVerdict::Good : CheckVerdict::Bad;
    return check;
}

}  // namespace tavkon::tools
