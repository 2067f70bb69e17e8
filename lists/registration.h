// Registration of cyclic reads, once-reads and writes into the driver's lists.
#ifndef TAVKON_LISTS_REGISTRATION_H
#define TAVKON_LISTS_REGISTRATION_H

#include "state/driver.h"

#include <optional>

namespace tavkon {

constexpr int kListBound = 1024;  // checking paths never grow a list past this

int AddListReadVar(Tavkon& driver, const PlcVariable* variable);
// `queued`, when given, tells whether the write was appended or replaced a
// waiting one (false: dropped, the list being full).
int AddListWriteVar(Tavkon& driver, const PlcVariable* variable, int force, bool* queued = nullptr);
// After a run of single-register writes like `write` had one dropped: the
// register of the run, up to `last`, that can next change writeList. That is
// the next one while the list has room, else the lowest one a waiting entry
// (the head excluded) has; none when no later write of the run can change it.
std::optional<int32_t> NextRegisterNotDropped(Tavkon& driver, const PlcVariable& write, int32_t last);
int AddListOnceReadVar(Tavkon& driver, PlcVariable* variable, int force);

}  // namespace tavkon

#endif
