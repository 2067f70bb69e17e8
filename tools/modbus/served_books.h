// The stations' register books as the server's thread reads them: each
// value and until when it is served, put here by the polling loop after
// each pass. One writer (the loop) and one reader (the server's thread)
// share each station's three copies without a lock: the writer fills its
// own and swaps it into the middle, the reader swaps the middle out when it
// is newer, so that neither ever waits for the other.
#ifndef TAVKON_TOOLS_MODBUS_SERVED_BOOKS_H
#define TAVKON_TOOLS_MODBUS_SERVED_BOOKS_H

#include "engine/register_book.h"
#include "modbus/request_map.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace tavkon::modbus {

class ServedBooks {
public:
    ServedBooks(size_t stations, int64_t serveStaleNs) :
        books_(new Station[stations]),
        stations_(stations),
        serveStaleNs_(serveStaleNs)
    {}

    // From the one writer. `maxAgeNs`: a fresh value older than this is
    // served as stale; 0: no age.
    void Put(size_t stationIndex, const tools::RegisterBook& book, int64_t maxAgeNs = 0);
    // From the one reader: what AnswerRead answers of the station's book as
    // last put, at `nowNs` on the steady clock, for a plan MapRequest made.
    Exception Answer(const Plan& plan, uint16_t* values, int64_t nowNs);

private:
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
    static constexpr uint8_t kNewer = 4;  // in `middle`: put since the reader last took it
    struct Station {
        Served copies[3];
        std::atomic<uint8_t> middle{1};  // the copy between the two, and kNewer
        uint8_t writing = 0;             // the writer's own
        uint8_t reading = 2;             // the reader's own
    };
    std::unique_ptr<Station[]> books_;
    const size_t stations_;
    const int64_t serveStaleNs_;
};

}  // namespace tavkon::modbus

#endif
