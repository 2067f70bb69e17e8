// Registration of cyclic reads: appended without any check or bound.
#include "lists/registration.h"

#include <QMutexLocker>

namespace tavkon {

int AddListReadVar(Tavkon& driver, const PlcVariable* variable)
{
    if (!variable)
        return 0;
    QMutexLocker lock(&driver.listLock);
    driver.cyclicReadList.append(*variable);
    return driver.cyclicReadList.size();
}

}  // namespace tavkon
