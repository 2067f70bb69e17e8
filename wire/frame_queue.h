// The first and last steps every encoder shares: the entry to build in, then
// the finished frame into sendQueue.
#ifndef TAVKON_WIRE_FRAME_QUEUE_H
#define TAVKON_WIRE_FRAME_QUEUE_H

#include "state/driver.h"

#include <cstring>

namespace tavkon {

// The entry behind the last queued frame, cleared, its frame empty; reused
// from an earlier request, so its buffer is mostly big enough already.
[[nodiscard]] PendingFrame& StartFrame(Tavkon& driver);
// The frame's bytes, `size` of them from `bytes`, in the entry's own buffer.
inline void SetFrameBytes(PendingFrame& entry, const char* bytes, int size)
{
    entry.frame.resize(size);
    std::memcpy(entry.frame.data(), bytes, static_cast<size_t>(size));
}
// Queues the entry StartFrame gave, with frameLength taken from its frame,
// and records in ComInfo that the request is this one frame. Requires
// driver.comInfo.
void QueueSingleFrame(Tavkon& driver);

}  // namespace tavkon

#endif
