/*
 * Finds how many buffered bytes make up a reply, whether it completed or waiting for it ended
 * early.
 */
#include "common/reply_cut.h"

#include <cstring>

namespace tavkon::tools {

int CompleteReplyLength(const char* buffer, int before, int got, int want)
{
    if (want > 0)
        return got >= want ? want : 0;
    if (got <= before)
        return 0;
    // Skips bytes already searched; a return at index 7 gives length 8.
    const void* end = std::memchr(buffer + before, '\r', static_cast<size_t>(got - before));
    return end ? static_cast<int>(static_cast<const char*>(end) - buffer) + 1 : 0;
}

int IncompleteReplyLength(int got, int want)
{
    return want > 0 && got > want ? want : got;
}

}  // namespace tavkon::tools
