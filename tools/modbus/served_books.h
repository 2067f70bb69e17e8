// The stations' register books as the server's thread reads them: copies
// the polling loop puts here after each pass, behind a lock held only for
// the copy, so that no request waits for the line.
#ifndef TAVKON_TOOLS_MODBUS_SERVED_BOOKS_H
#define TAVKON_TOOLS_MODBUS_SERVED_BOOKS_H

#include "engine/register_book.h"
#include "modbus/request_map.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace tavkon::modbus {

class ServedBooks {
public:
    ServedBooks(size_t stations, int64_t serveStaleNs) : books_(stations), maxAgeNs_(stations, 0), serveStaleNs_(serveStaleNs)
    {
    }

    // `maxAgeNs`: a fresh value older than this is served as stale; 0: no age.
    void Put(size_t stationIndex, const tools::RegisterBook& book, int64_t maxAgeNs = 0);
    // AnswerRead on the station's book as last put, at `nowNs` on the steady clock.
    Exception Answer(const Plan& plan, uint16_t* values, int64_t nowNs) const;

private:
    mutable std::mutex lock_;
    std::vector<tools::RegisterBook> books_;
    std::vector<int64_t> maxAgeNs_;
    const int64_t serveStaleNs_;
};

}  // namespace tavkon::modbus

#endif
