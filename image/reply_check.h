// The form check of a reply against the request at the head of sendQueue.
#ifndef TAVKON_IMAGE_REPLY_CHECK_H
#define TAVKON_IMAGE_REPLY_CHECK_H

#include "core/driver.h"

namespace tavkon {

enum ReplyStatus : int32_t { ReplyInvalid = 0, ReplyToRead = 1, ReplyToWrite = 2 };

// Requires a frame in sendQueue.
[[nodiscard]] ReplyStatus CheckReply(const Tavkon& driver, const QByteArray& reply, int32_t length);

}  // namespace tavkon

#endif
