// tavkon-poll's cycles: the engine's rounds, each station's pass shown as
// it ends, the notes on the line, and how the last cycle went.
#ifndef TAVKON_TOOLS_POLL_CYCLES_H
#define TAVKON_TOOLS_POLL_CYCLES_H

#include "engine/rounds.h"
#include "poll/output.h"
#include "poll/poll_options.h"

#include <string>

namespace tavkon::poll {

struct CyclesEnd {
    bool lastCycleGood;  // its requests all accepted
    bool lineGone;       // lost, and not to be reopened
};

// Runs options.count cycles (or until interrupted) of `rounds`, whose line
// is open; `lineName` names it in the notes.
CyclesEnd RunCycles(const PollOptions& options, const std::string& lineName, tools::Rounds& rounds, Output& output);

}  // namespace tavkon::poll

#endif
