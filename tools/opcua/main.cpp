// tavkon-opcua: a line's controllers as an OPC UA server. Polls the
// stations through the driver loaded at run time and serves their registers
// with status and times to any OPC UA client: reads and subscriptions from
// what the polling booked, writes through the engine's write desk, each
// answered once the controller acknowledged it.
#include "common/clock.h"
#include "common/interrupt.h"
#include "common/options.h"
#include "engine/driver_api.h"
#include "opcua/engine_face.h"
#include "opcua/opcua_options.h"
#include "opcua/served_state.h"
#include "opcua/server.h"
#include "opcua/users.h"
#include "opcua/write_mailbox.h"
#include "simulator/built_in.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>

using namespace tavkon;

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitCannotListen = 3;

const char kEpilog[] =
    "\nAddress space, namespace urn:tavkon, under Objects:\n"
    "  <line name>                    folder; State (open, failing, lost), GuardMs\n"
    "    Station N                    Online, LastGoodRead, Exchanges, Accepted, Retried, GivenUp, BadCheck\n"
    "      register/0 .. register/99  UInt16, NodeId ns=<urn:tavkon>;s=N/register/R\n"
    "A fresh value is Good with the time its reply was accepted; a stale one UncertainLastUsableValue, then\n"
    "BadNoCommunication (see --serve-stale); one never read BadWaitingForInitialData. A write is answered\n"
    "once the controller acknowledged it: Good; BadNotWritable for a register the variant cannot write,\n"
    "BadOutOfRange, BadTypeMismatch, BadTimeout when it was given up, BadNoCommunication with the line down.\n"
    "\nExit status: 0 when stopped by SIGINT or SIGTERM, 2 for a wrong option or a driver that cannot be\n"
    "loaded, 3 when the server cannot be set up or its address bound, 1 for other failures.\n"
    "\nExamples:\n"
    "  tavkon-opcua --simulate\n"
    "  tavkon-opcua --port /dev/ttyUSB0 -b 19200 -P even --station 1,3 --name press-line\n"
    "  tavkon-opcua --tcp 192.168.1.50:4001 --listen *:4840 --users opcua-users --trust-dir /etc/tavkon/opcua-trust\n";

// Only the hash goes to standard output; complaints go to stderr, so the output can be redirected
// without picking them up.
int HashPassword()
{
    std::string password;
    if (!std::getline(std::cin, password) || password.empty()) {
        std::fprintf(stderr,
                     "tavkon-opcua: --hash-password reads the password from the first line of standard input\n");
        return tools::kExitUsage;
    }
    // getline removes the '\n' alone. With CRLF line ends, "secret\r" would be hashed and a login
    // with "secret" would not match it.
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    const std::string hash = opcua::HashPassword(password);
    if (hash.empty()) {
        std::fprintf(stderr, "tavkon-opcua: cannot hash the password\n");
        return kExitFailed;
    }
    std::printf("%s\n", hash.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Has to exist before app.arguments() is read below.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("tavkon-opcua");

    QCommandLineParser parser;
    parser.setApplicationDescription("Serves a line's controller registers as an OPC UA server.\n"
                                     "Line (one is needed): --simulate, --port DEVICE or --tcp HOST:PORT.");
    opcua::AddOpcuaOptions(parser);
    tools::ParseOrFail(parser, app.arguments(), kEpilog);
    opcua::OpcuaOptions options;
    opcua::ReadOpcuaOptions(parser, &options);
    // Decided before the driver is loaded: ReadOpcuaOptions stops early for this option, so the
    // remaining options still hold their defaults and must not be used.
    if (options.hashPassword)
        return HashPassword();

    tools::DriverApi api;
    std::string why;
    // Treated like a wrong option, which gives the exit status 2 that the help text promises for a
    // driver that cannot be loaded.
    if (!api.Load(options.driverPath, &why))
        tools::FailUsage(QString::fromStdString(why));

    // Comes before anything that needs stopping: the default action of SIGINT or SIGTERM would end
    // the process at once and skip the Stop calls at the end.
    tools::InstallInterruptHandlers();

    sim::BuiltInSimulator simulator;
    if (options.simulate) {
        if (!simulator.Start(options.sim, tools::SteadyNowNs(), &why)) {
            std::fprintf(stderr, "tavkon-opcua: cannot start the simulator: %s\n", why.c_str());
            return kExitFailed;
        }
        // From here on the simulator is an ordinary serial line to the engine. Its device name can
        // be asked for only after Start has succeeded.
        options.line.kind = tools::LineKind::Serial;
        options.line.serial.device = QString::fromStdString(simulator.device());
    }
    // The connect timeout follows the exchange timeout but is at least 3 s: 500 ms gives 3000,
    // 5000 ms gives 5000.
    options.line.connectTimeoutMs = std::max(options.host.timeoutMs, 3000);
    if (options.server.lineName.empty())
        options.server.lineName = options.simulate ? "simulator" : tools::DescribeLine(options.line);

    // Declared before the face, which keeps references to both: locals are destroyed in reverse
    // order, so these outlive it.
    opcua::ServedState served(options.host.stations.size());
    opcua::WriteMailbox mailbox;
    // Built before the server, which needs its write gate and a timeout derived from
    // LongestWriteNs. That timeout adds 10 s to the longest write and is at least 60 s: a longest
    // write of 20 s gives 60 s, one of 120 s gives 130 s.
    opcua::EngineFace face(api, options.line, options.host, options.intervalMs, options.rounds, served, mailbox,
                           options.server.verbose);
    // A client's write waits for the engine longer than any write can take there.
    options.server.asyncWriteTimeoutNs =
        std::max<int64_t>(face.LongestWriteNs() + 10000 * tools::kNsPerMs, int64_t(60000) * tools::kNsPerMs);
    opcua::Server server(options.server, face.gate(), served, mailbox);
    if (!server.Start(&why)) {
        std::fprintf(stderr, "tavkon-opcua: %s\n", why.c_str());
        return kExitCannotListen;
    }
    std::fprintf(stderr, "tavkon-opcua: serving OPC UA on %s\n", server.endpointUrl().c_str());
    // Blocks on the main thread until interrupted or until --count rounds are done. Before it
    // returns it closes the mailbox and answers the writes still open, so the server is stopped
    // only afterwards, while those answers can still reach clients. The simulator goes last, as
    // the face polls its device until this returns.
    face.Run();
    server.Stop();
    simulator.Stop();
    std::fprintf(stderr, "tavkon-opcua: stopped; %ld login(s) refused\n", server.refusedLogins());
    return 0;
}
