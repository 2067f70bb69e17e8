// Registration of cyclic reads, once-reads and writes into the driver's lists.
#ifndef TAVKON_LISTS_REGISTRATION_H
#define TAVKON_LISTS_REGISTRATION_H

#include "core/driver.h"

namespace tavkon {

constexpr int kListBound = 1024;  // checking paths never grow a list past this

int AddListReadVar(Tavkon& driver, const PlcVariable* variable);
int AddListWriteVar(Tavkon& driver, const PlcVariable* variable, int force);
int AddListOnceReadVar(Tavkon& driver, PlcVariable* variable, int force);

}  // namespace tavkon

#endif
