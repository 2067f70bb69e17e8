// GetRegisterData of 1 and 20 registers, alone and while another thread runs
// the host's exchange loop on the same driver.
#include "bench_host.h"

#include "core/register_data.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace tavkon::bench {
namespace {

void ReadRegisters(benchmark::State& state, Tavkon& driver)
{
    const int count = static_cast<int>(state.range(0));
    const QString name = QStringLiteral("value");
    const QString address = QStringLiteral("10");
    QByteArray buffer;
    bool good = true;
    for (auto _ : state) {
        good &= tavkon::GetRegisterData(driver, name, 0, address, 1, buffer, count) == 1;
        benchmark::DoNotOptimize(buffer.constData());
    }
    if (!good || buffer.size() != 2 * count)
        state.SkipWithError("GetRegisterData did not copy the registers");
}

void BM_GetRegisterData(benchmark::State& state)
{
    BenchHost host;
    host.driver->registerImage[10] = 0x1234;
    ReadRegisters(state, *host.driver);
    if (!state.error_occurred() && host.driver->registerImage[10] != 0x1234)
        state.SkipWithError("the image changed");
}
BENCHMARK(BM_GetRegisterData)->ArgName("registers")->Arg(1)->Arg(20);

// The communication thread polls "t", "v", "x" with good replies as fast as
// it can, so GetRegisterData meets imageLock held by the value extraction.
void BM_GetRegisterData_WhileExchanging(benchmark::State& state)
{
    BenchHost host;
    Tavkon& driver = *host.driver;
    CyclicPoller poller(driver);

    std::atomic<bool> stop{false};
    std::atomic<bool> loopGood{true};
    std::atomic<uint64_t> exchanges{0};
    std::thread loop([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            if (!poller.ExchangeOnce())
                loopGood = false;
            exchanges.fetch_add(1, std::memory_order_relaxed);
        }
    });
    while (exchanges.load() < 1000)
        std::this_thread::yield();  // the loop is running before timing starts

    const uint64_t startExchanges = exchanges.load();
    ReadRegisters(state, driver);
    const uint64_t loopExchanges = exchanges.load() - startExchanges;
    stop = true;
    loop.join();
    state.counters["loop_exchanges_per_read"] =
        benchmark::Counter(static_cast<double>(loopExchanges), benchmark::Counter::kAvgIterations);
    if (!loopGood)
        state.SkipWithError("an exchange of the loop was not accepted");
    else if (!state.error_occurred() && driver.registerImage[10] != 0x1A2B)
        state.SkipWithError("the loop's replies did not reach the image");
}
BENCHMARK(BM_GetRegisterData_WhileExchanging)->ArgName("registers")->Arg(1)->Arg(20)->UseRealTime();

// The other way round: the exchange loop timed while a second thread reads
// 20 registers, flat out (gap 0) or once every `gap` microseconds; against
// BM_Exchange_CyclicRotation this is what a reader on another core costs the
// loop. The second argument places the host's settings record (bench_host.h).
void BM_Exchange_CyclicRotation_WhileReading(benchmark::State& state)
{
    const auto gap = std::chrono::microseconds(state.range(0));
    BenchHost host(kAsciiVariant, static_cast<size_t>(state.range(1)));
    Tavkon& driver = *host.driver;
    CyclicPoller poller(driver);

    // The reader's counter on a line of its own: on the loop's stack frame it
    // would share a line with the loop's locals and the benchmark would time
    // its own traffic.
    struct alignas(64) ReaderState {
        std::atomic<bool> stop{false};
        alignas(64) std::atomic<uint64_t> reads{0};
    };
    const auto shared = std::make_unique<ReaderState>();
    std::atomic<bool>& stop = shared->stop;
    std::atomic<uint64_t>& reads = shared->reads;
    std::thread reader([&] {
        const QString name = QStringLiteral("value");
        const QString address = QStringLiteral("10");
        QByteArray buffer;
        while (!stop.load(std::memory_order_relaxed)) {
            const auto next = std::chrono::steady_clock::now() + gap;
            tavkon::GetRegisterData(driver, name, 0, address, 1, buffer, 20);
            reads.fetch_add(1, std::memory_order_relaxed);
            while (std::chrono::steady_clock::now() < next) {}
        }
    });
    while (reads.load() < 100)
        std::this_thread::yield();  // the reader is running before timing starts

    bool good = true;
    const uint64_t startReads = reads.load();
    for (auto _ : state)
        good &= poller.ExchangeOnce();
    state.counters["reads_per_exchange"] =
        benchmark::Counter(static_cast<double>(reads.load() - startReads), benchmark::Counter::kAvgIterations);
    stop = true;
    reader.join();
    if (!good)
        state.SkipWithError("an exchange was not accepted");
}
BENCHMARK(BM_Exchange_CyclicRotation_WhileReading)
    ->ArgNames({"gap_us", "record_at"})
    ->Args({0, kRecordApart})
    ->Args({0, kRecordTogether})
    ->Args({10, kRecordApart})
    ->UseRealTime();

}  // namespace
}  // namespace tavkon::bench
