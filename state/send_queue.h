// The frames of the request in flight, in the order they go out. A frame
// taken off keeps its entry, its byte buffer and its variable for the next
// request, which is built over them: the steady loop allocates nothing for
// its frames, and texts the next variable shares are not let go and taken
// again. Read frames are kept apart, one for each thing a read reads, and
// lent to the queue while in flight: the next read of the same entry goes
// out in the frame built for the last one.
#ifndef TAVKON_STATE_SEND_QUEUE_H
#define TAVKON_STATE_SEND_QUEUE_H

#include "tavkon.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class SendQueue {
    using Slots = std::vector<std::unique_ptr<PendingFrame>>;

public:
    // Iterates over the queued frames themselves.
    template <typename Frame, typename Base>
    class Iterator {
    public:
        explicit Iterator(Base at) : at_(at) {}
        Frame& operator*() const { return **at_; }
        Frame* operator->() const { return at_->get(); }
        Iterator& operator++()
        {
            ++at_;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return at_ != other.at_; }
        bool operator==(const Iterator& other) const { return at_ == other.at_; }

    private:
        Base at_;
    };
    using iterator = Iterator<PendingFrame, Slots::iterator>;
    using const_iterator = Iterator<const PendingFrame, Slots::const_iterator>;

    SendQueue() = default;
    SendQueue(const SendQueue&) = delete;
    SendQueue& operator=(const SendQueue&) = delete;

    int size() const { return used_; }
    bool isEmpty() const { return used_ == 0; }
    PendingFrame& first() { return *slots_[0]; }
    const PendingFrame& first() const { return *slots_[0]; }
    const PendingFrame& constFirst() const { return *slots_[0]; }
    PendingFrame& last() { return *slots_[used_ - 1]; }
    const PendingFrame& last() const { return *slots_[used_ - 1]; }
    PendingFrame& operator[](int position) { return *slots_[position]; }
    const PendingFrame& operator[](int position) const { return *slots_[position]; }
    iterator begin() { return iterator(slots_.begin()); }
    iterator end() { return iterator(slots_.begin() + used_); }
    const_iterator begin() const { return const_iterator(slots_.begin()); }
    const_iterator end() const { return const_iterator(slots_.begin() + used_); }

    void append(const PendingFrame& frame);
    // Inline, as the steps every exchange takes.
    void removeFirst()
    {
        if (lent_ != kNoneLent)
            TakeBackLent();
        if (used_ > 1)
            std::rotate(slots_.begin(), slots_.begin() + 1, slots_.begin() + used_);
        --used_;
    }
    void clear();

    // The entry behind the last queued one, its integers zero; its frame and
    // variable are an earlier request's, for the builder to write over. It
    // joins the queue with CommitNext, so a frame that is never finished is
    // never sent.
    PendingFrame& PrepareNext()
    {
        if (static_cast<size_t>(used_) == slots_.size())
            AddSlot();
        PendingFrame& entry = *slots_[static_cast<size_t>(used_)];
        entry.frameLength = 0;
        entry.expectedReplyLength = 0;
        entry.replyDataOffset = 0;
        entry.replyDataLength = 0;
        entry.spare1 = 0;
        entry.spare2 = 0;
        entry.spare3 = 0;
        return entry;
    }
    PendingFrame& Prepared() { return *slots_[static_cast<size_t>(used_)]; }  // after PrepareNext
    void CommitNext() { ++used_; }

    // A kept read frame and what its bytes were when it was built, so that
    // one a host wrote into is not sent again.
    struct KeptRead {
        std::unique_ptr<PendingFrame> frame;
        uint64_t bytes = 0;
    };
    // Keys run from 0 to kKeptReads - 1; reads with one key share a frame.
    static constexpr size_t kKeptReads = 256;
    // The kept read of `key`, its frame made on first use.
    KeptRead& Kept(size_t key)
    {
        if (kept_.empty() || !kept_[key].frame)
            MakeKept(key);
        return kept_[key];
    }
    // Queues the kept frame of `key` into the empty queue; it returns to the
    // kept ones when it leaves the queue.
    void QueueKept(size_t key)
    {
        if (slots_.empty())
            AddSlot();
        std::swap(slots_[0], kept_[key].frame);
        lent_ = key;
        used_ = 1;
    }

private:
    static constexpr size_t kNoneLent = SIZE_MAX;

    void AddSlot();
    void MakeKept(size_t key);
    // The lent frame, alone in the queue and so first, back to its key.
    void TakeBackLent()
    {
        std::swap(slots_[0], kept_[lent_].frame);
        lent_ = kNoneLent;
    }

    Slots slots_;
    int used_ = 0;
    std::vector<KeptRead> kept_;  // by key, made at the first read
    size_t lent_ = kNoneLent;     // the key of the frame in the queue, if kept
};

#endif  // TAVKON_STATE_SEND_QUEUE_H
