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
    driver.comInfo->framesAnswered = 0;
    driver.comInfo->framesPerRequest = 1;
}

}  // namespace tavkon
