// Construction of the driver object; every member starts in its idle state.
#include "core/driver.h"

Tavkon::Tavkon() = default;
