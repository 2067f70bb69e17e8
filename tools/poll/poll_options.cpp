// tavkon-poll's options, their checks against each other, and the rows its table shows.
#include "poll/poll_options.h"

#include "engine/host_options.h"
#include "common/options.h"
#include "engine/protocol_facts.h"
#include "simulator/sim_options.h"

#include <QCommandLineParser>

#include <algorithm>

namespace tavkon::poll {

namespace {

using tools::FailUsage;

// ReadPollOptions hands this text to ParseOrFail. It promises behaviour that other functions
// enforce, such as the writable registers and the simulator-only options, so a change to those
// rules has to be made here too.
const char kEpilog[] = "\nA line is needed: --simulate, --port DEVICE or --tcp HOST:PORT. --live, --drop,\n"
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

// The names declared here are looked up again as plain strings in ReadPollOptions and its helpers.
// Qt treats a name that was never declared as not set and only logs a warning, so renaming an
// option means changing both places.
void AddPollOptions(QCommandLineParser& parser)
{
    parser.setApplicationDescription("Polls one or more stations through the Tavkon driver and shows their registers.\n"
                                     "Line (one is needed): --simulate, --port DEVICE or --tcp HOST:PORT.");
    parser.addOptions({
        {"simulate", "Talk to the built-in simulator over a pseudo-terminal pair."},
        {"multi-station", "Every request carries its own station; the register image is not used."},
        {"read", "Read the blocks t, v, s, a and x once per cycle instead of polling t, v and x cyclically."},
        {{"r", "registers"},
         "Show only these registers (0, 2, 4, 6 and 10 to 29), in this order, and read only "
         "the blocks that hold them, once per cycle: 2,4,10-12.",
         "LIST"},
        {{"w", "write"},
         "Write VALUE (0 to 65535, decimal or 0x hex) to register REG, at STATION or at every "
         "station polled; repeatable (a register given twice takes the last value).",
         "[STATION:]REG=VALUE"},
        {{"l", "interval"}, "Time from the start of one cycle to the next, in ms (default 1000).", "MS"},
        {"count", "Stop after N cycles (default: run until interrupted).", "N"},
        {"1", "One cycle, the same as --count 1 (and it wins over --count)."},
        {"reconnect",
         "Reopen a lost line, with growing delays, while the cycles go on (the default without "
         "--count)."},
        {"no-reconnect", "End the run when the line is lost (the default with --count)."},
        {{"f", "format"}, "text (the default), json (an object per station and cycle) or csv.", "FORMAT"},
        {"values",
         "Only the values on standard output, a line per station and cycle, in the table's order "
         "(or --registers'); -- for one not read in that pass. No heading, no summary."},
        {{"v", "trace"}, "Print every frame and reply, in hex and text, with time and result code, on stderr."},
    });
    // Qt refuses an option whose name is already taken, so a new name above must not clash with
    // those added by these three calls.
    tools::AddLineOptions(parser);
    tools::AddExchangeOptions(parser);
    sim::AddModelOptions(parser);
}

// Folds two options into one Format: --values is a format of its own and has no spelling under
// --format. An unknown word ends in FailUsage.
Format ReadFormat(const QCommandLineParser& parser)
{
    Format format = Format::Text;
    if (parser.isSet("format")) {
        const QString f = parser.value("format");
        if (f == "json")
            format = Format::Json;
        else if (f == "csv")
            format = Format::Csv;
        else if (f != "text")
            FailUsage(QString("--format wants text, json or csv, not '%1'").arg(f));
    }
    if (parser.isSet("values")) {
        // The test is whether --format was given, not what it says, so even --format text together
        // with --values is refused.
        if (parser.isSet("format"))
            FailUsage("choose one of --values and --format");
        format = Format::Values;
    }
    return format;
}

// Needs the stations, binary and multiStation of `host` already filled in, since each write is
// checked against them. A write without a station keeps station -1, which stands for every station
// polled. The result keeps the order in which each register and station pair was first given.
std::vector<RegisterWrite> ParseWrites(const QStringList& texts, const tools::HostSettings& host)
{
    std::vector<RegisterWrite> writes;
    for (const QString& text : texts) {
        const int eq = text.indexOf('=');
        const int colon = text.indexOf(':');
        RegisterWrite w{-1, 0, 0};
        // A colon counts only before the equals sign. For "3:20=1500" the colon is at 1 and the
        // equals sign at 4, so regFrom is 2: the station is "3", the register the two characters
        // "20", the value "1500". For "20=1500" regFrom is 0 and no station is parsed.
        const int regFrom = colon >= 0 && colon < eq ? colon + 1 : 0;
        // The missing equals sign is tested first because the later parts cut the text at `eq`;
        // with -1 they would take the wrong pieces.
        if (eq < 0 || (regFrom > 0 && !tools::ParseInt(text.left(colon), 0, 255, &w.station)) ||
            !tools::ParseInt(text.mid(regFrom, eq - regFrom), 0, tools::kImageRegisters - 1, &w.reg) ||
            !tools::ParseInt(text.mid(eq + 1), 0, 65535, &w.value))
            FailUsage(
                QString("--write wants [STATION:]REG=VALUE with REG 0 to 99 and VALUE 0 to 65535, not '%1'").arg(text));
        // Station 0 passes the parsing above, so only a negative number means that none was given.
        if (w.station >= 0 && std::find(host.stations.begin(), host.stations.end(), w.station) == host.stations.end())
            FailUsage(QString("--write %1: station %2 is not polled (see --station)").arg(text).arg(w.station));
        const std::string refusal = tools::WriteRefusal(w.reg, host.binary, host.multiStation, "--multi-station");
        if (!refusal.empty())
            FailUsage(QString::fromStdString(refusal));
        // One write per register, the last value given: the driver would
        // fold a repeated one into the waiting write anyway.
        auto same = std::find_if(writes.begin(), writes.end(),
                                 [&](const RegisterWrite& o) { return o.reg == w.reg && o.station == w.station; });
        // The station is part of the match: "20=5" then "20=7" leaves one write of 7 in the first
        // one's place, while "20=5" then "3:20=7" leaves two, as -1 and 3 differ.
        if (same != writes.end())
            same->value = w.value;
        else
            writes.push_back(w);
    }
    return writes;
}

// -r: the registers to show, and the blocks to read for them.
std::vector<int> ChosenRegisters(const QString& text, tools::HostSettings* host,
                                 const std::vector<RegisterWrite>& writes)
{
    std::vector<int> regs;
    if (!tools::ParseNumberList(text, 0, tools::kImageRegisters - 1, &regs))
        FailUsage(
            QString("--registers wants registers 0 to 99, each once, such as 2 or 2,4,10-12, not '%1'").arg(text));
    if (host->binary)
        FailUsage("--registers goes with the ASCII variant: the binary one reads nothing");
    if (host->multiStation)
        FailUsage("--registers reads the register image, which --multi-station leaves unused");
    // Block kinds in the order first needed, each once, however many of the chosen registers share
    // a block.
    std::vector<int> kinds;
    auto need = [&](int kind) {
        if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end())
            kinds.push_back(kind);
    };
    for (int reg : regs) {
        // -1 marks a register that no block covers, so the kinds in kBlocks must not be negative.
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
            need(tools::kBlockXKind);
    // Turns on once-per-cycle reading even without --read, and narrows it to the collected kinds.
    // ReadPollOptions assigns onceReads from --read earlier; doing that after this call would undo
    // it.
    host->onceReads = true;
    host->onceReadKinds = kinds;
    return regs;
}

// The rows when -r is not given. They are empty with --multi-station, even in the binary variant,
// because that test comes first.
std::vector<int> TableRegisters(const tools::HostSettings& s, const std::vector<RegisterWrite>& writes)
{
    std::vector<int> regs;
    if (s.multiStation)
        return regs;
    if (s.binary) {  // no reads in this variant: show what was written
        for (const RegisterWrite& w : writes)
            regs.push_back(w.reg);
        // std::unique drops only neighbouring repeats, hence the sort. Repeats arise when one
        // register is written at several stations: "1:20=5" and "3:20=6" share the row 20.
        std::sort(regs.begin(), regs.end());
        regs.erase(std::unique(regs.begin(), regs.end()), regs.end());
        return regs;
    }
    // Every register of the blocks read, in order.
    for (const tools::Block& b : tools::kBlocks)
        if (b.cyclic || s.onceReads)
            for (int r = b.registers.first; r < b.registers.first + b.registers.count; ++r)
                regs.push_back(r);
    // Puts the rows in ascending order, whatever the order of kBlocks.
    std::sort(regs.begin(), regs.end());
    return regs;
}

}  // namespace

// Turns the command line into PollOptions, with wrong combinations ending in FailUsage. The steps
// depend on each other: the host settings come first, the writes are checked against them, and the
// registers are worked out from both.
PollOptions ReadPollOptions(const QStringList& arguments)
{
    QCommandLineParser parser;
    AddPollOptions(parser);
    tools::ParseOrFail(parser, arguments, kEpilog);

    PollOptions o;
    o.simulate = tools::ReadLineOrSimulate(parser, &o.line);

    tools::ReadExchangeOptions(parser, &o.host);
    o.host.multiStation = parser.isSet("multi-station");
    o.host.onceReads = parser.isSet("read");
    tools::ReadIntOption(parser, "interval", 0, 86400000, &o.intervalMs);
    // The smallest count accepted is 1, which leaves 0 to mean that no limit was given.
    tools::ReadIntOption(parser, "count", 1, 1000000000, &o.count);
    if (parser.isSet("1"))
        o.count = 1;  // wins over a --count given before, as `./dev run -1` gives one
    if (parser.isSet("reconnect") && parser.isSet("no-reconnect"))
        FailUsage("choose one of --reconnect and --no-reconnect");
    // No count gives true, --count 3 or -1 gives false, and --count 3 --reconnect gives true. This
    // has to follow the handling of -1, which changes the count.
    o.reconnect = parser.isSet("reconnect") || (o.count == 0 && !parser.isSet("no-reconnect"));
    o.format = ReadFormat(parser);
    o.trace = parser.isSet("trace");
    o.writes = ParseWrites(parser.values("write"), o.host);
    // ChosenRegisters also changes o.host, and needs the writes because some of them require a
    // block to be read that -r alone would leave out.
    o.registers = parser.isSet("registers") ? ChosenRegisters(parser.value("registers"), &o.host, o.writes)
                                            : TableRegisters(o.host, o.writes);

    sim::ReadBuiltInOptions(parser, o.simulate, o.host.stations, o.host.binary, &o.sim);
    o.driverPath = tools::DriverPath(parser);
    return o;
}

}  // namespace tavkon::poll
