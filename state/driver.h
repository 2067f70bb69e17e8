// The driver's state: one object of this class holds everything that lies
// between the encoded requests and the decoded replies.
#ifndef TAVKON_STATE_DRIVER_H
#define TAVKON_STATE_DRIVER_H

#include "state/block_reply_memo.h"
#include "state/cyclic_read_list.h"
#include "state/send_queue.h"
#include "state/write_list.h"
#include "tavkon.h"

#include <QList>
#include <QMutex>

#include <atomic>
#include <cstdint>

// A pointer that one thread may replace while others read it: every read
// and every store is atomic, and a store publishes what the writer did to
// the pointee before it. Reads and stores as a plain pointer's.
template <typename T>
class AtomicPointer {
public:
    AtomicPointer& operator=(T* pointer)
    {
        pointer_.store(pointer, std::memory_order_release);
        return *this;
    }
    operator T*() const { return pointer_.load(std::memory_order_acquire); }
    T* operator->() const { return *this; }
    T& operator*() const { return *static_cast<T*>(*this); }

private:
    std::atomic<T*> pointer_{nullptr};
};

class Tavkon {
public:
    TAVKON_EXPORT Tavkon();
    Tavkon(const Tavkon&) = delete;
    Tavkon& operator=(const Tavkon&) = delete;

    static constexpr int kRegisterCount = 100;
    // What currentSource names: the list the request in flight came from.
    static constexpr int kSourceCyclic = 0;
    static constexpr int kSourceWrite = 1;
    static constexpr int kSourceOnceRead = 2;
    static constexpr int kNoSource = 100;

    // Stored by SetComInfo, read by the loop and the host threads.
    AtomicPointer<ComInfo> comInfo;
    CyclicReadList cyclicReadList;
    WriteList writeList;
    QList<PlcVariable> onceReadList;
    SendQueue sendQueue;  // the communication thread's alone; no lock
    // The write in flight was served after a failure, unechoed: the image takes
    // it once the controller accepts it. The communication thread's alone.
    bool writeEchoOwed = false;
    OnceReadDoneCallBack onceReadDoneCallBack = nullptr;
    VarNoticeCallBack varNoticeCallBack = nullptr;
    // Lock order: listLock before imageLock; never wait for listLock while
    // holding imageLock.
    QMutex listLock;
    QMutex imageLock;
    PlcVariable result;
    int32_t currentSource = kNoSource;
    int32_t writeStreak = 0;
    int32_t onceReadStreak = 0;
    int32_t cycleReplyCount = 0;
    std::atomic<bool> commFault{false};  // read from host threads too
    BlockReplyMemo blockReplyMemo;       // under imageLock
    int32_t localRegisterArgs[3] = {0, 0, 0};
    // Stored only under imageLock, inside an ImageWrite; read without the
    // lock through ReadImage (image/image_sequence.h). On cache lines of
    // their own, apart from the state every exchange changes, so that a
    // reader on another core and the loop do not take lines from each other
    // needlessly; the count and registers 0 to 29 share the first.
    alignas(64) std::atomic<uint32_t> imageSequence{0};  // odd while a write stores
    uint16_t registerImage[kRegisterCount] = {};
};

#endif  // TAVKON_STATE_DRIVER_H
