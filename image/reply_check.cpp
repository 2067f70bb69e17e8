// The form check of a reply: length within the buffer, closing carriage
// return, leading "A", then the head request's direction. Nothing between the
// first and the last byte is looked at.
#include "image/reply_check.h"

#include "wire/ascii_protocol.h"

namespace tavkon {

ReplyStatus CheckReply(const PendingFrame& head, const QByteArray& reply, int32_t length)
{
    if (length < 1 || length > reply.size())
        return ReplyInvalid;
    if (reply.at(length - 1) != ascii::kEnd)
        return ReplyInvalid;
    if (reply.at(0) != ascii::kReplyStart)
        return ReplyInvalid;
    switch (head.variable.direction) {
    case 0: return ReplyToRead;
    case 1: return ReplyToWrite;
    default: return ReplyInvalid;
    }
}

}  // namespace tavkon
