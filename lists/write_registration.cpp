// Registration of writes: a newer write to the same registers replaces a waiting one.
#include "lists/registration.h"

#include <QMutexLocker>

namespace tavkon {

int AddListWriteVar(Tavkon& driver, const PlcVariable* variable, int force, bool* queued)
{
    if (queued)
        *queued = variable != nullptr;
    if (!variable)
        return 0;
    QMutexLocker lock(&driver.listLock);
    WriteList& list = driver.writeList;
    // A forced write is appended without a search for a match and without regard to kListBound.
    // With at most one entry the list holds nothing behind the head, so there is nothing to
    // replace either.
    if (force == 1 || list.size() <= 1) {
        list.append(*variable);
        return list.size();
    }
    // The head is never matched: its frame may already be on the line.
    const int waiting = list.FindWaiting(*variable);
    if (waiting > 0) {
        // The newer write takes the place of the waiting one in the queue, so the returned length
        // stays the same and `queued` stays true.
        list.Replace(waiting, *variable);
        return list.size();
    }
    if (list.size() < kListBound)
        list.append(*variable);
    else if (queued)
        *queued = false;
    return list.size();
}

std::optional<int32_t> NextRegisterNotDropped(Tavkon& driver, const PlcVariable& write, int32_t last)
{
    if (write.registerIndex >= last)
        return std::nullopt;
    QMutexLocker lock(&driver.listLock);
    const QList<PlcVariable>& list = driver.writeList;
    if (list.size() < kListBound)
        return write.registerIndex + 1;
    std::optional<int32_t> next;
    for (int i = 1; i < list.size(); ++i) {
        const PlcVariable& entry = list[i];
        // The queue is not sorted by register, so the scan keeps the lowest match: after a drop at
        // register 4, waiting entries for 9 and then 6 give 6.
        if (entry.station == write.station && entry.kind == write.kind && entry.registerCount == write.registerCount &&
            entry.registerIndex > write.registerIndex && entry.registerIndex <= last &&
            (!next || entry.registerIndex < *next))
            next = entry.registerIndex;
    }
    return next;
}

}  // namespace tavkon
