// The frames of the request in flight, their entries kept for the next request.
#include "state/send_queue.h"

#include <algorithm>

namespace {

// What an entry taken off keeps: its byte buffer, unless a host copy still
// shares it. The variable's texts and data go back to their owners now.
void Release(PendingFrame& entry)
{
    ResetVariable(entry.variable);
}

// Through swap, which is inline, where assignment is a call into Qt.
template <typename Shared>
void ShareOrCopy(Shared& to, const Shared& from)
{
    if (!to.isSharedWith(from)) {
        Shared copy(from);
        to.swap(copy);
    }
}

template <typename Shared>
void Empty(Shared& value)
{
    Shared none;
    if (!value.isSharedWith(none))
        value.swap(none);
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

void ResetVariable(PlcVariable& variable)
{
    variable.id = 0;
    variable.subId = 0;
    variable.direction = 0;
    variable.variant = 0;
    variable.linkTag = 0;
    variable.resultCode = 0;
    Empty(variable.name);
    Empty(variable.addressText);
    variable.kind = 0;
    variable.registerIndex = 0;
    variable.station = 0;
    variable.registerCount = 0;
    variable.aux1 = 0;
    variable.aux2 = 0;
    Empty(variable.data);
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
    if (entry.frame.isDetached())
        entry.frame.resize(0);  // keeps the buffer: the builders reserve theirs
    else
        entry.frame = QByteArray();
    entry.frameLength = 0;
    entry.expectedReplyLength = 0;
    entry.replyDataOffset = 0;
    entry.replyDataLength = 0;
    ResetVariable(entry.variable);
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
