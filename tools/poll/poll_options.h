// tavkon-poll's command line: the line, the exchanges, the built-in
// simulator, the writes, the cycles and the output, checked together.
#ifndef TAVKON_TOOLS_POLL_POLL_OPTIONS_H
#define TAVKON_TOOLS_POLL_POLL_OPTIONS_H

#include "engine/host.h"
#include "engine/line.h"
#include "poll/output.h"
#include "simulator/simulator.h"

#include <QStringList>

#include <string>
#include <vector>

namespace tavkon::poll {

struct RegisterWrite {
    int station;  // -1: every station polled
    int reg;
    int value;
};

struct PollOptions {
    bool simulate = false;
    tools::LineSettings line;  // with simulate: only its settings beside the device
    tools::HostSettings host;
    sim::SimSettings sim;  // with simulate: answers the stations and variant polled
    std::string driverPath;
    int intervalMs = 1000;
    int count = 0;  // cycles; 0: until interrupted
    bool reconnect = false;
    bool trace = false;
    Format format = Format::Text;
    std::vector<RegisterWrite> writes;  // one per station and register, the last value given
    std::vector<int> registers;         // the table's rows
};

// Reads tavkon-poll's options from `arguments`; --help and --version end
// the run with status 0, a wrong option with one line and status 2.
PollOptions ReadPollOptions(const QStringList& arguments);

}  // namespace tavkon::poll

#endif
