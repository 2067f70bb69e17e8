// tavkon-poll: a command-line host for the driver. Loads the library by file
// name, talks to a controller over a serial device, TCP or the built-in
// simulator, and shows the registers the replies fill.
#include "common/options.h"
#include "poll/driver_api.h"
#include "poll/host.h"
#include "poll/link.h"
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

constexpr int kExitNothingAccepted = 1;

extern "C" void OnSignal(int)
{
    poll::gInterrupted = true;
}

const char kEpilog[] =
    "\nWithout --port or --tcp the built-in simulator is used (--simulate);\n"
    "--live, --drop, --corrupt, --cut, --delay, --delay-ms, --fault-replies and\n"
    "--seed set it up and go with --simulate only.\n"
    "Writes go out through the driver's write list. In the ASCII variant only\n"
    "registers 16 and 20 to 24 can be written; a write to 16 or 21 to 24 also\n"
    "carries the other four of them, so it is sent after the first accepted\n"
    "read of that block. A cycle ends when its reads and the writes queued\n"
    "so far are done.\n"
    "\nExit status: 0 when at least one reply was accepted, 1 when none was or\n"
    "the line was lost, 2 for a wrong option, a driver that cannot be loaded or\n"
    "a line that cannot be opened.\n"
    "\nExamples:\n"
    "  tavkon-poll --simulate --live --count 8 --interval 250\n"
    "  tavkon-poll --port /dev/ttyUSB0 --baud 19200 --parity even --station 3\n"
    "  tavkon-poll --tcp 192.168.1.50:4001 --write 20=1500 --count 3 --trace\n";

std::vector<poll::RegisterWrite> ParseWrites(const QStringList& texts, bool binary, bool multiStation)
{
    std::vector<poll::RegisterWrite> writes;
    for (const QString& text : texts) {
        const int eq = text.indexOf('=');
        poll::RegisterWrite w{};
        if (eq < 0 || !tools::ParseInt(text.left(eq), 0, 99, &w.reg) ||
            !tools::ParseInt(text.mid(eq + 1), 0, 65535, &w.value))
            FailUsage(QString("--write wants REG=VALUE with REG 0 to 99 and VALUE 0 to 65535, not '%1'").arg(text));
        const bool multi = w.reg == 16 || (w.reg >= 21 && w.reg <= 24);
        if (!binary && !multi && w.reg != 20)
            FailUsage(QString("register %1 cannot be written in the ASCII variant (only 16 and 20 to 24)").arg(w.reg));
        if (!binary && multiStation && multi)
            FailUsage(QString("register %1 is written together with its neighbours from the register image, "
                              "which --multi-station leaves unused")
                          .arg(w.reg));
        // One write per register, the last value given: the driver would
        // fold a repeated one into the waiting write anyway.
        auto same = std::find_if(writes.begin(), writes.end(), [&](const poll::RegisterWrite& o) { return o.reg == w.reg; });
        if (same != writes.end())
            same->value = w.value;
        else
            writes.push_back(w);
    }
    return writes;
}

std::vector<int> TableRegisters(const poll::HostSettings& s, const std::vector<poll::RegisterWrite>& writes)
{
    std::vector<int> regs;
    if (s.multiStation)
        return regs;
    if (s.binary) {  // no reads in this variant: show what was written
        for (const poll::RegisterWrite& w : writes)
            regs.push_back(w.reg);
        std::sort(regs.begin(), regs.end());
        regs.erase(std::unique(regs.begin(), regs.end()), regs.end());
        return regs;
    }
    regs = {0, 2};
    if (s.onceReads)
        regs.insert(regs.end(), {4, 6});
    for (int r = 10; r <= 29; ++r)
        regs.push_back(r);
    return regs;
}

