// One reply cut from the chunks a line delivers, by its length or its carriage return.
#include "engine/reply_collector.h"

#include <cstring>

namespace tavkon::tools {

bool ReplyCollector::Took(int n)
{
    if (n <= 0 || n > room() || complete())
        return complete();
    const int before = got_;
    got_ += n;
    if (want_ > 0) {
        if (got_ >= want_)
            length_ = want_;
    } else if (const void* end = std::memchr(buffer_ + before, '\r', static_cast<size_t>(got_ - before))) {
        length_ = static_cast<int>(static_cast<const char*>(end) - buffer_) + 1;
    }
    return complete();
}

}  // namespace tavkon::tools
