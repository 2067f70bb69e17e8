// The stations' register books as the server's thread reads them: each
// value and until when it is served, put here by the polling loop after
// each pass, behind a lock held only for the copy, so that no request
// waits for the line.
#ifndef TAVKON_TOOLS_MODBUS_SERVED_BOOKS_H
#define TAVKON_TOOLS_MODBUS_SERVED_BOOKS_H

#include "engine/register_book.h"
#include "modbus/request_map.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tavkon::modbus {

class ServedBooks {
public:
    ServedBooks(size_t stations, int64_t serveStaleNs) : books_(stations), serveStaleNs_(serveStaleNs) {}

    // `maxAgeNs`: a fresh value older than this is served as stale; 0: no age.
    void Put(size_t stationIndex, const tools::RegisterBook& book, int64_t maxAgeNs = 0);
    // What AnswerRead answers of the station's book as last put, at `nowNs`
    // on the steady clock, for a plan MapRequest made.
    Exception Answer(const Plan& plan, uint16_t* values, int64_t nowNs) const;

private:
    mutable std::mutex lock_;
    // Levels of a sparse table: at level k, the earliest ServedUntilNs of
    // the 2^k registers from each, so that a read of any count looks at two.
    static constexpr int kLevels = 7;  // 2^6 = 64 <= 125 < 128
    struct Served {
        std::array<uint16_t, tools::kImageRegisters> values{};
        std::array<std::array<int64_t, tools::kImageRegisters>, kLevels> untilNs;
        Served()
        {
            for (auto& level : untilNs)
                level.fill(INT64_MIN);
        }
    };
    std::vector<Served> books_;
    const int64_t serveStaleNs_;
};

}  // namespace tavkon::modbus

#endif
