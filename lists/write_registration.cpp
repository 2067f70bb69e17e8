// Registration of writes: a newer write to the same registers replaces a waiting one.
#include "lists/registration.h"

#include <QMutexLocker>

namespace tavkon {
namespace {

bool SameRegisters(const PlcVariable& a, const PlcVariable& b)
{
    return a.station == b.station && a.kind == b.kind && a.registerIndex == b.registerIndex &&
        a.registerCount == b.registerCount;
}

}  // namespace

int AddListWriteVar(Tavkon& driver, const PlcVariable* variable, int force)
{
    if (!variable)
        return 0;
    QMutexLocker lock(&driver.listLock);
    QList<PlcVariable>& list = driver.writeList;
    if (force == 1 || list.size() <= 1) {
        list.append(*variable);
        return list.size();
    }
    // Position 0 is skipped: its frame may already be on the line.
    for (int i = 1; i < list.size(); ++i) {
        if (SameRegisters(list[i], *variable)) {
            list[i] = *variable;
            return list.size();
        }
    }
    if (list.size() < kListBound)
        list.append(*variable);
    return list.size();
}

}  // namespace tavkon
