// Issuing the write the scheduler serves: its frame, the host notice and the
// echo into the register image, made now or owed until the controller
// accepts the write. Runs with listLock held.
#ifndef TAVKON_CORE_ISSUE_WRITE_H
#define TAVKON_CORE_ISSUE_WRITE_H

#include "image/register_image.h"
#include "state/driver.h"
#include "wire/encoders.h"

namespace tavkon {

// The ASCII frame of the write, if the variant can express it, an "M" frame
// with its other slots as the image holds them now.
void QueueAsciiWriteFrame(Tavkon& driver, const PlcVariable& variable);
// The frame (kind 0 only), then the host notice in every case, then the echo
// of a framed write, or after a failed exchange the echo owed.
void IssueAsciiWrite(Tavkon& driver, const PlcVariable& variable);
// The frame, then the echo. Inline: the scheduler issues one per binary write.
inline void IssueBinaryWrite(Tavkon& driver, const PlcVariable& variable)
{
    BuildBinaryWriteFrame(driver, variable);
    // Unlike the ASCII write, the echo does not wait for a clean line.
    EchoWriteToImage(driver, variable);
}

}  // namespace tavkon

#endif
