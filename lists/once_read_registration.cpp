// Registration of once-reads: completed from the settings, split into blocks, kept free of duplicates.
#include "lists/address.h"
#include "lists/registration.h"

#include <QMutexLocker>

#include <algorithm>
#include <bitset>
#include <limits>

namespace tavkon {
namespace {

bool SameRead(const PlcVariable& a, const PlcVariable& b)
{
    return a.id == b.id && a.subId == b.subId && a.station == b.station && a.kind == b.kind;
}

// A read of `total` registers from `first` cut into blocks of `blockSize`.
class Split {
public:
    Split(int32_t first, int32_t total, int32_t blockSize) : first_(first)
    {
        if (blockSize <= 0) {
            // Not split: one piece covers the whole count.
            pieces_ = total != 0 ? 1 : 0;
            last_ = total;
            formed_ = pieces_;
            return;
        }
        // Truncating division: a negative total below one block still gives one piece.
        const int32_t rest = total % blockSize;
        pieces_ = total / blockSize + (rest != 0 ? 1 : 0);
        block_ = blockSize;
        last_ = rest != 0 ? rest : blockSize;
        // Pieces whose first register would not fit in 32 bits are never formed.
        const int64_t fitting = (std::numeric_limits<int32_t>::max() - int64_t{first}) / blockSize + 1;
        formed_ = std::min(pieces_, fitting);
    }

    int64_t Formed() const { return formed_; }
    // The piece that starts at `registerIndex`, or -1 when none does.
    int64_t PieceAt(int32_t registerIndex) const
    {
        const int64_t offset = registerIndex - first_;
        if (block_ == 0)
            return offset == 0 && formed_ > 0 ? 0 : -1;
        if (offset < 0 || offset % block_ != 0 || offset / block_ >= formed_)
            return -1;
        return offset / block_;
    }
    int32_t IndexOf(int64_t i) const { return static_cast<int32_t>(first_ + i * block_); }
    int32_t CountOf(int64_t i) const { return i == pieces_ - 1 ? last_ : block_; }

private:
    int64_t first_;
    int64_t pieces_ = 0;
    int64_t formed_ = 0;
    int32_t block_ = 0;
    int32_t last_ = 0;
};

void FormPiece(PlcVariable& record, const Split& split, int64_t i)
{
    record.registerIndex = split.IndexOf(i);
    record.registerCount = split.CountOf(i);
}

// Which pieces of the split are queued already, found in one walk over the
// list instead of one walk per piece. Only the first kListBound pieces can
// ever be looked at: by then the list is full.
std::bitset<kListBound> QueuedPieces(const QList<PlcVariable>& list, const PlcVariable& record, const Split& split)
{
    std::bitset<kListBound> queued;
    for (const PlcVariable& entry : list) {
        if (!SameRead(entry, record))
            continue;
        const int64_t piece = split.PieceAt(entry.registerIndex);
        if (piece >= 0 && piece < kListBound && entry.registerCount == split.CountOf(piece))
            queued.set(static_cast<size_t>(piece));
    }
    return queued;
}

// The checking path: completion, split, duplicate test and bound.
int AddCheckedOnceRead(Tavkon& driver, PlcVariable& record)
{
    const ComInfo* info = driver.comInfo;
    if (!info)
        return 0;
    const std::optional<int32_t> converted = AddressTextToIndex(record.kind, record.addressText);
    if (converted && *converted < 0)
        return 0;

    const int32_t total = record.registerCount;
    record.aux1 = 0;
    record.aux2 = 0;
    if (info->multiStation == 0)
        record.station = info->defaultStation;
    if (converted)
        record.registerIndex = *converted;
    const Split split(record.registerIndex, total, info->readBlockSize);

    QMutexLocker lock(&driver.listLock);
    QList<PlcVariable>& list = driver.onceReadList;
    // Pieces of this call never match each other: their first registers differ.
    const std::bitset<kListBound> queued = QueuedPieces(list, record, split);
    for (int64_t i = 0; i < split.Formed(); ++i) {
        if (list.size() >= kListBound) {
            // Every further piece would be dropped or is already queued; the
            // record still ends holding the last piece.
            FormPiece(record, split, split.Formed() - 1);
            break;
        }
        // Each piece found queued leaves room for one more: with the list not
        // full, i is below kListBound.
        FormPiece(record, split, i);
        if (!queued[static_cast<size_t>(i)])
            list.append(record);
    }
    return list.size();
}

}  // namespace

int AddListOnceReadVar(Tavkon& driver, PlcVariable* variable, int force)
{
    if (!variable)
        return 0;
    if (force != 1)
        return AddCheckedOnceRead(driver, *variable);
    QMutexLocker lock(&driver.listLock);
    driver.onceReadList.append(*variable);
    return driver.onceReadList.size();
}

}  // namespace tavkon
