// The request encoders of both wire variants; each appends at most one
// PendingFrame to sendQueue and runs with listLock held by the scheduler.
#ifndef TAVKON_WIRE_ENCODERS_H
#define TAVKON_WIRE_ENCODERS_H

#include "core/driver.h"

namespace tavkon {

void BuildAsciiReadFrame(Tavkon& driver, const PlcVariable& variable);
void IssueAsciiWrite(Tavkon& driver, const PlcVariable& variable);
void BuildAsciiWriteFrame(Tavkon& driver, const PlcVariable& variable);
void BuildBinaryWriteFrame(Tavkon& driver, const PlcVariable& variable);

}  // namespace tavkon

#endif
