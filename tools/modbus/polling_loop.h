// tavkon-modbus's polling loop, on the main thread: passes over the
// stations through the host, their books put on the shelf after each, and
// the Modbus writes handed to the host between passes, each answered once
// all its registers are acknowledged or the first of them failed.
#ifndef TAVKON_TOOLS_MODBUS_POLLING_LOOP_H
#define TAVKON_TOOLS_MODBUS_POLLING_LOOP_H

#include "engine/driver_api.h"
#include "engine/host.h"
#include "engine/line.h"
#include "engine/reopener.h"
#include "modbus/book_shelf.h"
#include "modbus/counts.h"
#include "modbus/write_desk.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

namespace tavkon::modbus {

class PollingLoop {
public:
    PollingLoop(tools::DriverApi& api, const tools::LineSettings& line, const tools::HostSettings& host,
                int intervalMs, BookShelf& shelf, WriteDesk& desk, Counts& counts);

    // Polls until interrupted; every write still open then is answered.
    void Run();

private:
    // One register of a Modbus write.
    struct Part {
        std::shared_ptr<WriteJob> job;
        int station;
        int reg;
        uint16_t value;
    };
    struct Open {
        int left;  // parts not yet finished
        Exception failure = kNoException;  // the first part's that failed
    };

    void TakeJobs();
    void HandOver(size_t stationIndex);
    void OnWriteDone(const tools::WriteRecord& w);
    // One part of `job` is done, with `failure` or kNoException.
    void PartDone(const std::shared_ptr<WriteJob>& job, Exception failure);
    void LineDown();
    void Publish(size_t stationIndex);
    // Waits until `untilNs`, taking (and so answering) writes meanwhile;
    // true when a write came that the line can take.
    bool Wait(int64_t untilNs);
    void AnswerAll(Exception handed, Exception waiting);

    tools::HostSettings settings_;
    int intervalMs_;
    BookShelf& shelf_;
    WriteDesk& desk_;
    Counts& counts_;
    tools::Line line_;
    tools::Host host_;
    tools::Reopener reopener_;
    std::deque<Part> waiting_;     // not yet with the host, in arrival order
    std::map<int, Part> handed_;   // by the host's write id
    std::map<WriteJob*, Open> open_;
    bool lineLost_ = false;  // the host is giving up what the lost line left
};

}  // namespace tavkon::modbus

#endif
