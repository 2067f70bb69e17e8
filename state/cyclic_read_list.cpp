// The cyclic read list's changes and the putting of its storage in order.
#include "state/cyclic_read_list.h"

void CyclicReadList::append(const PlcVariable& entry)
{
    // The back of the rotation stands just before the head in storage.
    if (head_ == 0) {
        entries_.append(entry);
    } else {
        entries_.insert(head_, entry);
        ++head_;
    }
}

void CyclicReadList::clear()
{
    entries_.clear();
    head_ = 0;
}

void CyclicReadList::Normalize() const
{
    if (head_ == 0)
        return;
    // A rotation by three reversals: every step a swap of two entries.
    Reverse(0, head_);
    Reverse(head_, size());
    Reverse(0, size());
    head_ = 0;
}

void CyclicReadList::Reverse(int from, int to) const
{
    for (int low = from, high = to - 1; low < high; ++low, --high) {
        // Before Qt 6 a swap exchanges the pointers the list holds; Qt 6
        // swaps the entries' members, shared texts by pointer.
#if QT_VERSION >= 0x050D00
        entries_.swapItemsAt(low, high);
#else
        entries_.swap(low, high);
#endif
    }
}
