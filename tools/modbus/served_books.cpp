#include "modbus/served_books.h"

namespace tavkon::modbus {

void ServedBooks::Put(size_t stationIndex, const tools::RegisterBook& book, int64_t maxAgeNs)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (stationIndex < books_.size()) {
        books_[stationIndex] = book;
        maxAgeNs_[stationIndex] = maxAgeNs;
    }
}

Exception ServedBooks::Answer(const Plan& plan, uint16_t* values, int64_t nowNs) const
{
    std::lock_guard<std::mutex> hold(lock_);
    if (plan.stationIndex < 0 || static_cast<size_t>(plan.stationIndex) >= books_.size())
        return kGatewayPathUnavailable;
    const auto index = static_cast<size_t>(plan.stationIndex);
    return AnswerRead(plan, books_[index], nowNs, serveStaleNs_, values, maxAgeNs_[index]);
}

}  // namespace tavkon::modbus
