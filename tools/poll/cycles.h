// tavkon-poll's cycles: a pass per station, the line reopened when lost,
// the pause until the next cycle, and how the last cycle went.
#ifndef TAVKON_TOOLS_POLL_CYCLES_H
#define TAVKON_TOOLS_POLL_CYCLES_H

#include "engine/host.h"
#include "engine/line.h"
#include "poll/output.h"
#include "poll/poll_options.h"

#include <string>

namespace tavkon::poll {

struct CyclesEnd {
    bool lastCycleGood;  // its requests all accepted
    bool lineGone;       // lost, and not to be reopened
};

// Runs options.count cycles (or until interrupted) of `host` on `line`,
// which is open; `lineName` names it in the notes.
CyclesEnd RunCycles(const PollOptions& options, const std::string& lineName, tools::Host& host, tools::Line& line,
                    Output& output);

}  // namespace tavkon::poll

#endif
