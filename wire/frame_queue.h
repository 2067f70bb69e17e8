// The first and last steps every encoder shares: the entry to build in, then
// the finished frame into sendQueue.
#ifndef TAVKON_WIRE_FRAME_QUEUE_H
#define TAVKON_WIRE_FRAME_QUEUE_H

#include "state/driver.h"
#include "state/variable_copy.h"

#include <cstring>

namespace tavkon {

// The entry behind the last queued frame, its integers zero; reused from an
// earlier request, so its buffer is mostly big enough already. Its frame and
// variable still hold that request's: every encoder sets the frame
// (SetFrameBytes, or ClearFrame and appends) and the variable (AssignVariable).
// Inline, like the other steps here: a frame is built on every turn.
[[nodiscard]] inline PendingFrame& StartFrame(Tavkon& driver)
{
    return driver.sendQueue.PrepareNext();
}
// The frame's bytes, `size` of them from `bytes`, in the entry's own buffer
// unless a host copy still shares it.
inline void SetFrameBytes(PendingFrame& entry, const char* bytes, int size)
{
    QByteArray& frame = entry.frame;
    if (!frame.isDetached()) {
        frame = QByteArray(bytes, size);
        return;
    }
    // A read goes out on every turn with a frame of the same size.
    if (frame.size() != size)
        frame.resize(size);
    std::memcpy(frame.data(), bytes, static_cast<size_t>(size));
}
// The frame empty, for an encoder that appends; the buffer is kept unless a
// host copy still shares it.
inline void ClearFrame(PendingFrame& entry)
{
    if (entry.frame.isDetached())
        entry.frame.resize(0);
    else
        entry.frame = QByteArray();
}
// Records in ComInfo that the request queued is one frame. Requires
// driver.comInfo.
inline void RecordSingleFrameRequest(Tavkon& driver)
{
    // Stored only when they change: a register reader on another core reads
    // this record's line, and every store takes the line away from it.
    ComInfo& info = *driver.comInfo;
    if (info.framesAnswered != 0)
        info.framesAnswered = 0;
    if (info.framesPerRequest != 1)
        info.framesPerRequest = 1;
}
// Queues the entry StartFrame gave, with frameLength taken from its frame,
// and records in ComInfo that the request is this one frame. Requires
// driver.comInfo.
inline void QueueSingleFrame(Tavkon& driver)
{
    PendingFrame& entry = driver.sendQueue.Prepared();
    entry.frameLength = static_cast<int32_t>(entry.frame.size());
    driver.sendQueue.CommitNext();
    RecordSingleFrameRequest(driver);
}

}  // namespace tavkon

#endif
