// The CPU cost of one whole exchange, ComCommunication then DataCom with a
// good reply, for each request type, and the heap allocations it makes.
#include "bench_host.h"
#include "heap_counter.h"

#include "lists/registration.h"

#include <benchmark/benchmark.h>

namespace tavkon::bench {
namespace {

void ReportAllocations(benchmark::State& state, uint64_t allocations)
{
    state.counters["allocs_per_exchange"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

// A cyclic read: the entry stays in the list, so every exchange is alike.
void RunCyclicRead(benchmark::State& state, int kind, const QByteArray& reply, int reg, uint16_t expected)
{
    BenchHost host;
    Tavkon& driver = *host.driver;
    PlcVariable read = HostVariable(0, 0, 1);
    read.kind = kind;
    tavkon::AddListReadVar(driver, &read);

    bool good = true;
    const uint64_t before = HeapAllocations();
    for (auto _ : state)
        good &= Exchange(driver, reply);
    ReportAllocations(state, HeapAllocations() - before);
    if (!good)
        state.SkipWithError("an exchange was not accepted");
    else if (driver.registerImage[reg] != expected)
        state.SkipWithError("the reply's value did not reach the register image");
}

void BM_Exchange_ReadT(benchmark::State& state)
{
    RunCyclicRead(state, 5, TypeReply(), 2, 0x7F);
}
BENCHMARK(BM_Exchange_ReadT);

void BM_Exchange_ReadX(benchmark::State& state)
{
    RunCyclicRead(state, 1, BlockReply(), 10, 0x1A2B);
}
BENCHMARK(BM_Exchange_ReadX);

// A write leaves its list when answered, so the list is refilled outside the
// timing; the allocations of the refill are not counted either. After five
// writes in a row the scheduler has one idle turn (null), which a host meets
// as well, so it is part of the cost.
void RunWrites(benchmark::State& state, int variant, const PlcVariable& write, const QByteArray& reply)
{
    constexpr int kBatch = 1000;
    BenchHost host(variant);
    Tavkon& driver = *host.driver;

    bool good = true;
    uint64_t refillAllocations = 0;
    const uint64_t before = HeapAllocations();
    for (auto _ : state) {
        if (driver.writeList.isEmpty()) {
            state.PauseTiming();
            const uint64_t refillStart = HeapAllocations();
            for (int i = 0; i < kBatch; ++i)
                tavkon::AddListWriteVar(driver, &write, 1);
            refillAllocations += HeapAllocations() - refillStart;
            state.ResumeTiming();
        }
        good &= Exchange(driver, reply, true);
    }
    ReportAllocations(state, HeapAllocations() - before - refillAllocations);
    if (!good)
        state.SkipWithError("a write was not accepted");
}

void BM_Exchange_WriteS(benchmark::State& state)
{
    RunWrites(state, kAsciiVariant, HostVariable(1, 20, 1), AsciiWriteReply());
}
BENCHMARK(BM_Exchange_WriteS);

void BM_Exchange_WriteM(benchmark::State& state)
{
    RunWrites(state, kAsciiVariant, HostVariable(1, 22, 1), AsciiWriteReply());
}
BENCHMARK(BM_Exchange_WriteM);

void BM_Exchange_BinaryWrite(benchmark::State& state)
{
    const int registers = static_cast<int>(state.range(0));
    RunWrites(state, kBinaryVariant, HostVariable(1, 0, registers), BinaryWriteReply());
}
BENCHMARK(BM_Exchange_BinaryWrite)->ArgName("registers")->Arg(1)->Arg(100);

// The rotation a host sees after ReCreatReadVarList: "t", "v", "x" in turn.
void BM_Exchange_CyclicRotation(benchmark::State& state)
{
    BenchHost host;
    CyclicPoller poller(*host.driver);

    bool good = true;
    const uint64_t before = HeapAllocations();
    for (auto _ : state)
        good &= poller.ExchangeOnce();
    ReportAllocations(state, HeapAllocations() - before);
    if (!good)
        state.SkipWithError("an exchange was not accepted");
}
BENCHMARK(BM_Exchange_CyclicRotation);

}  // namespace
}  // namespace tavkon::bench
