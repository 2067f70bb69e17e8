// tavkon-modbus's face on the engine's rounds, on the main thread: each
// station's book put among the served books after its pass (and at once when a read
// of it is given up), and the Modbus writes taken from the server
// into the engine's write desk, each answered once all its registers are
// acknowledged or the first of them failed.
#ifndef TAVKON_TOOLS_MODBUS_POLLING_LOOP_H
#define TAVKON_TOOLS_MODBUS_POLLING_LOOP_H

#include "engine/driver_api.h"
#include "engine/rounds.h"
#include "modbus/served_books.h"
#include "modbus/counts.h"
#include "modbus/write_handoff.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace tavkon::modbus {

class PollingLoop : private tools::RoundsFace {
public:
    // `rounds`: stop after this many; 0: until interrupted.
    PollingLoop(tools::DriverApi& api, const tools::LineSettings& line, const tools::HostSettings& host, int intervalMs,
                ServedBooks& books, WriteHandoff& handoff, Counts& counts, int rounds = 0);

    // Polls until interrupted (or the rounds are done); every write still
    // open then is answered.
    void Run();

private:
    struct Open {
        std::shared_ptr<WriteJob> job;
        int left;                          // registers not yet finished
        Exception failure = kNoException;  // the first register's that failed
    };

    void Serve() override;
    void WaitUntil(int64_t untilNs) override;
    void LineOpened(bool again) override;
    void LineNotOpened(const std::string& report) override;
    void LineLost() override;
    void PassDone(long round, size_t stationIndex, tools::PassEnd end, const tools::PassCounts& counts) override;

    void TakeJobs();
    void WriteEnded(const tools::WriteOutcome& outcome);
    void Publish(size_t stationIndex);

    tools::HostSettings settings_;
    ServedBooks& books_;
    WriteHandoff& handoff_;
    Counts& counts_;
    tools::Rounds rounds_;
    std::map<long, Open> open_;  // by the desk's tag
    long nextJob_ = 0;
};

}  // namespace tavkon::modbus

#endif
