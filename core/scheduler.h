// The request scheduler: which list is served next and the frame it gets.
#ifndef TAVKON_CORE_SCHEDULER_H
#define TAVKON_CORE_SCHEDULER_H

#include "state/driver.h"

namespace tavkon {

// The first frame of sendQueue, encoding a new request first when none waits;
// null when there is nothing to send.
PendingFrame* ComCommunication(Tavkon& driver);

}  // namespace tavkon

#endif
