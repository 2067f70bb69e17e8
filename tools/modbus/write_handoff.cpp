#include "modbus/write_handoff.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tavkon::modbus {

WriteHandoff::WriteHandoff() : wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WriteHandoff::~WriteHandoff()
{
    Close();
    if (wake_ >= 0)
        close(wake_);
}

Exception WriteHandoff::Submit(const Plan& plan)
{
    auto job = std::make_shared<WriteJob>();
    job->plan = plan;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (closed_)
            return kServerDeviceFailure;
        waiting_.push_back(job);
    }
    const uint64_t one = 1;
    if (write(wake_, &one, sizeof one) < 0) {
        // Full counter: the loop has a wake-up pending already.
    }
    std::unique_lock<std::mutex> hold(job->lock);
    job->doneChanged.wait(hold, [&] { return job->done; });
    return job->outcome;
}

std::vector<std::shared_ptr<WriteJob>> WriteHandoff::Take()
{
    uint64_t count = 0;
    if (read(wake_, &count, sizeof count) < 0) {
        // Nothing signalled: nothing new, or taken with an earlier wake-up.
    }
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::shared_ptr<WriteJob>> jobs(waiting_.begin(), waiting_.end());
    waiting_.clear();
    return jobs;
}

void WriteHandoff::Finish(WriteJob& job, Exception outcome)
{
    std::lock_guard<std::mutex> hold(job.lock);
    if (job.done)
        return;
    job.outcome = outcome;
    job.done = true;
    job.doneChanged.notify_all();
}

void WriteHandoff::Close()
{
    std::deque<std::shared_ptr<WriteJob>> left;
    {
        std::lock_guard<std::mutex> hold(lock_);
        closed_ = true;
        left.swap(waiting_);
    }
    for (const std::shared_ptr<WriteJob>& job : left)
        Finish(*job, kServerDeviceFailure);
}

}  // namespace tavkon::modbus
