// The frames of the request in flight, their entries kept for the next request.
#include "state/send_queue.h"

#include <algorithm>

namespace {

// What an entry taken off keeps: its byte buffer, unless a host copy still
// shares it. The variable's texts and data go back to their owners now.
void Release(PendingFrame& entry)
{
    entry.variable = PlcVariable();
}

}  // namespace

void SendQueue::append(const PendingFrame& frame)
{
    PrepareNext() = frame;
    CommitNext();
}

PendingFrame& SendQueue::PrepareNext()
{
    if (static_cast<size_t>(used_) == slots_.size())
        slots_.push_back(std::make_unique<PendingFrame>());
    PendingFrame& entry = *slots_[static_cast<size_t>(used_)];
    if (entry.frame.isDetached())
        entry.frame.resize(0);  // keeps the buffer: the builders reserve theirs
    else
        entry.frame = QByteArray();
    entry.frameLength = 0;
    entry.expectedReplyLength = 0;
    entry.replyDataOffset = 0;
    entry.replyDataLength = 0;
    entry.variable = PlcVariable();
    entry.spare1 = 0;
    entry.spare2 = 0;
    entry.spare3 = 0;
    return entry;
}

void SendQueue::removeFirst()
{
    Release(*slots_[0]);
    std::rotate(slots_.begin(), slots_.begin() + 1, slots_.begin() + used_);
    --used_;
}

void SendQueue::clear()
{
    for (int i = 0; i < used_; ++i)
        Release(*slots_[static_cast<size_t>(i)]);
    used_ = 0;
}
