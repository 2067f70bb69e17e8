// tavkon-poll: a command-line host for the driver. Loads the library by file
// name, talks to a controller over a serial device, TCP or the built-in
// simulator, and shows the registers the replies fill.
#include "common/clock.h"
#include "common/interrupt.h"
#include "common/options.h"
#include "engine/host.h"
#include "engine/line.h"
#include "engine/result_words.h"
#include "engine/rounds.h"
#include "poll/cycles.h"
#include "poll/output.h"
#include "poll/poll_options.h"
#include "simulator/built_in.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace tavkon;

namespace {

constexpr int kExitTrouble = 1;
constexpr int kExitNoLine = 3;

[[noreturn]] void FailNoLine(const std::string& why)
{
    std::fprintf(stderr, "tavkon-poll: %s\n", why.c_str());
    std::exit(kExitNoLine);
}

poll::OutputSettings OutputSettingsFor(const poll::PollOptions& o, const std::string& lineName, int64_t startNs)
{
    poll::OutputSettings out;
    out.format = o.format;
    out.refreshInPlace = o.format == poll::Format::Text && !o.trace && isatty(STDOUT_FILENO);
    out.registers = o.registers;
    out.stations = o.host.stations;
    out.line = lineName;
    out.variant = o.host.binary ? "binary" : "ascii";
    out.startNs = startNs;
    return out;
}

// What the host tells the output: the waiting pass line while a request is
// out, the exchanges with --trace, and the give-ups.
void ConnectOutput(tools::Host& host, poll::Output& output, const poll::PollOptions& o)
{
    host.onAwaitingReply = [&output] { output.WritePassLine(); };
    if (o.trace)
        host.onExchange = [&output, timeoutMs = o.host.timeoutMs](const tools::ExchangeRecord& e) {
            output.Trace(e, timeoutMs);
        };
    if (o.format == poll::Format::Text || o.format == poll::Format::Values) {
        host.onGiveUp = [&output](const tools::GiveUpRecord& g) {
            const std::string request =
                g.isRead ? std::string("read \"") + g.block + "\"" : "write to register " + std::to_string(g.reg);
            output.GiveUp("station " + std::to_string(g.station) + ": " + request + " given up: " +
                          (g.badCheck      ? "bad check"
                               : g.crowded ? "more than one reply in a read"
                                           : tools::ResultWords(g.resultCode)) +
                          " (result " + std::to_string(g.resultCode) + ")");
        };
    }
}

void SubmitWrites(tools::WriteDesk& desk, const poll::PollOptions& o)
{
    long tag = 0;
    for (const poll::RegisterWrite& w : o.writes) {
        if (w.station >= 0) {
            desk.Submit({w.station, w.reg, w.value, tag++}, tools::WriteDesk::Fold::NewerWins);
        } else {
            for (int station : o.host.stations)
                desk.Submit({station, w.reg, w.value, tag++}, tools::WriteDesk::Fold::NewerWins);
        }
    }
}

std::string WriteText(int station, int reg, int value)
{
    return "write " + std::to_string(reg) + "=" + std::to_string(value) + " to station " + std::to_string(station);
}

std::string WriteText(const tools::WriteRecord& w)
{
    return WriteText(w.station, w.reg, w.value);
}

// The notes after the summary: writes that did not get through, and check
// characters that never matched. True when every write was acknowledged.
// `unsent`: the writes the desk ended before they reached the host.
bool NoteWhatWentAmiss(const tools::Host& host, const tools::WriteDesk& desk,
                       const std::vector<tools::WriteOutcome>& unsent, poll::Output& output)
{
    const int waiting = host.writesWaiting() + static_cast<int>(desk.waiting());
    if (waiting > 0)
        output.Note(std::to_string(waiting) +
                    " write(s) not sent: no complete read of registers 16 and 21 to 24 in the station's pass, or "
                    "no read accepted since a write went without its reply");
    for (const tools::WriteOutcome& o : unsent)
        output.Note(WriteText(o.order.station, o.order.reg, o.order.value) + " not sent: " + o.reason);
    for (const tools::WriteRecord& w : host.writes()) {
        if (w.reason && w.state != tools::WriteState::Acknowledged && w.state != tools::WriteState::Waiting)
            output.Note(WriteText(w) + " not acknowledged: " + w.reason);
        else if (w.state == tools::WriteState::Queued)
            output.Note(WriteText(w) + " not acknowledged: sent, no reply judged yet");
        else if (w.state == tools::WriteState::GivenUp)
            output.Note(WriteText(w) + " not acknowledged: given up, " + tools::ResultWords(w.resultCode) +
                        " (result " + std::to_string(w.resultCode) + ")");
        else if (w.state == tools::WriteState::Dropped)
            output.Note(WriteText(w) + " not acknowledged: dropped by the driver when another request was given up (" +
                        tools::ResultWords(w.resultCode) + ", result " + std::to_string(w.resultCode) + ")");
    }
    const int unacknowledged = host.writesUnacknowledged() + static_cast<int>(unsent.size());
    if (unacknowledged > 0)
        output.Note(std::to_string(unacknowledged) + " of " + std::to_string(host.writes().size() + unsent.size()) +
                    " write(s) not acknowledged");
    const tools::Stats& stats = host.stats();
    if (stats.checked > 0 && stats.badCheck == stats.checked)
        output.Note("every read reply failed its check characters (" + std::to_string(stats.badCheck) +
                    "): wrong line settings, or a controller that computes them otherwise (then use "
                    "--no-reply-check)");
    return waiting == 0 && unacknowledged == 0;
}

tools::RoundSettings RoundSettingsFor(const poll::PollOptions& o)
{
    tools::RoundSettings r;
    r.intervalMs = o.intervalMs;
    r.rounds = o.count;
    r.reopen = o.reconnect;
    r.keepFinishedWrites = true;          // the notes at the end tell of each
    r.lineLossEndsWaitingWrites = false;  // asked for once, at the start: sent once the line is back
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("tavkon-poll");
    poll::PollOptions options = poll::ReadPollOptions(app.arguments());

    tools::DriverApi api;
    std::string why;
    if (!api.Load(options.driverPath, &why))
        tools::FailUsage(QString::fromStdString(why));

    tools::InstallInterruptHandlers();

    sim::BuiltInSimulator simulator;
    const int64_t start = tools::SteadyNowNs();
    if (options.simulate) {
        if (!simulator.Start(options.sim, start, &why))
            FailNoLine(why);
        options.line.kind = tools::LineKind::Serial;
        options.line.serial.device = QString::fromStdString(simulator.device());
    }
    options.line.connectTimeoutMs = std::max(options.host.timeoutMs, 3000);
    tools::Rounds rounds(api, options.line, options.host, RoundSettingsFor(options));
    const std::string lineName =
        options.simulate ? "built-in simulator on " + simulator.device() : rounds.line().description();
    if (!rounds.OpenLine(&why)) {
        simulator.Stop();
        FailNoLine(why);
    }

    poll::Output output(OutputSettingsFor(options, lineName, start));
    tools::Host& host = rounds.host();
    ConnectOutput(host, output, options);
    std::vector<tools::WriteOutcome> unsent;
    rounds.desk().onOutcome = [&unsent](const tools::WriteOutcome& o) {
        if (!o.reachedHost && o.end != tools::WriteEnd::Acknowledged && o.end != tools::WriteEnd::Superseded)
            unsent.push_back(o);
    };
    SubmitWrites(rounds.desk(), options);
    output.Start();

    const poll::CyclesEnd cycles = poll::RunCycles(options, lineName, rounds, output);
    simulator.Stop();

    output.Summary(host.stats(), rounds.line().counts(), rounds.line().effectiveGuardMs());
    const bool writesDone = NoteWhatWentAmiss(host, rounds.desk(), unsent, output);
    return cycles.lineGone || !cycles.lastCycleGood || !writesDone ? kExitTrouble : 0;
}
