// Registration of writes: a newer write to the same registers replaces a waiting one.
#include "lists/registration.h"

#include <QMutexLocker>

namespace tavkon {

int AddListWriteVar(Tavkon& driver, const PlcVariable* variable, int force)
{
    if (!variable)
        return 0;
    QMutexLocker lock(&driver.listLock);
    WriteList& list = driver.writeList;
    if (force == 1 || list.size() <= 1) {
        list.append(*variable);
        return list.size();
    }
    // The head is never matched: its frame may already be on the line.
    const int waiting = list.FindWaiting(*variable);
    if (waiting > 0) {
        list.Replace(waiting, *variable);
        return list.size();
    }
    if (list.size() < kListBound)
        list.append(*variable);
    return list.size();
}

}  // namespace tavkon
