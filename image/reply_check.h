// The form check of a reply against the request it answers.
#ifndef TAVKON_IMAGE_REPLY_CHECK_H
#define TAVKON_IMAGE_REPLY_CHECK_H

#include "tavkon.h"

#include <cstdint>

namespace tavkon {

enum ReplyStatus : int32_t { ReplyInvalid = 0, ReplyToRead = 1, ReplyToWrite = 2 };

// `head` is the frame at the head of sendQueue, the request the reply answers.
[[nodiscard]] ReplyStatus CheckReply(const PendingFrame& head, const QByteArray& reply, int32_t length);

}  // namespace tavkon

#endif
