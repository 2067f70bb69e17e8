// The one driver object the exported functions forward to.
#ifndef TAVKON_CORE_THE_DRIVER_H
#define TAVKON_CORE_THE_DRIVER_H

#include "state/driver.h"

namespace tavkon {

// Defined in its own file so a harness that drives the exported functions
// (the exchange fuzzer) can link a fresh object in its place.
Tavkon& TheDriver();

}  // namespace tavkon

#endif
