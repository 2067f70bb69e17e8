/*
 * Keeps, for each station, a copy of its register book that a read can be checked against in two
 * look-ups, whatever its length. Put fills the copy the writer owns, builds minimums of the
 * serving deadlines over runs of registers, then publishes it by a swap; Answer takes the newest
 * copy, compares two minimums with the time and copies the values out. Each side touches only the
 * copy whose index it holds.
 */
#include "modbus/served_books.h"

#include <algorithm>
#include <cstring>

namespace tavkon::modbus {

void ServedBooks::Put(size_t stationIndex, const tools::RegisterBook& book, int64_t maxAgeNs)
{
    if (stationIndex >= stations_)
        return;
    Station& station = books_[stationIndex];
    Served& served = station.copies[station.writing];
    for (int r = 0; r < tools::kImageRegisters; ++r) {
        served.values[size_t(r)] = book.at(r).value;
        served.untilNs[0][size_t(r)] = ServedUntilNs(book.at(r), maxAgeNs, serveStaleNs_);
    }
    // Each level joins two neighbouring runs of the level below, so levels must be built in
    // ascending order. Starts whose run would pass the last register keep INT64_MIN.
    for (size_t k = 1; k < kLevels; ++k) {
        const size_t half = size_t(1) << (k - 1);
        for (size_t r = 0; r + 2 * half <= tools::kImageRegisters; ++r)
            served.untilNs[k][r] = std::min(served.untilNs[k - 1][r], served.untilNs[k - 1][r + half]);
    }
    // Release: the reader that takes this copy sees all of it.
    station.writing =
        station.middle.exchange(static_cast<uint8_t>(station.writing | kNewer), std::memory_order_acq_rel) & 3;
}

Exception ServedBooks::Answer(const Plan& plan, uint16_t* values, int64_t nowNs)
{
    if (plan.stationIndex < 0 || static_cast<size_t>(plan.stationIndex) >= stations_)
        return kGatewayPathUnavailable;
    if (plan.action != Action::Read || plan.first < 0 || plan.count < 1 ||
        plan.first + plan.count > tools::kImageRegisters)
        return kIllegalDataAddress;
    const auto first = static_cast<size_t>(plan.first), count = static_cast<size_t>(plan.count);
    Station& station = books_[static_cast<size_t>(plan.stationIndex)];
    // Without the flag check, a second read would swap an older copy back in. The exchange, not
    // this relaxed load, makes the copy's contents visible.
    if (station.middle.load(std::memory_order_relaxed) & kNewer)
        station.reading = station.middle.exchange(station.reading, std::memory_order_acq_rel) & 3;
    const Served& served = station.copies[station.reading];
    // The two runs of 2^k registers that cover the read from either end.
    const int k = 31 - __builtin_clz(static_cast<unsigned>(count));
    // For first 100 and count 10, k is 3 and the runs are 100 to 107 and 102 to 109; overlap does
    // no harm to a minimum. Count must stay below 128 to keep k within the levels.
    const size_t run = size_t(1) << k;
    // One expired register fails the whole read, leaving `values` untouched; a deadline equal to
    // `nowNs` still serves.
    if (std::min(served.untilNs[size_t(k)][first], served.untilNs[size_t(k)][first + count - run]) < nowNs)
        return kGatewayTargetFailed;
    std::memcpy(values, served.values.data() + first, count * sizeof *values);
    return kNoException;
}

}  // namespace tavkon::modbus
