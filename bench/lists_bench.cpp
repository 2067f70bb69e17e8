// Registration costs: the coalescing scan of AddListWriteVar against the
// length of writeList, filling writeList, SetRegisterData queueing a long run,
// and AddListOnceReadVar splitting a long read.
#include "bench_host.h"

#include "core/register_data.h"
#include "lists/registration.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace tavkon::bench {
namespace {

PlcVariable RegisterWrite(int registerIndex)
{
    return HostVariable(1, registerIndex, 1);
}

// The new write matches the last entry: every entry behind the head is
// compared, then the last one is overwritten, so the length stays put. A list
// of one entry is never scanned: the write goes behind the head and is taken
// off again.
void BM_AddListWriteVar_Scan(benchmark::State& state)
{
    const int entries = static_cast<int>(state.range(0));
    BenchHost host;
    Tavkon& driver = *host.driver;
    for (int i = 0; i < entries; ++i) {
        const PlcVariable write = RegisterWrite(i);
        tavkon::AddListWriteVar(driver, &write, 1);
    }
    PlcVariable newer = RegisterWrite(entries - 1);
    newer.data = QByteArray("\x03\x04", 2);

    for (auto _ : state) {
        benchmark::DoNotOptimize(tavkon::AddListWriteVar(driver, &newer, 0));
        if (entries == 1)
            driver.writeList.removeLast();
    }
    state.SetComplexityN(entries);
    const bool coalesced = entries == 1 || driver.writeList.last().data == newer.data;
    if (driver.writeList.size() != entries || !coalesced)
        state.SkipWithError("the write was not coalesced into the last entry");
}
BENCHMARK(BM_AddListWriteVar_Scan)->ArgName("entries")->RangeMultiplier(2)->Range(1, 1024)->Complexity();

// A full list and a write that matches nothing: the whole scan, then the drop.
void BM_AddListWriteVar_FullListMiss(benchmark::State& state)
{
    BenchHost host;
    Tavkon& driver = *host.driver;
    for (int i = 0; i < kListBound; ++i) {
        const PlcVariable write = RegisterWrite(i);
        tavkon::AddListWriteVar(driver, &write, 1);
    }
    const PlcVariable other = RegisterWrite(kListBound);
    for (auto _ : state)
        benchmark::DoNotOptimize(tavkon::AddListWriteVar(driver, &other, 0));
    if (driver.writeList.size() != kListBound)
        state.SkipWithError("a full list grew");
}
BENCHMARK(BM_AddListWriteVar_FullListMiss);

// 1000 registers from register 0 in blocks of readBlockSize, into an empty
// onceReadList; each piece is compared with the pieces queued before it.
void BM_AddListOnceReadVar_Split1000(benchmark::State& state)
{
    const int blockSize = static_cast<int>(state.range(0));
    BenchHost host;
    host.info.readBlockSize = blockSize;
    Tavkon& driver = *host.driver;
    const PlcVariable read = HostVariable(0, 0, 1000);

    const int pieces = (1000 + blockSize - 1) / blockSize;
    bool good = true;
    for (auto _ : state) {
        PlcVariable record = read;  // the call leaves the last piece in the record
        good &= tavkon::AddListOnceReadVar(driver, &record, 0) == pieces;
        state.PauseTiming();
        driver.onceReadList.clear();
        state.ResumeTiming();
    }
    state.counters["pieces"] = pieces;
    if (!good)
        state.SkipWithError("the read was not split into its pieces");
}
BENCHMARK(BM_AddListOnceReadVar_Split1000)->ArgName("block")->Arg(1)->Arg(10)->Arg(100);

// An empty writeList filled with 1024 writes to distinct registers, one call
// each: every call looks for a waiting write of the same registers first.
void BM_AddListWriteVar_Fill1024(benchmark::State& state)
{
    BenchHost host;
    Tavkon& driver = *host.driver;
    std::vector<PlcVariable> writes;
    for (int i = 0; i < kListBound; ++i)
        writes.push_back(RegisterWrite(i));
    bool good = true;
    for (auto _ : state) {
        for (const PlcVariable& write : writes)
            benchmark::DoNotOptimize(tavkon::AddListWriteVar(driver, &write, 0));
        state.PauseTiming();
        good &= driver.writeList.size() == kListBound;
        driver.writeList.clear();
        state.ResumeTiming();
    }
    if (!good)
        state.SkipWithError("the list did not take every write");
}
BENCHMARK(BM_AddListWriteVar_Fill1024);

// SetRegisterData with writeMode 2 of 1024 registers: 1024 single-register
// writes queued through AddListWriteVar. The second argument runs the same
// call again on the full list, so that every write replaces a waiting one.
void BM_SetRegisterData_Queued1024(benchmark::State& state)
{
    const bool again = state.range(0) != 0;
    BenchHost host;
    Tavkon& driver = *host.driver;
    const QString name = QStringLiteral("value");
    const QString address = QStringLiteral("0");
    QByteArray values;
    for (int i = 0; i < 2 * kListBound; ++i)
        values.append(static_cast<char>(i));
    bool good = true;
    for (auto _ : state) {
        if (!again || driver.writeList.isEmpty()) {
            state.PauseTiming();
            driver.writeList.clear();
            if (again)
                tavkon::SetRegisterData(driver, name, 0, address, 1, values, kListBound, 3, -1);
            state.ResumeTiming();
        }
        good &= tavkon::SetRegisterData(driver, name, 0, address, 1, values, kListBound, 3, -1) == kListBound;
        if (!again) {
            state.PauseTiming();
            driver.writeList.clear();
            state.ResumeTiming();
        }
    }
    if (!good)
        state.SkipWithError("SetRegisterData did not queue every register");
}
BENCHMARK(BM_SetRegisterData_Queued1024)->ArgName("again")->Arg(0)->Arg(1);

}  // namespace
}  // namespace tavkon::bench
