// Modbus writes on their way from the serving threads to the polling loop
// and their outcomes back: a serving thread waits for its request's outcome
// while the loop puts the registers into the engine's write desk.
#ifndef TAVKON_TOOLS_MODBUS_WRITE_HANDOFF_H
#define TAVKON_TOOLS_MODBUS_WRITE_HANDOFF_H

#include "modbus/request_map.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace tavkon::modbus {

struct WriteJob {
    Plan plan;

    std::mutex lock;
    std::condition_variable doneChanged;
    bool done = false;
    Exception outcome = kNoException;
};

class WriteHandoff {
public:
    WriteHandoff();
    ~WriteHandoff();
    WriteHandoff(const WriteHandoff&) = delete;
    WriteHandoff& operator=(const WriteHandoff&) = delete;

    // From a serving thread: waits for the loop's outcome of the write
    // plan; kServerDeviceFailure at once once the handoff is closed.
    Exception Submit(const Plan& plan);

    // The loop's side: readable while jobs are waiting to be taken.
    int wakeFd() const { return wake_; }
    std::vector<std::shared_ptr<WriteJob>> Take();
    static void Finish(WriteJob& job, Exception outcome);
    // No more jobs are taken; what is waiting is finished with
    // kServerDeviceFailure.
    void Close();

private:
    std::mutex lock_;
    std::deque<std::shared_ptr<WriteJob>> waiting_;
    bool closed_ = false;
    int wake_ = -1;  // an eventfd
};

}  // namespace tavkon::modbus

#endif
