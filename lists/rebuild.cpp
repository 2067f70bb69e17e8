// The rebuild of the cyclic read list from its three fixed block reads.
#include "lists/rebuild.h"

#include <QMutexLocker>

namespace tavkon {
namespace {

// The host's list is read through this type, so its items must be held
// through pointers, whatever larger type the host really stores.
static_assert(QTypeInfo<HostReadItem>::isLarge, "host items must be held indirectly by QList");

struct BlockRead {
    const char* name;  // the read command letter of the kind
    int32_t kind;
};

constexpr BlockRead kBlockReads[] = {{"t", 5}, {"v", 6}, {"x", 1}};

}  // namespace

int ReCreatReadVarList(Tavkon& driver, const QList<HostReadItem>* hostList)
{
    QMutexLocker lock(&driver.listLock);
    ComInfo* info = driver.comInfo;
    if (!hostList || !info || hostList->isEmpty())
        return 0;

    driver.cyclicReadList.clear();
    driver.cycleReplyCount = 0;
    info->cycleComplete = 0;

    PlcVariable entry;
    entry.id = 0;
    entry.subId = -1;
    entry.direction = 0;
    entry.variant = info->variant;
    entry.linkTag = info->linkTag;
    entry.addressText = hostList->first().addressText;
    entry.registerIndex = 0;
    entry.station = info->defaultStation;
    entry.registerCount = 1;
    for (const BlockRead& read : kBlockReads) {
        entry.name = QString::fromLatin1(read.name);
        entry.kind = read.kind;
        driver.cyclicReadList.append(entry);
    }
    return driver.cyclicReadList.size();
}

}  // namespace tavkon
