// The one driver object the exported functions forward to.
#ifndef TAVKON_CORE_THE_DRIVER_H
#define TAVKON_CORE_THE_DRIVER_H

#include "state/driver.h"

namespace tavkon {

// Null when the process runs another Qt major than the library's: the driver
// is then never constructed and every entry point refuses. Defined in its own
// file so a harness that drives the exported functions (the exchange fuzzer)
// can link a fresh object in its place.
Tavkon* TheDriver() noexcept;

}  // namespace tavkon

#endif
