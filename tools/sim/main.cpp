// tavkon-sim: a simulated controller on a pseudo-terminal, a TCP port or a
// serial device.
#include "common/options.h"
#include "common/serial_line.h"
#include "simulator/sim_options.h"
#include "simulator/simulator.h"
#include "simulator/transports.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <poll.h>
#include <unistd.h>

using namespace tavkon;

namespace {

sim::StopSignal* gStop = nullptr;

extern "C" void OnSignal(int signal)
{
    if (gStop)
        gStop->Raise();
    // A signal that came just before a read started waiting did not end it:
    // SIGALRM comes once more and does.
    if (signal != SIGALRM)
        alarm(1);
}

const char kEpilog[] = "\nThe first line on standard output names the line to connect to: the device path\n"
                       "of the pseudo-terminal or serial device, or ADDRESS:PORT of the TCP listener.\n"
                       "The simulator runs until it is interrupted, then prints its counts on stderr.\n"
                       "\nExamples:\n"
                       "  tavkon-sim                          serve a new pseudo-terminal\n"
                       "  tavkon-sim --tcp 5020 --live        serve TCP port 5020 on 127.0.0.1\n"
                       "  tavkon-sim --tcp 5020 --idle-ms 10000  a TCP client silent for 10 s gives way\n"
                       "  tavkon-sim --drop 20% --corrupt 5% --seed 7 --verbose\n";

void Log(const std::string& line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
}

void PrintCounts(const sim::Simulator& s)
{
    const sim::FaultInjector& f = s.faults();
    std::fprintf(stderr, "tavkon-sim: requests %d, replies %d, dropped %d, corrupted %d, cut %d, delayed %d\n",
                 s.requests, s.replies, f.dropped, f.corrupted, f.cut, f.delayed);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("tavkon-sim");

    QCommandLineParser parser;
    parser.setApplicationDescription("A simulated controller: answers the driver's requests from a register model.\n"
                                     "Line: a new pseudo-terminal (the default), --tcp PORT, or --port DEVICE.");
    parser.addOptions({
        {"pty", "Serve a new pseudo-terminal (the default)."},
        {"tcp", "Serve TCP connections on PORT, one at a time (0 picks a free port).", "PORT"},
        {"listen", "Address the TCP listener binds to (default 127.0.0.1).", "ADDRESS"},
        {"idle-ms",
         "With --tcp: close a client that has sent nothing for MS milliseconds, so that the next "
         "one is served (default 0: never).",
         "MS"},
        {{"a", "station"},
         "Station number the simulator answers to, 0 to 255 (default 1), or several, each "
         "with registers of its own: 1,3,5 or 1-4.",
         "LIST"},
        {"variant", "ascii (hex-text reads and writes, the default) or binary (binary writes).", "VARIANT"},
        {{"v", "verbose"}, "Print every request and reply on stderr."},
    });
    tools::AddSerialOptions(parser);
    sim::AddModelOptions(parser);
    tools::ParseOrFail(parser, app.arguments(), kEpilog);

    sim::SimSettings settings;
    if (parser.isSet("station") && !tools::ParseStationList(parser.value("station"), &settings.stations))
        tools::FailUsage(QString("--station wants station numbers 0 to 255, each once, such as 1 or 1,3,5, not '%1'")
                             .arg(parser.value("station")));
    if (parser.isSet("variant")) {
        const QString v = parser.value("variant");
        if (v == "ascii")
            settings.variant = sim::Variant::Ascii;
        else if (v == "binary")
            settings.variant = sim::Variant::Binary;
        else
            tools::FailUsage(QString("--variant wants ascii or binary, not '%1'").arg(v));
    }
    QString error;
    if (!sim::ReadModelOptions(parser, &settings, &error))
        tools::FailUsage(error);
    const int lines = int(parser.isSet("pty")) + int(parser.isSet("tcp")) + int(parser.isSet("port"));
    if (lines > 1)
        tools::FailUsage("choose one of --pty, --tcp and --port");
    int tcpPort = 0;
    if (parser.isSet("tcp"))
        tools::ReadIntOption(parser, "tcp", 0, 65535, &tcpPort);
    if (parser.isSet("listen") && !parser.isSet("tcp"))
        tools::FailUsage("--listen goes with --tcp");
    int idleMs = 0;
    if (parser.isSet("idle-ms")) {
        if (!parser.isSet("tcp"))
            tools::FailUsage("--idle-ms goes with --tcp");
        tools::ReadIntOption(parser, "idle-ms", 0, 86400000, &idleMs);
    }
    tools::SerialSettings serial;
    tools::ReadSerialOptions(parser, &serial);
    if (!parser.isSet("port") &&
        (parser.isSet("baud") || parser.isSet("parity") || parser.isSet("data-bits") || parser.isSet("stop-bits")))
        tools::FailUsage("--baud, --parity, --data-bits and --stop-bits go with --port");

    sim::StopSignal stop;
    gStop = &stop;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGALRM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    sim::Simulator simulator(settings);
    if (parser.isSet("verbose"))
        simulator.log = Log;
    const int64_t start = sim::SteadyNowNs();

    if (parser.isSet("tcp")) {
        sim::TcpListener listener;
        std::string why;
        const std::string address = parser.isSet("listen") ? parser.value("listen").toStdString() : "127.0.0.1";
        if (!listener.Listen(address, tcpPort, &why))
            tools::FailUsage(QString::fromStdString(why));
        std::printf("%s:%d\n", address.c_str(), listener.port());
        std::fflush(stdout);
        for (;;) {
            pollfd fds[2] = {{listener.fd(), POLLIN, 0}, {stop.fd(), POLLIN, 0}};
            if (poll(fds, 2, -1) < 0)
                continue;
            if (fds[1].revents & POLLIN)
                break;
            const int client = listener.Accept();
            if (client < 0)
                continue;
            const sim::ServeEnd end = sim::Serve(simulator, client, &stop, start, true, idleMs);
            close(client);
            if (end == sim::ServeEnd::Stopped)
                break;
            if (end == sim::ServeEnd::Idle && simulator.log)
                simulator.log("   (client idle for " + std::to_string(idleMs) + " ms, closed)");
        }
    } else if (parser.isSet("port")) {
        std::unique_ptr<QSerialPort> port = tools::OpenSerial(serial, &error);
        if (!port)
            tools::FailUsage(error);
        std::printf("%s\n", qPrintable(serial.device));
        std::fflush(stdout);
        if (sim::Serve(simulator, static_cast<int>(port->handle()), &stop, start) != sim::ServeEnd::Stopped) {
            std::fprintf(stderr, "tavkon-sim: lost %s\n", qPrintable(serial.device));
            PrintCounts(simulator);
            return 1;
        }
    } else {
        sim::PtyPair pty;
        std::string why;
        if (!pty.Open(&why))
            tools::FailUsage(QString::fromStdString(why));
        std::printf("%s\n", pty.slavePath().c_str());
        std::fflush(stdout);
        sim::Serve(simulator, pty.master(), &stop, start, true);
    }
    PrintCounts(simulator);
    return 0;
}
