// The request encoders of both wire variants: each encodes what it is handed
// and appends at most one PendingFrame to sendQueue, nothing else. They run
// with listLock held by the scheduler.
#ifndef TAVKON_WIRE_ENCODERS_H
#define TAVKON_WIRE_ENCODERS_H

#include "state/driver.h"
#include "wire/ascii_protocol.h"

namespace tavkon {

void BuildAsciiReadFrame(Tavkon& driver, const PlcVariable& variable);
// `neighbours` fill the "M" frame's other slots; an "S" frame ignores them.
void BuildAsciiWriteFrame(Tavkon& driver, const PlcVariable& variable, const ascii::BlockNeighbours& neighbours);
void BuildBinaryWriteFrame(Tavkon& driver, const PlcVariable& variable);

}  // namespace tavkon

#endif
