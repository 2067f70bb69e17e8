/*
 * Holds a copy of each station's register book and answers reads from it. One mutex covers both
 * replacing a book and reading it, so an answer never mixes two states of a book.
 */
#include "modbus/book_shelf.h"

#include "common/clock.h"

namespace tavkon::modbus {

void BookShelf::Put(size_t stationIndex, const tools::RegisterBook& book)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (stationIndex < books_.size())
        books_[stationIndex] = book;
}

Exception BookShelf::Answer(const Plan& plan, uint16_t* values) const
{
    const int64_t now = tools::SteadyNowNs();
    std::lock_guard<std::mutex> hold(lock_);
    if (plan.stationIndex < 0 || static_cast<size_t>(plan.stationIndex) >= books_.size())
        return kGatewayPathUnavailable;
    return AnswerRead(plan, books_[static_cast<size_t>(plan.stationIndex)], now, serveStaleNs_, values);
}

}  // namespace tavkon::modbus
