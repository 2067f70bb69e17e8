// Heap allocations counted in this benchmark binary only: the counting
// allocator lives in heap_counter.cpp and never in the library.
#ifndef TAVKON_BENCH_HEAP_COUNTER_H
#define TAVKON_BENCH_HEAP_COUNTER_H

#include <cstdint>

namespace tavkon::bench {

// Allocations made by every thread of the process since it started
// (malloc, calloc, realloc, the aligned forms and every operator new).
[[nodiscard]] uint64_t HeapAllocations();

}  // namespace tavkon::bench

#endif
