// The rebuild of the cyclic read list from its three fixed block reads.
#include "lists/rebuild.h"

#include "wire/ascii_protocol.h"

#include <QMutexLocker>

namespace tavkon {
namespace {

// The host's list is read through this type, so its items must be held
// through pointers, whatever larger type the host really stores.
static_assert(QTypeInfo<HostReadItem>::isLarge, "host items must be held indirectly by QList");

// The kinds read round and round; each entry is named by its read command.
constexpr int32_t kBlockReadKinds[] = {5, 6, 1};
static_assert(
    [] {
        for (int32_t kind : kBlockReadKinds)
            if (kind < 0 || static_cast<size_t>(kind) >= ascii::kReadCommands.size())
                return false;
        return true;
    }(),
    "every cyclic block read has a read command");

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
    for (int32_t kind : kBlockReadKinds) {
        entry.name = QString(QLatin1Char(ascii::kReadCommands[static_cast<size_t>(kind)].command));
        entry.kind = kind;
        driver.cyclicReadList.append(entry);
    }
    return driver.cyclicReadList.size();
}

}  // namespace tavkon
