// The result words, and numbers in canonical decimal.
#include "gateway/payloads.h"

namespace tavkon::gateway {

const char kAcknowledged[] = "acknowledged";
const char kGivenUp[] = "given up";
const char kSuperseded[] = "superseded";
const char kError[] = "error";

// Canonical decimal only: one number has one spelling, so that a broker's
// access rule on a topic cannot be passed by writing its number otherwise.
bool ParseCanonicalDecimal(const std::string& text, int max, int* value)
{
    if (text.empty() || text.size() > 5 || (text.size() > 1 && text.front() == '0'))
        return false;
    int v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (v > max)
        return false;
    *value = v;
    return true;
}

bool ParseLevelNumber(const std::string& text, int max, int* value)
{
    return ParseCanonicalDecimal(text, max, value);
}

}  // namespace tavkon::gateway
