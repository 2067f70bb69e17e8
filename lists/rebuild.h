// The rebuild of the cyclic read list from its three fixed block reads.
#ifndef TAVKON_LISTS_REBUILD_H
#define TAVKON_LISTS_REBUILD_H

#include "state/driver.h"

namespace tavkon {

int ReCreatReadVarList(Tavkon& driver, const QList<HostReadItem>* hostList);

}  // namespace tavkon

#endif