// Sleeps until `untilNs`; a signal ends the wait early.
void SleepUntil(int64_t untilNs)
{
    while (!poll::gInterrupted) {
        const int64_t left = untilNs - poll::SteadyNowNs();
        if (left <= 0)
            return;
        ::poll(nullptr, 0, static_cast<int>((left + 999999) / 1000000));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("tavkon-poll");

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Polls a controller through the Tavkon driver and shows its registers.\n"
        "Line: --simulate (the default), --port DEVICE or --tcp HOST:PORT.");
    parser.addOptions({
        {"simulate", "Talk to the built-in simulator over a pseudo-terminal pair (the default)."},
        {"tcp", "Connect to HOST:PORT, e.g. a serial-to-TCP converter.", "HOST:PORT"},
        {"driver", "Driver library to load (default: libTavkon.so.1 beside this program).", "PATH"},
        {"timeout", "How long to wait for a reply, from sending the frame to the reply's last byte, in ms "
                    "(default 300).", "MS"},
        {"station", "Station number, 0 to 255 (default 1).", "N"},
        {"retries", "Failed replies tolerated before a request is given up (default 2).", "N"},
        {"variant", "ascii (hex-text reads and writes, the default) or binary (writes only).", "VARIANT"},
        {"block-size", "The driver's readBlockSize: most registers in one once-read request, 1 to 100 "
                       "(default 10).", "N"},
        {"multi-station", "Every request carries its own station; the register image is not used."},
        {"read", "Read the blocks t, v, s, a and x once per cycle instead of polling t, v and x cyclically."},
        {"write", "Write VALUE (0 to 65535, decimal or 0x hex) to register REG; repeatable (a register given "
                  "twice takes the last value).", "REG=VALUE"},
        {"interval", "Time from the start of one cycle to the next, in ms (default 1000).", "MS"},
        {"count", "Stop after N cycles (default: run until interrupted).", "N"},
        {"format", "text (the default), json (an object per cycle) or csv.", "FORMAT"},
        {"trace", "Print every frame and reply, in hex and text, with time and result code, on stderr."},
    });
    tools::AddSerialOptions(parser);
    sim::AddModelOptions(parser);
    tools::ParseOrFail(parser, app.arguments(), kEpilog);

    const int lines = int(parser.isSet("simulate")) + int(parser.isSet("tcp")) + int(parser.isSet("port"));
    if (lines > 1)
        FailUsage("choose one of --simulate, --port and --tcp");
    const bool simulate = lines == 0 || parser.isSet("simulate");

    poll::HostSettings settings;
    tools::ReadIntOption(parser, "timeout", 1, 600000, &settings.timeoutMs);
    tools::ReadIntOption(parser, "station", 0, 255, &settings.station);
    tools::ReadIntOption(parser, "retries", 0, 1000, &settings.retries);
    tools::ReadIntOption(parser, "block-size", 1, 100, &settings.blockSize);
    settings.multiStation = parser.isSet("multi-station");
    settings.onceReads = parser.isSet("read");
    if (parser.isSet("variant")) {
        const QString v = parser.value("variant");
        if (v != "ascii" && v != "binary")
            FailUsage(QString("--variant wants ascii or binary, not '%1'").arg(v));
        settings.binary = v == "binary";
    }
    int intervalMs = 1000;
    int count = 0;
    tools::ReadIntOption(parser, "interval", 0, 86400000, &intervalMs);
    tools::ReadIntOption(parser, "count", 1, 1000000000, &count);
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
    const std::vector<poll::RegisterWrite> writes =
        ParseWrites(parser.values("write"), settings.binary, settings.multiStation);

    sim::SimSettings simSettings;
    QString error;
    if (!sim::ReadModelOptions(parser, &simSettings, &error))
        FailUsage(error);
    if (!simulate) {
        for (const char* name : {"live", "drop", "corrupt", "cut", "delay", "delay-ms", "fault-replies", "seed"})
            if (parser.isSet(name))
                FailUsage(QString("--%1 goes with --simulate").arg(name));
    }
    tools::SerialSettings serial;
    tools::ReadSerialOptions(parser, &serial);
    if (!parser.isSet("port") && (parser.isSet("baud") || parser.isSet("parity") || parser.isSet("data-bits") ||
                                  parser.isSet("stop-bits")))
        FailUsage("--baud, --parity, --data-bits and --stop-bits go with --port");
    QString tcpHost;
    int tcpPort = 0;
    if (parser.isSet("tcp")) {
        const QString target = parser.value("tcp");
        const int colon = target.lastIndexOf(':');
        if (colon <= 0 || !tools::ParseInt(target.mid(colon + 1), 1, 65535, &tcpPort))
            FailUsage(QString("--tcp wants HOST:PORT, not '%1'").arg(target));
        tcpHost = target.left(colon);
    }

    poll::DriverApi api;
    const std::string driverPath =
        parser.isSet("driver") ? parser.value("driver").toStdString() : poll::DefaultDriverPath();
    std::string why;
    if (!api.Load(driverPath, &why))
        FailUsage(QString::fromStdString(why));

    struct sigaction action {};
    action.sa_handler = OnSignal;  // no SA_RESTART: a signal must end a wait
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    // The built-in simulator serves the master side of a pseudo-terminal in
    // its own thread; this host opens the other side like any serial device.
    simSettings.station = settings.station;
    simSettings.variant = settings.binary ? sim::Variant::Binary : sim::Variant::Ascii;
    sim::PtyPair pty;
    sim::StopSignal simStop;
    std::unique_ptr<sim::Simulator> simulator;
    std::thread simThread;
    const int64_t start = poll::SteadyNowNs();
    std::string heading;
    std::unique_ptr<poll::Link> link;
    if (simulate) {
        if (!pty.Open(&why))
            FailUsage(QString::fromStdString(why));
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
        serial.device = QString::fromStdString(pty.slavePath());
        link = poll::Link::OpenSerial(serial, &error);
        heading = "built-in simulator";
    } else if (parser.isSet("tcp")) {
        link = poll::Link::OpenTcp(tcpHost, tcpPort, std::max(settings.timeoutMs, 3000), &error);
        heading = parser.value("tcp").toStdString();
    } else {
        link = poll::Link::OpenSerial(serial, &error);
        heading = serial.device.toStdString();
    }
    auto stopSimulator = [&] {
        if (simThread.joinable()) {
            simStop.Raise();
            simThread.join();
        }
    };
    if (!link) {
        stopSimulator();
        FailUsage(error);
    }
    const std::string lineName = heading;
    heading += "  station " + std::to_string(settings.station) + (settings.binary ? "  binary" : "  ascii");

    const bool refreshInPlace = format == poll::Format::Text && !parser.isSet("trace") && isatty(STDOUT_FILENO);
    poll::Output output(format, refreshInPlace, TableRegisters(settings, writes), heading, start);
    poll::Host host(api, *link, settings);
    if (parser.isSet("trace"))
        host.onExchange = [&](const poll::ExchangeRecord& e) { output.Trace(e, settings.timeoutMs); };
    host.Start(writes);

    bool lost = false;
    for (int cycle = 1; count == 0 || cycle <= count; ++cycle) {
        const int64_t cycleStart = poll::SteadyNowNs();
        const poll::CycleEnd end = host.RunCycle();
        if (end == poll::CycleEnd::Interrupted)
            break;
        output.Cycle(cycle, poll::SteadyNowNs(), host.ReadImage(), host.stats());
        if (end == poll::CycleEnd::LinkLost) {
            lost = true;
            break;
        }
        if (count == 0 || cycle < count)
            SleepUntil(cycleStart + int64_t(intervalMs) * 1000000);
        if (poll::gInterrupted)
            break;
    }
    stopSimulator();

    output.Summary(host.stats());
    if (lost)
        std::fprintf(stderr, "tavkon-poll: lost the line to %s\n", lineName.c_str());
    const int writesUnsent = host.writesPending();
    if (writesUnsent > 0)
        std::fprintf(stderr, "tavkon-poll: %d write(s) not sent: no complete read of registers 16 and 21 to 24\n",
                     writesUnsent);
    const int unacknowledged = host.writesQueued() - host.stats().writesAcknowledged;
    if (unacknowledged > 0)
        std::fprintf(stderr, "tavkon-poll: %d of %d write(s) not acknowledged\n", unacknowledged,
                     host.writesQueued());
    return !lost && host.stats().accepted > 0 ? 0 : kExitNothingAccepted;
}
