// The queue of waiting writes, indexed by the registers each entry writes,
// so that the waiting write a newer one folds into is found without walking
// the queue. Reads like a QList; every change goes through it.
#ifndef TAVKON_STATE_WRITE_LIST_H
#define TAVKON_STATE_WRITE_LIST_H

#include "tavkon.h"

#include <QList>

#include <algorithm>
#include <cstdint>
#include <vector>

class WriteList {
public:
    using const_iterator = QList<PlcVariable>::const_iterator;

    WriteList();
    WriteList(const WriteList&) = delete;
    WriteList& operator=(const WriteList&) = delete;
    WriteList& operator=(const QList<PlcVariable>& entries);

    int size() const { return entries_.size(); }
    int count() const { return entries_.size(); }
    bool isEmpty() const { return entries_.isEmpty(); }
    const PlcVariable& at(int position) const { return entries_.at(position); }
    const PlcVariable& operator[](int position) const { return entries_.at(position); }
    const PlcVariable& first() const { return entries_.first(); }
    const PlcVariable& constFirst() const { return entries_.first(); }
    const PlcVariable& last() const { return entries_.last(); }
    const PlcVariable& constLast() const { return entries_.last(); }
    const_iterator begin() const { return entries_.constBegin(); }
    const_iterator end() const { return entries_.constEnd(); }
    const QList<PlcVariable>& entries() const { return entries_; }
    operator const QList<PlcVariable>&() const { return entries_; }

    void append(const PlcVariable& entry);
    void removeFirst();
    void removeLast();
    void clear();
    template <typename Predicate>
    void removeIf(Predicate predicate)
    {
        ClearIndex();
        entries_.erase(std::remove_if(entries_.begin(), entries_.end(), predicate), entries_.end());
        IndexAll();
    }

    // The position of the first entry behind the head with the station, kind,
    // registerIndex and registerCount of `write`, or -1.
    int FindWaiting(const PlcVariable& write) const;
    // Overwrites every member of the entry at `position`.
    void Replace(int position, const PlcVariable& entry);

private:
    struct Key {
        int32_t station;
        int32_t kind;
        int32_t registerIndex;
        int32_t registerCount;
        bool operator==(const Key& other) const
        {
            return station == other.station && kind == other.kind && registerIndex == other.registerIndex &&
                registerCount == other.registerCount;
        }
    };
    // The entries of one key, oldest first, as a chain through `next_`.
    struct Slot {
        Key key;
        int64_t oldest;
        int64_t newest;
        bool used;
    };
    static constexpr int64_t kNone = -1;

    static Key KeyOf(const PlcVariable& entry)
    {
        return {entry.station, entry.kind, entry.registerIndex, entry.registerCount};
    }
    static uint64_t Hash(const Key& key);
    size_t Home(const Key& key) const { return Hash(key) & (slots_.size() - 1); }
    // The slot holding `key`, or the free slot where it would go.
    size_t Probe(const Key& key) const;
    void Erase(size_t slot);
    void Index(int64_t sequence, const Key& key);
    void ClearIndex();
    void IndexAll();
    void Reserve();
    int64_t& Next(int64_t sequence) { return next_[static_cast<size_t>(sequence) & (next_.size() - 1)]; }
    int64_t Next(int64_t sequence) const { return next_[static_cast<size_t>(sequence) & (next_.size() - 1)]; }

    QList<PlcVariable> entries_;
    // The entry at position p has the sequence number first_ + p.
    int64_t first_ = 0;
    size_t usedSlots_ = 0;
    std::vector<Slot> slots_;    // open addressing, a power of two long
    std::vector<int64_t> next_;  // by sequence number, a ring a power of two long
};

#endif  // TAVKON_STATE_WRITE_LIST_H
