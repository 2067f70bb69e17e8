// The rebuild of the cyclic read list from its three fixed block reads.
#include "lists/rebuild.h"

#include "state/variable_copy.h"
#include "wire/ascii_protocol.h"

#include <QMutexLocker>

#include <iterator>

namespace tavkon {
namespace {

#if QT_VERSION < 0x060000
// The host's list is read through this type; against Qt 4 and Qt 5 a host may
// store a larger type that starts the same way, which holds only while QList
// keeps the items through pointers. (Qt 6 keeps them in place: no such promise.)
static_assert(QTypeInfo<HostReadItem>::isLarge, "host items must be held indirectly by QList");
#endif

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

// Each entry is named by its read command: one text per kind, shared by
// every entry and every rebuild.
const QString& BlockName(int32_t kind)
{
    static const QString names[] = {
        QString(QLatin1Char(ascii::kReadCommands[static_cast<size_t>(kBlockReadKinds[0])].command)),
        QString(QLatin1Char(ascii::kReadCommands[static_cast<size_t>(kBlockReadKinds[1])].command)),
        QString(QLatin1Char(ascii::kReadCommands[static_cast<size_t>(kBlockReadKinds[2])].command)),
    };
    for (size_t i = 0; i < std::size(kBlockReadKinds); ++i)
        if (kBlockReadKinds[i] == kind)
            return names[i];
    return names[0];
}

}  // namespace

int ReCreatReadVarList(Tavkon& driver, const QList<HostReadItem>* hostList)
{
    QMutexLocker lock(&driver.listLock);
    ComInfo* info = driver.comInfo;
    if (!hostList || !info || hostList->isEmpty())
        return 0;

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
    // A host that polls several stations may rebuild at every switch: the
    // entries of the last rebuild are written over where they stand, so that
    // nothing is allocated.
    const int count = static_cast<int>(std::size(kBlockReadKinds));
    driver.cyclicReadList.Refill(count, [&entry](PlcVariable& stored, int position) {
        const int32_t kind = kBlockReadKinds[position];
        entry.name = BlockName(kind);
        entry.kind = kind;
        AssignVariable(stored, entry);
    });
    return driver.cyclicReadList.size();
}

}  // namespace tavkon
