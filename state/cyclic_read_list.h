// The cyclic read list: entries read round and round, turned in constant time.
// A finished read moves the head to the back by advancing where the list
// starts in its storage; nothing is moved. Read like a QList, in the order of
// the rotation; every change goes through it.
#ifndef TAVKON_STATE_CYCLIC_READ_LIST_H
#define TAVKON_STATE_CYCLIC_READ_LIST_H

#include "tavkon.h"

#include <QList>

class CyclicReadList {
public:
    CyclicReadList() = default;
    CyclicReadList(const CyclicReadList&) = delete;
    CyclicReadList& operator=(const CyclicReadList&) = delete;

    int size() const { return static_cast<int>(entries_.size()); }
    int count() const { return size(); }
    bool isEmpty() const { return entries_.isEmpty(); }
    // Position 0 is the head, the entry the scheduler serves next.
    const PlcVariable& at(int position) const { return entries_.at(Stored(position)); }
    const PlcVariable& operator[](int position) const { return at(position); }
    const PlcVariable& first() const { return entries_.at(head_); }
    const PlcVariable& constFirst() const { return first(); }
    const PlcVariable& last() const { return at(size() - 1); }
    const PlcVariable& constLast() const { return last(); }

    // The entries as a plain list in the order of the rotation, storage put
    // in that order first: for a look from outside the driver's own paths,
    // which never take it (it costs a pass over the list when turned).
    operator QList<PlcVariable>&()
    {
        Normalize();
        return entries_;
    }
    operator const QList<PlcVariable>&() const
    {
        Normalize();
        return entries_;
    }

    // Behind the last entry of the rotation.
    void append(const PlcVariable& entry);
    void clear();
    // The head goes to the back; the others keep their order.
    void RotateHeadToBack()
    {
        if (++head_ >= size())
            head_ = 0;
    }
    // Exactly `count` entries, each set by `fill(entry, position)` over what
    // stands there: a list of that length already keeps its entries and
    // allocates nothing.
    template <typename Fill>
    void Refill(int count, Fill fill)
    {
        head_ = 0;
        if (size() != count) {
            entries_.clear();
            for (int i = 0; i < count; ++i)
                entries_.append(PlcVariable());
        }
        for (int i = 0; i < count; ++i)
            fill(entries_[i], i);
    }

private:
    int Stored(int position) const
    {
        const int at = head_ + position;
        return at < size() ? at : at - size();
    }
    // Storage in the order of the rotation, the head at 0.
    void Normalize() const;
    void Reverse(int from, int to) const;

    // Mutable: putting the storage in order changes nothing a reader sees.
    mutable QList<PlcVariable> entries_;
    mutable int head_ = 0;  // storage position of the head; 0 when empty
};

#endif  // TAVKON_STATE_CYCLIC_READ_LIST_H
