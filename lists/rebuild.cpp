// The rebuild of the cyclic read list from its three fixed block reads.
#include "lists/rebuild.h"

#include <QMutexLocker>

namespace tavkon {
namespace {

#if QT_VERSION < 0x060000
// The host's list is read through this type; against Qt 4 and Qt 5 a host may
// store a larger type that starts the same way, which holds only while QList
// keeps the items through pointers. (Qt 6 keeps them in place: no such promise.)
static_assert(QTypeInfo<HostReadItem>::isLarge, "host items must be held indirectly by QList");
#endif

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
    return static_cast<int>(driver.cyclicReadList.size());
}

}  // namespace tavkon
