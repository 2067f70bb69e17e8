// The last step every encoder shares: the finished frame into sendQueue.
#include "wire/frame_queue.h"

#include <utility>

namespace tavkon {

void QueueSingleFrame(Tavkon& driver, PendingFrame entry)
{
    entry.frameLength = static_cast<int32_t>(entry.frame.size());
    // QList only appends copies: an empty entry goes in and takes over the
    // members of this one, so the frame and the variable are not copied.
    driver.sendQueue.append(PendingFrame());
    driver.sendQueue.last() = std::move(entry);
    driver.comInfo->framesAnswered = 0;
    driver.comInfo->framesPerRequest = 1;
}

}  // namespace tavkon
