// Values of an accepted block-read reply into the register image.
#ifndef TAVKON_IMAGE_EXTRACT_H
#define TAVKON_IMAGE_EXTRACT_H

#include "core/driver.h"

namespace tavkon {

// Reads the kind of the head frame of sendQueue; the caller holds imageLock.
void ExtractReplyValues(Tavkon& driver, const QByteArray& reply);

}  // namespace tavkon

#endif
