// The frames of the request in flight, their entries kept for the next request.
#include "state/send_queue.h"

void SendQueue::append(const PendingFrame& frame)
{
    PrepareNext() = frame;
    CommitNext();
}

void SendQueue::clear()
{
    if (lent_ != kNoneLent)
        TakeBackLent();
    used_ = 0;
}

void SendQueue::AddSlot()
{
    slots_.push_back(std::make_unique<PendingFrame>());
}

void SendQueue::MakeKept(size_t key)
{
    if (kept_.empty())
        kept_.resize(kKeptReads);
    kept_[key].frame = std::make_unique<PendingFrame>();
}
