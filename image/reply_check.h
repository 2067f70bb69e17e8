// The form check of a reply: length within the buffer, closing carriage
// return, leading "A", then the head request's direction. Nothing between the
// first and the last byte is looked at.
#ifndef TAVKON_IMAGE_REPLY_CHECK_H
#define TAVKON_IMAGE_REPLY_CHECK_H

#include "tavkon.h"
#include "wire/ascii_protocol.h"

#include <cstdint>

namespace tavkon {

enum ReplyStatus : int32_t { ReplyInvalid = 0, ReplyToRead = 1, ReplyToWrite = 2 };

// `head` is the frame at the head of sendQueue, the request the reply answers.
// Inline: every reply is checked.
[[nodiscard]] inline ReplyStatus CheckReply(const PendingFrame& head, const QByteArray& reply, int32_t length)
{
    if (length < 1 || length > reply.size())
        return ReplyInvalid;
    const char* bytes = reply.constData();
    if (bytes[length - 1] != ascii::kEnd)
        return ReplyInvalid;
    if (bytes[0] != ascii::kReplyStart)
        return ReplyInvalid;
    switch (head.variable.direction) {
    case 0: return ReplyToRead;
    case 1: return ReplyToWrite;
    default: return ReplyInvalid;
    }
}

}  // namespace tavkon

#endif
