/*
 * Carries write orders from one thread to another and the answers back, with both queues under one
 * mutex. Post queues an order and signals the eventfd, TakeOrders empties the queue on the other
 * side, and Answer queues a result and calls the wake function for TakeAnswers to collect.
 */
#include "opcua/write_mailbox.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tavkon::opcua {

WriteMailbox::WriteMailbox() : wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WriteMailbox::~WriteMailbox()
{
    if (wake_ >= 0)
        close(wake_);
}

void WriteMailbox::SetWake(std::function<void()> wake)
{
    std::lock_guard<std::mutex> hold(lock_);
    wakeServer_ = std::move(wake);
}

void WriteMailbox::WakeServer()
{
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> hold(lock_);
        wake = wakeServer_;
    }
    // Called on a copy with the lock released, so the function may itself call TakeAnswers without
    // deadlocking.
    if (wake)
        wake();
}

void WriteMailbox::Post(const tools::WriteOrder& order)
{
    bool closed = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        closed = closed_;
        // Decided under the lock Close holds while it drains, so an order is either drained there
        // or answered here, not left behind.
        if (closed)
            answers_.push_back({order.tag, WriteStatus::BadNoCommunication, closedReason_});
        else
            orders_.push_back(order);
    }
    if (closed) {
        WakeServer();
        return;
    }
    const uint64_t one = 1;
    if (write(wake_, &one, sizeof one) < 0) {
        // A full counter: the engine has a wake-up pending already.
    }
}

std::vector<WriteAnswer> WriteMailbox::TakeAnswers()
{
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<WriteAnswer> taken;
    taken.swap(answers_);
    return taken;
}

std::vector<tools::WriteOrder> WriteMailbox::TakeOrders()
{
    uint64_t count = 0;
    // The counter is reset before the orders are taken. A Post in between leaves the descriptor
    // readable, costing at most an empty take; in the other order its signal would be lost.
    if (read(wake_, &count, sizeof count) < 0) {
        // Nothing signalled: nothing new, or taken with an earlier wake-up.
    }
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<tools::WriteOrder> taken(orders_.begin(), orders_.end());
    orders_.clear();
    return taken;
}

void WriteMailbox::Answer(const WriteAnswer& answer)
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        answers_.push_back(answer);
    }
    WakeServer();
}

void WriteMailbox::Close(const std::string& reason)
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        closed_ = true;
        closedReason_ = reason;
        for (const tools::WriteOrder& o : orders_)
            answers_.push_back({o.tag, WriteStatus::BadNoCommunication, reason});
        orders_.clear();
    }
    WakeServer();
}

}  // namespace tavkon::opcua
