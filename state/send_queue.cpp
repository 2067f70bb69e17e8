// The frames of the request in flight, their entries kept for the next request.
#include "state/send_queue.h"

#include <algorithm>

namespace {

// Through swap, which is inline, where assignment is a call into Qt.
template <typename Shared>
void ShareOrCopy(Shared& to, const Shared& from)
{
    if (!to.isSharedWith(from)) {
        Shared copy(from);
        to.swap(copy);
    }
}

}  // namespace

void AssignVariable(PlcVariable& to, const PlcVariable& from)
{
    to.id = from.id;
    to.subId = from.subId;
    to.direction = from.direction;
    to.variant = from.variant;
    to.linkTag = from.linkTag;
    to.resultCode = from.resultCode;
    ShareOrCopy(to.name, from.name);
    ShareOrCopy(to.addressText, from.addressText);
    to.kind = from.kind;
    to.registerIndex = from.registerIndex;
    to.station = from.station;
    to.registerCount = from.registerCount;
    to.aux1 = from.aux1;
    to.aux2 = from.aux2;
    ShareOrCopy(to.data, from.data);
}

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
    entry.frameLength = 0;
    entry.expectedReplyLength = 0;
    entry.replyDataOffset = 0;
    entry.replyDataLength = 0;
    entry.spare1 = 0;
    entry.spare2 = 0;
    entry.spare3 = 0;
    return entry;
}

void SendQueue::removeFirst()
{
    if (used_ > 1)
        std::rotate(slots_.begin(), slots_.begin() + 1, slots_.begin() + used_);
    --used_;
}

void SendQueue::clear()
{
    used_ = 0;
}
