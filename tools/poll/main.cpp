// tavkon-poll: a command-line host for the driver. Loads the library by file
// name, talks to a controller over a serial device, TCP or the built-in
// simulator, and shows the registers the replies fill.
#include "common/clock.h"
#include "common/host.h"
#include "common/host_options.h"
#include "common/interrupt.h"
#include "common/line.h"
#include "common/options.h"
#include "common/protocol_facts.h"
#include "common/register_book.h"
#include "common/reopener.h"
#include "common/result_words.h"
#include "poll/output.h"
#include "sim/sim_options.h"
#include "sim/simulator.h"
#include "sim/transports.h"

#include <QCoreApplication>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

using namespace tavkon;
using tools::FailUsage;

namespace {

constexpr int kExitTrouble = 1;
constexpr int kExitNoLine = 3;

const char kEpilog[] =
    "\nA line is needed: --simulate, --port DEVICE or --tcp HOST:PORT. --live, --drop,\n"
    "--corrupt, --cut, --delay, --delay-ms, --fault-replies and --seed set up the\n"
    "built-in simulator and go with --simulate only.\n"
    "Writes go out through the driver's write list. In the ASCII variant only\n"
    "registers 16 and 20 to 24 can be written; a write to 16 or 21 to 24 also\n"
    "carries the other four of them, so it is sent after the first accepted\n"
    "read of that block. A pass ends when its reads and the writes queued so\n"
    "far are done.\n"
    "\nValues: -- never read; a value marked stale did not come from this pass's\n"
    "reads: it is what the last good read said, with its age. A read reply whose\n"
    "two check characters do not match its data counts as \"bad check\" and is\n"
    "retried like any bad reply (--no-reply-check takes them as they come).\n"
    "\nExit status: 0 when every request of the last cycle was accepted and every\n"
    "write acknowledged; 1 when a read was given up, a write not acknowledged, a\n"
    "station did not answer or the line was lost; 2 for a wrong option or a driver\n"
    "that cannot be loaded; 3 when the line cannot be opened.\n"
    "\nExamples:\n"
    "  tavkon-poll --simulate --live --count 8 --interval 250\n"
    "  tavkon-poll --port /dev/ttyUSB0 -b 19200 -P even -a 3\n"
    "  tavkon-poll --port /dev/ttyUSB0 -r 2,4,10-12 -1 --values\n"
    "  tavkon-poll --tcp 192.168.1.50:4001 -a 1,3,5 -o 1s -f json\n"
    "  tavkon-poll --tcp 192.168.1.50:4001 --write 20=1500 --count 3 --trace\n";

struct RegisterWrite {
    int station;  // -1: every station polled
    int reg;
    int value;
};

std::vector<RegisterWrite> ParseWrites(const QStringList& texts, const tools::HostSettings& host)
{
    std::vector<RegisterWrite> writes;
    for (const QString& text : texts) {
        const int eq = text.indexOf('=');
        const int colon = text.indexOf(':');
        RegisterWrite w{-1, 0, 0};
        const int regFrom = colon >= 0 && colon < eq ? colon + 1 : 0;
        if (eq < 0 || (regFrom > 0 && !tools::ParseInt(text.left(colon), 0, 255, &w.station)) ||
            !tools::ParseInt(text.mid(regFrom, eq - regFrom), 0, tools::kImageRegisters - 1, &w.reg) ||
            !tools::ParseInt(text.mid(eq + 1), 0, 65535, &w.value))
            FailUsage(QString("--write wants [STATION:]REG=VALUE with REG 0 to 99 and VALUE 0 to 65535, not '%1'")
                          .arg(text));
        if (w.station >= 0 && std::find(host.stations.begin(), host.stations.end(), w.station) == host.stations.end())
            FailUsage(QString("--write %1: station %2 is not polled (see --station)").arg(text).arg(w.station));
        const std::string refusal = tools::WriteRefusal(w.reg, host.binary, host.multiStation, "--multi-station");
        if (!refusal.empty())
            FailUsage(QString::fromStdString(refusal));
        // One write per register, the last value given: the driver would
        // fold a repeated one into the waiting write anyway.
        auto same = std::find_if(writes.begin(), writes.end(),
                                 [&](const RegisterWrite& o) { return o.reg == w.reg && o.station == w.station; });
        if (same != writes.end())
            same->value = w.value;
        else
            writes.push_back(w);
    }
    return writes;
}

// -r: the registers to show, and the blocks to read for them.
std::vector<int> ChosenRegisters(const QString& text, tools::HostSettings* host, const std::vector<RegisterWrite>& writes)
{
    std::vector<int> regs;
    if (!tools::ParseNumberList(text, 0, tools::kImageRegisters - 1, &regs))
        FailUsage(QString("--registers wants registers 0 to 99, each once, such as 2 or 2,4,10-12, not '%1'").arg(text));
    if (host->binary)
        FailUsage("--registers goes with the ASCII variant: the binary one reads nothing");
    if (host->multiStation)
        FailUsage("--registers reads the register image, which --multi-station leaves unused");
    std::vector<int> kinds;
    auto need = [&](int kind) {
        if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end())
            kinds.push_back(kind);
    };
    for (int reg : regs) {
        int kind = -1;
        for (const tools::Block& b : tools::kBlocks)
            if (reg >= b.registers.first && reg < b.registers.first + b.registers.count)
                kind = b.kind;
        if (kind < 0)
            FailUsage(QString("register %1 is in no block that is read (0, 2, 4, 6 and 10 to 29 are)").arg(reg));
        need(kind);
    }
    // A write to 16 or 21 to 24 goes out after the "x" read of its pass.
    for (const RegisterWrite& w : writes)
        if (tools::InMultiWrite(w.reg))
            need(1);
    host->onceReads = true;
    host->onceReadKinds = kinds;
    return regs;
}

