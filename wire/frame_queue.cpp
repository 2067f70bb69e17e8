// The last step every encoder shares: the finished frame into sendQueue.
#include "wire/frame_queue.h"

#include <utility>

namespace tavkon {

void QueueSingleFrame(Tavkon& driver, PendingFrame entry)
{
    entry.frameLength = static_cast<int32_t>(entry.frame.size());
    driver.sendQueue.append(std::move(entry));
    driver.comInfo->framesAnswered = 0;
    driver.comInfo->framesPerRequest = 1;
}

}  // namespace tavkon
