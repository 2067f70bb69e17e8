// The first and last steps every encoder shares: the entry to build in, then
// the finished frame into sendQueue.
#include "wire/frame_queue.h"

namespace tavkon {

PendingFrame& StartFrame(Tavkon& driver)
{
    return driver.sendQueue.PrepareNext();
}

void QueueSingleFrame(Tavkon& driver)
{
    PendingFrame& entry = driver.sendQueue.Prepared();
    entry.frameLength = static_cast<int32_t>(entry.frame.size());
    driver.sendQueue.CommitNext();
    // Stored only when they change: a register reader on another core reads
    // this record's line, and every store takes the line away from it.
    ComInfo& info = *driver.comInfo;
    if (info.framesAnswered != 0)
        info.framesAnswered = 0;
    if (info.framesPerRequest != 1)
        info.framesPerRequest = 1;
}

}  // namespace tavkon
