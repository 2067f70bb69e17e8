// Modbus writes on their way from the server's thread to the polling loop
// and their outcomes back: the server posts a write and goes on serving the
// other clients; the loop puts the registers into the engine's write desk
// and finishes the write once it has an outcome, which the server takes up
// when the answered descriptor is readable.
#ifndef TAVKON_TOOLS_MODBUS_WRITE_HANDOFF_H
#define TAVKON_TOOLS_MODBUS_WRITE_HANDOFF_H

#include "modbus/request_map.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace tavkon::modbus {

struct WriteJob {
    Plan plan;
    uint64_t client = 0;  // the server's name for the client waiting for it
    // Set by Finish; read once the job came back from TakeAnswered.
    Exception outcome = kNoException;
    bool done = false;
};

class WriteHandoff {
public:
    WriteHandoff();
    ~WriteHandoff();
    WriteHandoff(const WriteHandoff&) = delete;
    WriteHandoff& operator=(const WriteHandoff&) = delete;

    // The server's side: the write of `plan` for `client`, on its way to the
    // loop; null once the handoff is closed (answered 04 at once).
    std::shared_ptr<WriteJob> Post(const Plan& plan, uint64_t client);
    // Readable while finished jobs wait to be taken back.
    int answeredFd() const { return answered_; }
    std::vector<std::shared_ptr<WriteJob>> TakeAnswered();

    // The loop's side: readable while jobs are waiting to be taken.
    int wakeFd() const { return wake_; }
    std::vector<std::shared_ptr<WriteJob>> Take();
    // The outcome of `job`, handed back to the server; a job finished
    // already keeps its first outcome.
    void Finish(const std::shared_ptr<WriteJob>& job, Exception outcome);
    // No more jobs are taken; what is waiting is finished with
    // kServerDeviceFailure.
    void Close();

private:
    std::mutex lock_;
    std::deque<std::shared_ptr<WriteJob>> waiting_;
    std::vector<std::shared_ptr<WriteJob>> answeredJobs_;
    bool closed_ = false;
    int wake_ = -1;      // an eventfd
    int answered_ = -1;  // an eventfd
};

}  // namespace tavkon::modbus

#endif