std::vector<int> TableRegisters(const tools::HostSettings& s, const std::vector<RegisterWrite>& writes)
{
    std::vector<int> regs;
    if (s.multiStation)
        return regs;
    if (s.binary) {  // no reads in this variant: show what was written
        for (const RegisterWrite& w : writes)
            regs.push_back(w.reg);
        std::sort(regs.begin(), regs.end());
        regs.erase(std::unique(regs.begin(), regs.end()), regs.end());
        return regs;
    }
    // Every register of the blocks read, in order.
    for (const tools::Block& b : tools::kBlocks)
        if (b.cyclic || s.onceReads)
            for (int r = b.registers.first; r < b.registers.first + b.registers.count; ++r)
                regs.push_back(r);
    std::sort(regs.begin(), regs.end());
    return regs;
}

// Sleeps until `untilNs`; an interrupt ends the wait at once.
void SleepUntil(int64_t untilNs)
{
    while (!tools::Interrupted() && tools::SteadyNowNs() < untilNs) {
        pollfd p{tools::InterruptFd(), POLLIN, 0};
        ::poll(&p, 1, tools::MsUntil(untilNs));
    }
}

std::string WriteText(const tools::WriteRecord& w)
{
    return "write " + std::to_string(w.reg) + "=" + std::to_string(w.value) + " to station " +
           std::to_string(w.station);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("tavkon-poll");

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Polls one or more stations through the Tavkon driver and shows their registers.\n"
        "Line (one is needed): --simulate, --port DEVICE or --tcp HOST:PORT.");
    parser.addOptions({
        {"simulate", "Talk to the built-in simulator over a pseudo-terminal pair."},
        {"multi-station", "Every request carries its own station; the register image is not used."},
        {"read", "Read the blocks t, v, s, a and x once per cycle instead of polling t, v and x cyclically."},
        {{"r", "registers"}, "Show only these registers (0, 2, 4, 6 and 10 to 29), in this order, and read only "
                             "the blocks that hold them, once per cycle: 2,4,10-12.", "LIST"},
        {"no-reply-check", "Take read replies whose two check characters do not match their data (for a "
                           "controller that computes them otherwise)."},
        {{"w", "write"}, "Write VALUE (0 to 65535, decimal or 0x hex) to register REG, at STATION or at every "
                         "station polled; repeatable (a register given twice takes the last value).",
         "[STATION:]REG=VALUE"},
        {{"l", "interval"}, "Time from the start of one cycle to the next, in ms (default 1000).", "MS"},
        {"count", "Stop after N cycles (default: run until interrupted).", "N"},
        {"1", "One cycle, the same as --count 1 (and it wins over --count)."},
        {"reconnect", "Reopen a lost line, with growing delays, while the cycles go on (the default without "
                      "--count)."},
        {"no-reconnect", "End the run when the line is lost (the default with --count)."},
        {{"f", "format"}, "text (the default), json (an object per station and cycle) or csv.", "FORMAT"},
        {"values", "Only the values on standard output, a line per station and cycle, in the table's order "
                   "(or --registers'); -- for one not read in that pass. No heading, no summary."},
        {{"v", "trace"}, "Print every frame and reply, in hex and text, with time and result code, on stderr."},
    });
    tools::AddLineOptions(parser);
    tools::AddExchangeOptions(parser);
    sim::AddModelOptions(parser);
    tools::ParseOrFail(parser, app.arguments(), kEpilog);

    const bool simulate = parser.isSet("simulate");
    if (simulate && (parser.isSet("tcp") || parser.isSet("port")))
        FailUsage("choose one of --simulate, --port and --tcp");
    tools::LineSettings lineSettings;
    const bool lineGiven = tools::ReadLineOptions(parser, &lineSettings);
    if (!simulate && !lineGiven)
        FailUsage("no line given: use --simulate, --port DEVICE or --tcp HOST:PORT");

    tools::HostSettings settings;
    tools::ReadExchangeOptions(parser, &settings);
    settings.multiStation = parser.isSet("multi-station");
    settings.onceReads = parser.isSet("read");
    int intervalMs = 1000;
    int count = 0;
    tools::ReadIntOption(parser, "interval", 0, 86400000, &intervalMs);
    tools::ReadIntOption(parser, "count", 1, 1000000000, &count);
    if (parser.isSet("1"))
        count = 1;  // wins over a --count given before, as `./dev run -1` gives one
    if (parser.isSet("reconnect") && parser.isSet("no-reconnect"))
        FailUsage("choose one of --reconnect and --no-reconnect");
    const bool reconnect = parser.isSet("reconnect") || (count == 0 && !parser.isSet("no-reconnect"));
    poll::Format format = poll::Format::Text;
    if (parser.isSet("format")) {
        const QString f = parser.value("format");
        if (f == "json")
            format = poll::Format::Json;
        else if (f == "csv")
            format = poll::Format::Csv;
        else if (f != "text")
            FailUsage(QString("--format wants text, json or csv, not '%1'").arg(f));
    }
    if (parser.isSet("values")) {
        if (parser.isSet("format"))
            FailUsage("choose one of --values and --format");
        format = poll::Format::Values;
    }
    settings.checkReplies = !parser.isSet("no-reply-check");
    const std::vector<RegisterWrite> writes = ParseWrites(parser.values("write"), settings);
    const std::vector<int> chosen =
        parser.isSet("registers") ? ChosenRegisters(parser.value("registers"), &settings, writes) : std::vector<int>{};

    sim::SimSettings simSettings;
    QString error;
    if (!sim::ReadModelOptions(parser, &simSettings, &error))
        FailUsage(error);
    if (!simulate) {
        for (const char* name : {"live", "drop", "corrupt", "cut", "delay", "delay-ms", "fault-replies", "seed"})
            if (parser.isSet(name))
                FailUsage(QString("--%1 goes with --simulate").arg(name));
    }

    tools::DriverApi api;
    std::string why;
    if (!api.Load(tools::DriverPath(parser), &why))
        FailUsage(QString::fromStdString(why));

    tools::InstallInterruptHandlers();

    // The built-in simulator serves the master side of a pseudo-terminal in
    // its own thread; this host opens the other side like any serial device.
    simSettings.stations = settings.stations;
    simSettings.variant = settings.binary ? sim::Variant::Binary : sim::Variant::Ascii;
    sim::PtyPair pty;
    sim::StopSignal simStop;
    std::unique_ptr<sim::Simulator> simulator;
    std::thread simThread;
    const int64_t start = tools::SteadyNowNs();
    auto failNoLine = [](const std::string& why) {
        std::fprintf(stderr, "tavkon-poll: %s\n", why.c_str());
        std::exit(kExitNoLine);
    };
    if (simulate) {
        if (!pty.Open(&why))
            failNoLine(why);
        simulator = std::make_unique<sim::Simulator>(simSettings);
        // Signals go to this thread, where they end a wait; the simulator's
        // thread starts with them blocked.
        sigset_t blocked, previous;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGINT);
        sigaddset(&blocked, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &blocked, &previous);
        simThread = std::thread([&] { sim::Serve(*simulator, pty.master(), &simStop, start); });
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        lineSettings.kind = tools::LineKind::Serial;
        lineSettings.serial.device = QString::fromStdString(pty.slavePath());
    }
    lineSettings.connectTimeoutMs = std::max(settings.timeoutMs, 3000);
    tools::Line line(lineSettings);
    const std::string lineName =
        simulate ? "built-in simulator on " + pty.slavePath() : line.description();
    auto stopSimulator = [&] {
        if (simThread.joinable()) {
            simStop.Raise();
            simThread.join();
        }
    };
    if (!line.Open(&why)) {
        stopSimulator();
        failNoLine(why);
    }

    poll::OutputSettings out;
    out.format = format;
    out.refreshInPlace = format == poll::Format::Text && !parser.isSet("trace") && isatty(STDOUT_FILENO);
    out.registers = chosen.empty() ? TableRegisters(settings, writes) : chosen;
    out.stations = settings.stations;
    out.line = lineName;
    out.variant = settings.binary ? "binary" : "ascii";
    out.startNs = start;
    poll::Output output(out);
    tools::Host host(api, line, settings);
    host.onAwaitingReply = [&] { output.WritePassLine(); };
    if (parser.isSet("trace"))
        host.onExchange = [&](const tools::ExchangeRecord& e) { output.Trace(e, settings.timeoutMs); };
    if (format == poll::Format::Text || format == poll::Format::Values) {
        host.onGiveUp = [&](const tools::GiveUpRecord& g) {
            const std::string request = g.isRead ? std::string("read \"") + g.block + "\""
                                                  : "write to register " + std::to_string(g.reg);
            output.GiveUp("station " + std::to_string(g.station) + ": " + request + " given up: " +
                          (g.badCheck ? "bad check" : tools::ResultWords(g.resultCode)) + " (result " +
                          std::to_string(g.resultCode) + ")");
        };
    }
    host.Start();
    for (const RegisterWrite& w : writes) {
        if (w.station >= 0) {
            host.QueueWrite(w.station, w.reg, w.value);
        } else {
            for (int station : settings.stations)
                host.QueueWrite(station, w.reg, w.value);
        }
    }
    output.Start();

    // The exit status goes by the last cycle: its requests all accepted, or
    // not; a cycle cut short by an interrupt counts when it went wrong or
    // when it is the only one.
    bool judged = false;
    bool lastCycleGood = false;
    bool lineGone = false;  // lost, and not to be reopened
    tools::Reopener reopener(line);
    for (int cycle = 1; count == 0 || cycle <= count; ++cycle) {
        const int64_t cycleStart = tools::SteadyNowNs();
        if (!line.isOpen()) {
            const tools::Reopener::Outcome tried = reopener.TryIfDue(cycleStart);
            if (tried == tools::Reopener::Outcome::Reopened)
                output.Note("reopened the line to " + lineName);
            else if (tried == tools::Reopener::Outcome::Failed && !reopener.report().empty() && !tools::Interrupted())
                output.Note(reopener.report());
        }
        long accepted = 0;
        bool trouble = false;  // a request given up, a frame held back, the line lost or down
        bool interrupted = tools::Interrupted();
        for (size_t i = 0; i < settings.stations.size() && !interrupted; ++i) {
            if (!line.isOpen()) {
                // A cycle without a line is still a cycle: its passes say so.
                trouble = true;
                output.Pass(cycle, i, tools::SteadyNowNs(), host.book(i), tools::PassCounts{}, tools::PassEnd::LinkLost);
                continue;
            }
            const tools::PassEnd end = host.RunPass(i);
            if (end == tools::PassEnd::Interrupted) {
                interrupted = true;
                break;
            }
            const tools::PassCounts& pass = host.lastPass();
            accepted += pass.accepted;
            trouble = trouble || pass.givenUp > 0 || end == tools::PassEnd::LineBusy || end == tools::PassEnd::LinkLost;
            if (end == tools::PassEnd::LinkLost)
                host.LineLost();
            output.Pass(cycle, i, tools::SteadyNowNs(), host.book(i), pass, end);
            if (end != tools::PassEnd::LinkLost)
                continue;
            output.Note("lost the line to " + lineName);
            if (!reconnect) {
                lineGone = true;
                break;
            }
            reopener.Lost(tools::SteadyNowNs());
        }
        if (!interrupted || trouble || !judged) {
            lastCycleGood = !trouble && (!interrupted || accepted > 0);
            judged = true;
        }
        if (interrupted || lineGone)
            break;
        output.CycleDone(cycle, host.stats());
        if (count == 0 || cycle < count) {
            // Without a line a cycle lasts at least the first reopening delay,
            // so that --interval 0 does not spin.
            int64_t lengthNs = int64_t(intervalMs) * tools::kNsPerMs;
            if (!line.isOpen())
                lengthNs = std::max(lengthNs, int64_t(tools::Backoff::kFirstMs) * tools::kNsPerMs);
            const int64_t next = cycleStart + lengthNs;
            const int64_t now = tools::SteadyNowNs();
            if (next > now)
                output.Flush(now);
            SleepUntil(next);
        }
        if (tools::Interrupted())
            break;
    }
    stopSimulator();

    output.Summary(host.stats(), line.counts());
    const int waiting = host.writesWaiting();
    if (waiting > 0)
        output.Note(std::to_string(waiting) +
                    " write(s) not sent: no complete read of registers 16 and 21 to 24 in the station's pass");
    for (const tools::WriteRecord& w : host.writes()) {
        if (w.state == tools::WriteState::Queued)
            output.Note(WriteText(w) + " not acknowledged: sent, no reply judged yet");
        else if (w.state == tools::WriteState::GivenUp)
            output.Note(WriteText(w) + " not acknowledged: given up, " + tools::ResultWords(w.resultCode) +
                        " (result " + std::to_string(w.resultCode) + ")");
        else if (w.state == tools::WriteState::Dropped)
            output.Note(WriteText(w) + " not acknowledged: dropped by the driver when another request was given up (" +
                        tools::ResultWords(w.resultCode) + ", result " + std::to_string(w.resultCode) + ")");
    }
    const int unacknowledged = host.writesUnacknowledged();
    if (unacknowledged > 0)
        output.Note(std::to_string(unacknowledged) + " of " + std::to_string(host.writes().size()) +
                    " write(s) not acknowledged");
    const tools::Stats& stats = host.stats();
    if (stats.checked > 0 && stats.badCheck == stats.checked)
        output.Note("every read reply failed its check characters (" + std::to_string(stats.badCheck) +
                    "): wrong line settings, or a controller that computes them otherwise (then use "
                    "--no-reply-check)");
    const bool writesDone = waiting == 0 && unacknowledged == 0;
    return lineGone || !lastCycleGood || !writesDone ? kExitTrouble : 0;
}
