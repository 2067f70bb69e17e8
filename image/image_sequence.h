// Register image reads that never wait for the communication loop: writers,
// who hold imageLock, count their stores in imageSequence, and readers copy
// without the lock and copy again when a store overlapped their copy.
#ifndef TAVKON_IMAGE_IMAGE_SEQUENCE_H
#define TAVKON_IMAGE_IMAGE_SEQUENCE_H

#include "state/driver.h"

#include <QMutexLocker>

#include <atomic>
#include <cstdint>

namespace tavkon {

// Every register word a reader may meet while a writer stores is loaded and
// stored as an atomic word (relaxed), so a copy that overlaps a store is a
// wasted copy, never a data race.
inline uint16_t LoadRegister(const Tavkon& driver, int32_t index)
{
    return __atomic_load_n(&driver.registerImage[index], __ATOMIC_RELAXED);
}

inline void StoreRegister(Tavkon& driver, int32_t index, uint16_t value)
{
    __atomic_store_n(&driver.registerImage[index], value, __ATOMIC_RELAXED);
}

// The two fences are the sequence lock's own ordering: the odd count is seen
// before any store of the write, and a copy's loads before its second look at
// the count. ThreadSanitizer does not model fences (GCC notes it under
// -Wtsan); it cannot miss a race through them here, since every word they
// order is an atomic access, so the note is silenced for these two.
#if defined(__SANITIZE_THREAD__) && defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#  define TAVKON_FENCE_NOTE_OFF _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wtsan\"")
#  define TAVKON_FENCE_NOTE_ON _Pragma("GCC diagnostic pop")
#else
#  define TAVKON_FENCE_NOTE_OFF
#  define TAVKON_FENCE_NOTE_ON
#endif

// The stores of one write into the image, made while imageLock is held: the
// count is odd from the first store to the last.
class ImageWrite {
public:
    explicit ImageWrite(Tavkon& driver) : sequence_(driver.imageSequence)
    {
        sequence_.store(sequence_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        TAVKON_FENCE_NOTE_OFF
        std::atomic_thread_fence(std::memory_order_release);
        TAVKON_FENCE_NOTE_ON
    }
    ~ImageWrite() { sequence_.store(sequence_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
    ImageWrite(const ImageWrite&) = delete;
    ImageWrite& operator=(const ImageWrite&) = delete;

private:
    std::atomic<uint32_t>& sequence_;
};

inline void PauseBeforeRetry()
{
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

// Runs `copy`, which loads registers with LoadRegister only, until one run
// met no store, so that what it copied is one state of the image. A writer
// held up part-way (preempted) would keep the reader spinning: after a bounded
// number of attempts the reader takes imageLock and copies behind it.
template <typename Copy>
void ReadImage(Tavkon& driver, Copy copy)
{
    constexpr int kAttempts = 64;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const uint32_t before = driver.imageSequence.load(std::memory_order_acquire);
        if ((before & 1) == 0) {
            copy();
            TAVKON_FENCE_NOTE_OFF
            std::atomic_thread_fence(std::memory_order_acquire);
            TAVKON_FENCE_NOTE_ON
            if (driver.imageSequence.load(std::memory_order_relaxed) == before)
                return;
        }
        PauseBeforeRetry();
    }
    QMutexLocker lock(&driver.imageLock);
    copy();
}

}  // namespace tavkon

#endif
