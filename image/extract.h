// Values of an accepted block-read reply into the register image.
#ifndef TAVKON_IMAGE_EXTRACT_H
#define TAVKON_IMAGE_EXTRACT_H

#include "state/driver.h"

namespace tavkon {

// `head` is the frame the reply answers, whose kind gives the layout; the
// caller holds imageLock.
void ExtractReplyValues(Tavkon& driver, const PendingFrame& head, const QByteArray& reply);

}  // namespace tavkon

#endif
