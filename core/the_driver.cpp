// The one driver object of the library, built when the library is loaded.
#include "core/the_driver.h"

namespace tavkon {
namespace {

Tavkon theDriver;

}  // namespace

Tavkon& TheDriver()
{
    return theDriver;
}

}  // namespace tavkon
