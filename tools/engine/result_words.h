// The driver's result codes in words, for messages people read.
#ifndef TAVKON_TOOLS_COMMON_RESULT_WORDS_H
#define TAVKON_TOOLS_COMMON_RESULT_WORDS_H

namespace tavkon::tools {

// Inline: every exchange asks.
inline bool Accepted(int resultCode)  // 1 and 100
{
    return resultCode == 1 || resultCode == 100;
}
inline bool GivenUp(int resultCode)  // anything else but 0
{
    return resultCode != 0 && !Accepted(resultCode);
}

// "accepted", "retrying", "malformed reply", "no reply", "wrong reply
// length" or "unknown result".
const char* ResultWords(int resultCode);

}  // namespace tavkon::tools

#endif
