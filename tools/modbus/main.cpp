// tavkon-modbus: a line's controllers as a Modbus TCP server. Polls the
// stations through the driver loaded at run time and serves their registers
// to any Modbus TCP client: reads from what the polling read last, writes
// through the driver's write list.
#include "common/clock.h"
#include "engine/driver_api.h"
#include "common/interrupt.h"
#include "common/options.h"
#include "modbus/served_books.h"
#include "modbus/counts.h"
#include "modbus/modbus_options.h"
#include "modbus/polling_loop.h"
#include "modbus/server.h"
#include "modbus/write_handoff.h"
#include "simulator/built_in.h"

#include <QCoreApplication>

#include <cstdio>

using namespace tavkon;

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitCannotListen = 3;

const char kEpilog[] =
    "\nModbus mapping, unit id = station (see --unit-map):\n"
    "  holding registers 0 to 99     the controller's registers 0 to 99: read with 03, written with 06 and 16\n"
    "  input registers 0 to 99       the same registers, read with 04\n"
    "  coils, discrete inputs        none: exception 01\n"
    "A read is answered from the last pass's reads; a register never read, or stale since its read failed,\n"
    "answers exception 0B (see --serve-stale). A write is answered once the controller acknowledged it;\n"
    "0B when it was given up, 04 while the line is down, 02 for a register the variant cannot write.\n"
    "Counts on stderr at the end and on SIGUSR1.\n"
    "\nExit status: 0 when stopped by SIGINT or SIGTERM, 2 for a wrong option or a driver that cannot be\n"
    "loaded, 3 when the listening address cannot be bound, 1 for other failures.\n"
    "\nExamples:\n"
    "  tavkon-modbus --simulate\n"
    "  tavkon-modbus --port /dev/ttyUSB0 -b 19200 -P even --station 1,3\n"
    "  tavkon-modbus --tcp 192.168.1.50:4001 --listen 0.0.0.0:502 --allow 192.168.10.0/24 --unit-map 1=3\n";

}  // namespace

// The counts, books and handoff are declared before the server and the loop that refer to them, so
// they are destroyed after them. The driver, the simulator and the listening address are settled
// before polling starts, so a failure there ends the run early with its own status.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("tavkon-modbus");

    QCommandLineParser parser;
    parser.setApplicationDescription("Serves a line's controller registers as a Modbus TCP server.\n"
                                     "Line (one is needed): --simulate, --port DEVICE or --tcp HOST:PORT.");
    modbus::AddModbusOptions(parser);
    tools::ParseOrFail(parser, app.arguments(), kEpilog);
    modbus::ModbusOptions options;
    modbus::ReadModbusOptions(parser, &options);

    tools::DriverApi api;
    std::string why;
    // FailUsage ends the run, so what follows may count on a loaded driver.
    if (!api.Load(options.driverPath, &why))
        tools::FailUsage(QString::fromStdString(why));

    tools::InstallInterruptHandlers();
    modbus::InstallCountsSignal();

    sim::BuiltInSimulator simulator;
    if (options.simulate) {
        if (!simulator.Start(options.sim, tools::SteadyNowNs(), &why)) {
            std::fprintf(stderr, "tavkon-modbus: cannot start the simulator: %s\n", why.c_str());
            return kExitFailed;
        }
        // The simulator shows up as a serial device, so the polling takes the same path as with a
        // real serial line.
        options.line.kind = tools::LineKind::Serial;
        options.line.serial.device = QString::fromStdString(simulator.device());
    }
    // An exchange timeout of 500 ms still gives 3000 ms to connect; one of 5000 ms gives 5000.
    options.line.connectTimeoutMs = std::max(options.host.timeoutMs, 3000);

    modbus::Counts counts;
    // The cast comes first: an hour is 3.6e12 ns, more than an int holds. Without --serve-stale
    // the result is 0.
    modbus::ServedBooks books(options.host.stations.size(), int64_t(options.serveStaleS) * 1000 * tools::kNsPerMs);
    modbus::WriteHandoff handoff;
    modbus::Server server(options.server, options.allow, options.rules, books, handoff, counts);
    if (!server.Listen(&why)) {
        std::fprintf(stderr, "tavkon-modbus: %s\n", why.c_str());
        return kExitCannotListen;
    }
    modbus::PollingLoop loop(api, options.line, options.host, options.intervalMs, books, handoff, counts,
                             options.rounds);
    const std::string host = options.server.host.empty() ? "*" : options.server.host;
    // The port is asked of the server, since --listen accepts port 0. An IPv6 host gets brackets,
    // ::1 printing as [::1]:1502, and an empty host prints as *.
    std::fprintf(stderr, "tavkon-modbus: serving Modbus TCP on %s:%d\n",
                 host.find(':') != std::string::npos ? ("[" + host + "]").c_str() : host.c_str(), server.port());
    server.Start();
    loop.Run();
    // Run has answered the writes still open and closed the handoff by now, so the server stops
    // only after their outcomes are known. The simulator, the far end of the line, goes last.
    server.Stop();
    simulator.Stop();
    // Printed after both have stopped, to take in the last exchanges and clients.
    std::fprintf(stderr, "tavkon-modbus: %s\n", modbus::CountsLine(counts).c_str());
    return 0;
}
