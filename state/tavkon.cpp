// Construction of the driver object; every member starts in its idle state.
#include "state/driver.h"

Tavkon::Tavkon() = default;
