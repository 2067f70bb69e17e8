// The one driver object of the library, built when the library is loaded if
// the process runs the Qt it was built for.
#include "core/the_driver.h"

#include "core/foreign_qt.h"

#include <new>

namespace tavkon {
namespace {

// Storage, not an object: its members are Qt objects, whose constructors
// against a foreign QtCore crash inside the host's dlopen or LoadLibrary.
alignas(Tavkon) unsigned char storage[sizeof(Tavkon)];
Tavkon* theDriver = nullptr;

struct Lifetime {
    Lifetime()
    {
        if (const char* foreign = ForeignQtVersion())
            ReportForeignQt(foreign);
        else
            theDriver = new (storage) Tavkon;
    }
    ~Lifetime()
    {
        if (theDriver)
            theDriver->~Tavkon();
    }
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;
};

const Lifetime lifetime;

}  // namespace

Tavkon* TheDriver() noexcept
{
    return theDriver;
}

}  // namespace tavkon
