// The last step every encoder shares: the finished frame into sendQueue.
#ifndef TAVKON_WIRE_FRAME_QUEUE_H
#define TAVKON_WIRE_FRAME_QUEUE_H

#include "core/driver.h"

namespace tavkon {

// Appends the entry, with frameLength taken from its frame, and records in
// ComInfo that the request is this one frame. Requires driver.comInfo.
void QueueSingleFrame(Tavkon& driver, PendingFrame entry);

}  // namespace tavkon

#endif
