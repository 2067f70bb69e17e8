// Counts every heap allocation of the process. Qt allocates its arrays and
// strings with malloc, not operator new, so both are counted. Under a
// sanitizer the sanitizer owns malloc; its allocation hook counts instead.
#include "heap_counter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#  define TAVKON_BENCH_SANITIZER_HOOK 1
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#    define TAVKON_BENCH_SANITIZER_HOOK 1
#  endif
#endif

namespace {

std::atomic<uint64_t> allocations{0};

inline void Count()
{
    allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

namespace tavkon::bench {

uint64_t HeapAllocations()
{
    return allocations.load(std::memory_order_relaxed);
}

}  // namespace tavkon::bench

#if defined(TAVKON_BENCH_SANITIZER_HOOK)

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));

namespace {

void OnMalloc(const volatile void*, size_t)
{
    Count();
}

void OnFree(const volatile void*) {}

const int hookInstalled = __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree);

}  // namespace

#else

// glibc's own entry points, which the replacements below forward to.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);

void* malloc(size_t size)
{
    Count();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size)
{
    Count();
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size)
{
    Count();
    return __libc_realloc(pointer, size);
}

void free(void* pointer)
{
    __libc_free(pointer);
}

void* memalign(size_t alignment, size_t size)
{
    Count();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size)
{
    Count();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size)
{
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return 22;  // EINVAL
    Count();
    void* pointer = __libc_memalign(alignment, size);
    if (!pointer)
        return 12;  // ENOMEM
    *out = pointer;
    return 0;
}
}  // extern "C"

// operator new forwards to the counting malloc above, so each allocation is
// counted once whichever way it is made.
namespace {

void* NewOrThrow(size_t size)
{
    if (size == 0)
        size = 1;
    for (;;) {
        if (void* pointer = std::malloc(size))
            return pointer;
        std::new_handler handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        handler();
    }
}

void* AlignedNewOrThrow(size_t size, std::align_val_t alignment)
{
    const auto align = static_cast<size_t>(alignment);
    if (size == 0)
        size = 1;
    for (;;) {
        void* pointer = nullptr;
        if (posix_memalign(&pointer, align < sizeof(void*) ? sizeof(void*) : align, size) == 0)
            return pointer;
        std::new_handler handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        handler();
    }
}

}  // namespace

void* operator new(size_t size)
{
    return NewOrThrow(size);
}

void* operator new[](size_t size)
{
    return NewOrThrow(size);
}

void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    try {
        return NewOrThrow(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    try {
        return NewOrThrow(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new(size_t size, std::align_val_t alignment)
{
    return AlignedNewOrThrow(size, alignment);
}

void* operator new[](size_t size, std::align_val_t alignment)
{
    return AlignedNewOrThrow(size, alignment);
}

void operator delete(void* pointer) noexcept
{
    std::free(pointer);
}

void operator delete[](void* pointer) noexcept
{
    std::free(pointer);
}

void operator delete(void* pointer, size_t) noexcept
{
    std::free(pointer);
}

void operator delete[](void* pointer, size_t) noexcept
{
    std::free(pointer);
}

void operator delete(void* pointer, std::align_val_t) noexcept
{
    std::free(pointer);
}

void operator delete[](void* pointer, std::align_val_t) noexcept
{
    std::free(pointer);
}

void operator delete(void* pointer, size_t, std::align_val_t) noexcept
{
    std::free(pointer);
}

void operator delete[](void* pointer, size_t, std::align_val_t) noexcept
{
    std::free(pointer);
}

#endif
