/*
 * Passes write jobs between two threads through two lists under one mutex, each list paired with a
 * non-blocking eventfd. A job goes from Post to Take, then through Finish to TakeAnswered. Givers
 * fill the list before they signal and takers drain the eventfd before they empty the list, so a
 * job added in between leaves the descriptor readable instead of being overlooked.
 */
#include "modbus/write_handoff.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tavkon::modbus {

namespace {

void Signal(int fd)
{
    const uint64_t one = 1;
    if (write(fd, &one, sizeof one) < 0) {
        // Full counter: a wake-up is pending already.
    }
}

void Drain(int fd)
{
    uint64_t count = 0;
    if (read(fd, &count, sizeof count) < 0) {
        // Nothing signalled: nothing new, or taken with an earlier wake-up.
    }
}

}  // namespace

WriteHandoff::WriteHandoff() :
    wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
    answered_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{}

WriteHandoff::~WriteHandoff()
{
    Close();
    if (wake_ >= 0)
        close(wake_);
    if (answered_ >= 0)
        close(answered_);
}

std::shared_ptr<WriteJob> WriteHandoff::Post(const Plan& plan, uint64_t client)
{
    auto job = std::make_shared<WriteJob>();
    job->plan = plan;
    job->client = client;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Checked under the same lock that Close sets it with: a job is either queued in time for
        // Close to finish it, or refused here.
        if (closed_)
            return nullptr;
        waiting_.push_back(job);
    }
    Signal(wake_);
    return job;
}

std::vector<std::shared_ptr<WriteJob>> WriteHandoff::Take()
{
    Drain(wake_);
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::shared_ptr<WriteJob>> jobs(waiting_.begin(), waiting_.end());
    waiting_.clear();
    return jobs;
}

void WriteHandoff::Finish(const std::shared_ptr<WriteJob>& job, Exception outcome)
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (job->done)
            return;
        job->outcome = outcome;
        job->done = true;
        answeredJobs_.push_back(job);
    }
    Signal(answered_);
}

std::vector<std::shared_ptr<WriteJob>> WriteHandoff::TakeAnswered()
{
    Drain(answered_);
    std::vector<std::shared_ptr<WriteJob>> jobs;
    std::lock_guard<std::mutex> hold(lock_);
    jobs.swap(answeredJobs_);
    return jobs;
}

void WriteHandoff::Close()
{
    // Finish takes lock_ itself and std::mutex is not recursive, so the waiting jobs are moved out
    // first and finished after the lock is released.
    std::deque<std::shared_ptr<WriteJob>> left;
    {
        std::lock_guard<std::mutex> hold(lock_);
        closed_ = true;
        left.swap(waiting_);
    }
    for (const std::shared_ptr<WriteJob>& job : left)
        Finish(job, kServerDeviceFailure);
}

}  // namespace tavkon::modbus
