// The frames of the request in flight, their entries kept for the next request.
#include "state/send_queue.h"

void SendQueue::append(const PendingFrame& frame)
{
    PrepareNext() = frame;
    CommitNext();
}

void SendQueue::clear()
{
    used_ = 0;
}

void SendQueue::AddSlot()
{
    slots_.push_back(std::make_unique<PendingFrame>());
}
