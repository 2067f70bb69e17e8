// The queue of waiting writes and its index by the registers each entry writes.
#include "state/write_list.h"

#include <utility>

namespace {

constexpr size_t kSmallest = 16;

size_t PowerOfTwoAtLeast(size_t n)
{
    size_t size = kSmallest;
    while (size < n)
        size *= 2;
    return size;
}

}  // namespace

WriteList::WriteList() : slots_(kSmallest, Slot{}), next_(kSmallest, kNone) {}

WriteList& WriteList::operator=(const QList<PlcVariable>& entries)
{
    ClearIndex();
    entries_ = entries;
    IndexAll();
    return *this;
}

uint64_t WriteList::Hash(const Key& key)
{
    uint64_t h =
        (uint64_t{static_cast<uint32_t>(key.station)} << 32 | static_cast<uint32_t>(key.kind)) * 0x9E3779B97F4A7C15ull;
    h ^= (uint64_t{static_cast<uint32_t>(key.registerIndex)} << 32 | static_cast<uint32_t>(key.registerCount)) *
        0xC2B2AE3D27D4EB4Full;
    return h ^ (h >> 31);
}

size_t WriteList::Probe(const Key& key) const
{
    const size_t mask = slots_.size() - 1;
    size_t slot = Home(key);
    while (slots_[slot].used && !(slots_[slot].key == key))
        slot = (slot + 1) & mask;
    return slot;
}

// Linear probing with backward shift: every later slot of a run that could
// sit at the freed one moves up, so no probe ever stops short of its key.
void WriteList::Erase(size_t slot)
{
    const size_t mask = slots_.size() - 1;
    size_t hole = slot;
    for (size_t next = (hole + 1) & mask; slots_[next].used; next = (next + 1) & mask) {
        const size_t home = Home(slots_[next].key);
        const bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
        if (stays)
            continue;
        slots_[hole] = slots_[next];
        hole = next;
    }
    slots_[hole].used = false;
    --usedSlots_;
}

// Room for one more entry, its key perhaps new.
void WriteList::Reserve()
{
    const size_t entries = static_cast<size_t>(entries_.size());
    if (next_.size() < entries + 1) {
        std::vector<int64_t> next(PowerOfTwoAtLeast(entries + 1), kNone);
        for (int64_t sequence = first_; sequence < first_ + entries_.size(); ++sequence)
            next[static_cast<size_t>(sequence) & (next.size() - 1)] = Next(sequence);
        next_.swap(next);
    }
    // Half empty at least, so that probes stay short.
    if (slots_.size() < 2 * (usedSlots_ + 1)) {
        std::vector<Slot> old(PowerOfTwoAtLeast(4 * (usedSlots_ + 1)), Slot{});
        old.swap(slots_);
        for (const Slot& slot : old) {
            if (slot.used)
                slots_[Probe(slot.key)] = slot;
        }
    }
}

// Needs room for the entry (Reserve, or IndexAll's sizes).
void WriteList::Index(int64_t sequence, const Key& key)
{
    Next(sequence) = kNone;
    Slot& slot = slots_[Probe(key)];
    if (slot.used) {
        Next(slot.newest) = sequence;
        slot.newest = sequence;
        return;
    }
    slot = Slot{key, sequence, sequence, true};
    ++usedSlots_;
}

// Empties the index by walking the entries it indexes, not the whole table,
// and keeps the table's and the ring's sizes: a list emptied and filled again
// neither allocates nor rehashes.
void WriteList::ClearIndex()
{
    // The ring's links are dropped anyway: it holds each entry's slot meanwhile.
    for (int64_t sequence = first_; sequence < first_ + entries_.size(); ++sequence)
        Next(sequence) = static_cast<int64_t>(Probe(KeyOf(entries_.at(static_cast<int>(sequence - first_)))));
    for (int64_t sequence = first_; sequence < first_ + entries_.size(); ++sequence)
        slots_[static_cast<size_t>(Next(sequence))].used = false;
    usedSlots_ = 0;
    first_ = 0;
}

// Indexes every entry into an index ClearIndex emptied.
void WriteList::IndexAll()
{
    const size_t entries = static_cast<size_t>(entries_.size());
    if (next_.size() < entries)
        next_.assign(PowerOfTwoAtLeast(entries), kNone);
    if (slots_.size() < 2 * (entries + 1))
        slots_.assign(PowerOfTwoAtLeast(4 * (entries + 1)), Slot{});
    for (int position = 0; position < entries_.size(); ++position)
        Index(position, KeyOf(entries_.at(position)));
}

void WriteList::append(const PlcVariable& entry)
{
    Reserve();
    Index(first_ + entries_.size(), KeyOf(entry));
    entries_.append(entry);
}

void WriteList::removeFirst()
{
    // The head is the oldest entry of its key.
    const size_t slot = Probe(KeyOf(std::as_const(entries_).first()));
    const int64_t next = Next(first_);
    if (next == kNone)
        Erase(slot);
    else
        slots_[slot].oldest = next;
    ++first_;
    entries_.removeFirst();
}

void WriteList::removeLast()
{
    ClearIndex();
    entries_.removeLast();
    IndexAll();
}

void WriteList::clear()
{
    ClearIndex();
    // Erased rather than cleared, which would let the array go: a list
    // emptied (a give-up's purge) and filled again then allocates only its
    // entries.
    entries_.erase(entries_.begin(), entries_.end());
}

int WriteList::FindWaiting(const PlcVariable& write) const
{
    const Slot& slot = slots_[Probe(KeyOf(write))];
    if (!slot.used)
        return -1;
    int64_t sequence = slot.oldest;
    if (sequence == first_)  // the head, whose frame may be on the line
        sequence = Next(sequence);
    return sequence == kNone ? -1 : static_cast<int>(sequence - first_);
}

void WriteList::Replace(int position, const PlcVariable& entry)
{
    if (KeyOf(entries_.at(position)) == KeyOf(entry)) {
        entries_[position] = entry;
        return;
    }
    ClearIndex();
    entries_[position] = entry;
    IndexAll();
}
