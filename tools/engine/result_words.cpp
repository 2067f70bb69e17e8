// The driver's result codes in words.
#include "engine/result_words.h"

namespace tavkon::tools {

const char* ResultWords(int resultCode)
{
    if (Accepted(resultCode))
        return "accepted";
    if (resultCode == 0)
        return "retrying";
    // The foreign-tag path adds 100; the twelve codes above each base carry the id.
    const int code = resultCode > 100 ? resultCode - 100 : resultCode;
    if (code > 10 && code <= 22)
        return "malformed reply";
    if (code > 40 && code <= 52)
        return "no reply";
    if (code > 70 && code <= 82)
        return "wrong reply length";
    return "unknown result";
}

}  // namespace tavkon::tools
