// The value digits of the last long block reply stored into the image and
// the values they gave: a reply repeated digit for digit is not converted
// again.
#ifndef TAVKON_STATE_BLOCK_REPLY_MEMO_H
#define TAVKON_STATE_BLOCK_REPLY_MEMO_H

#include <cstdint>

struct BlockReplyMemo {
    static constexpr int kMostDigits = 74;  // the "x" reply's
    static constexpr int kMostValues = 20;

    int32_t kind = -1;  // none yet
    uint8_t digits[kMostDigits] = {};
    uint16_t values[kMostValues] = {};
};

#endif  // TAVKON_STATE_BLOCK_REPLY_MEMO_H
