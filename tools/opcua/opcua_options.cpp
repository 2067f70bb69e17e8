/*
 * Declares the program's command-line options on a Qt parser and turns the parsed values into one
 * OpcuaOptions. AddOpcuaOptions has to run before the arguments are parsed and ReadOpcuaOptions
 * after it. Options for the line, the exchanges and the simulator come from shared helpers; the
 * rest are checked here, where a bad value or combination is reported through FailUsage.
 */
#include "opcua/opcua_options.h"

#include "common/credentials.h"
#include "common/options.h"
#include "engine/host_options.h"
#include "simulator/sim_options.h"

#include <cstdlib>

namespace tavkon::opcua {

using tools::FailUsage;

bool ParseListen(const std::string& text, std::string* host, int* port)
{
    return tools::ParseListen(text, 1, host, port);
}

void AddOpcuaOptions(QCommandLineParser& parser)
{
    // The defaults and ranges in these texts are plain words, not taken from the code: a changed
    // limit in ReadOpcuaOptions or a changed default in the settings has to be repeated here. The
    // names must match those ReadOpcuaOptions asks for, as the parser knows only declared options.
    parser.addOptions({
        {"simulate", "Serve the built-in simulator's controllers, over a pseudo-terminal pair."},
        {"multi-station", "Every request carries its own station; the register image is not used."},
        {{"l", "interval"},
         "Time from the start of one round of passes over the stations to the next, in ms "
         "(default 0: poll without pause).",
         "MS"},
        {"count",
         "Stop after N rounds of polling, with or without a line, as after SIGTERM (default: run until "
         "stopped).",
         "N"},
        {"listen", "Address and port to serve OPC UA on (default 127.0.0.1:4840); *:4840 for every address.",
         "HOST:PORT"},
        {"name",
         "The line's folder name in the address space (default: the line, such as \"tcp "
         "192.168.1.50:4001\").",
         "NAME"},
        {"serve-stale",
         "Serve a register whose last read failed with its last value, UncertainLastUsableValue, "
         "for up to this many seconds after it was read, 1 to 86400; then BadNoCommunication "
         "(default: as long as its station answers).",
         "SECONDS"},
        {"state-dir",
         "Folder for the server's generated certificate and key (default $STATE_DIRECTORY, else "
         "~/.local/state/tavkon-opcua).",
         "DIR"},
        {"certificate", "The server's certificate (DER or PEM) instead of a generated one; with --private-key.",
         "FILE"},
        {"private-key", "The key of --certificate, readable by its owner alone.", "FILE"},
        {"application-uri",
         "The server's ApplicationUri, which its certificate names (default "
         "urn:tavkon:opcua:<host name>).",
         "URI"},
        {"trust-dir",
         "Folder of trusted client certificates (DER or PEM files) for the signed and encrypted "
         "endpoints (default: none trusted).",
         "DIR"},
        {"auto-trust", "Accept every client certificate (for commissioning; not for a plant network)."},
        {"allow-insecure", "Offer SecurityPolicy None off loopback too."},
        {"allow-anonymous",
         "Allow anonymous sessions off loopback (read-only there; on loopback they are "
         "allowed, read-write, by default)."},
        {"no-anonymous", "Refuse anonymous sessions, on loopback too."},
        {"users",
         "Users file: lines NAME ROLE HASH, ROLE read-only or read-write, HASH from --hash-password; "
         "private to its owner. A bare name is a systemd credential.",
         "FILE"},
        {"hash-password",
         "Read a password from the first line of standard input, print its hash for the users "
         "file and exit."},
        {"max-sessions", "Sessions at once, 1 to 1000 (default 100).", "N"},
        {"max-subscriptions", "Subscriptions per session, 1 to 100 (default 10).", "N"},
        {"max-monitored-items", "Monitored items per subscription, 1 to 100000 (default 1000).", "N"},
        {"max-request-size", "Largest message a client may send, in KiB, 64 to 65536 (default 4096).", "KIB"},
        {{"v", "verbose"}, "A line on stderr for each login, each write refused at once, and the stack's notes."},
    });
    tools::AddLineOptions(parser);
    tools::AddExchangeOptions(parser);
    sim::AddModelOptions(parser);
}

void ReadOpcuaOptions(const QCommandLineParser& parser, OpcuaOptions* o)
{
    // Hashing a password needs no line, so nothing else is read or checked; the other fields keep
    // their defaults.
    o->hashPassword = parser.isSet("hash-password");
    if (o->hashPassword)
        return;
    o->simulate = tools::ReadLineOrSimulate(parser, &o->line);
    tools::ReadExchangeOptions(parser, &o->host);
    o->host.multiStation = parser.isSet("multi-station");
    o->driverPath = tools::DriverPath(parser);
    // Comes after the two reads above because it is given their results: whether to simulate, the
    // stations and the variant.
    sim::ReadBuiltInOptions(parser, o->simulate, o->host.stations, o->host.binary, &o->sim);

    tools::ReadIntOption(parser, "interval", 0, 86400000, &o->intervalMs);
    // 0 rounds means no limit, so the option starts at 1 and endless polling is had by leaving it
    // out.
    tools::ReadIntOption(parser, "count", 1, 2000000000, &o->rounds);
    ServerSettings& s = o->server;
    if (parser.isSet("listen") && !ParseListen(parser.value("listen").toStdString(), &s.host, &s.port))
        FailUsage(QString("--listen wants HOST:PORT, [IPv6]:PORT or *:PORT with a port 1 to 65535, not '%1'")
                      .arg(parser.value("listen")));
    s.lineName = parser.value("name").toStdString();
    // An empty name given on purpose is refused, while a missing option leaves the name empty for
    // main to fill in from the line.
    if (parser.isSet("name") && s.lineName.empty())
        FailUsage("--name wants a name");
    // Stays 0 when the option is missing; as 1 is the least it accepts, 0 cannot be mistaken for a
    // given value.
    int serveStaleS = 0;
    tools::ReadIntOption(parser, "serve-stale", 1, 86400, &serveStaleS);
    // Widened before multiplying: 86400 s is 86,400,000,000,000 ns, far beyond a 32-bit int.
    s.rules.serveStaleNs = int64_t(serveStaleS) * 1000 * tools::kNsPerMs;

    SecuritySettings& sec = s.security;
    sec.stateDir = parser.value("state-dir").toStdString();
    sec.certificateFile = parser.value("certificate").toStdString();
    sec.keyFile = parser.value("private-key").toStdString();
    // Unequal when exactly one of the two is empty; both or neither pass.
    if (sec.certificateFile.empty() != sec.keyFile.empty())
        FailUsage("--certificate and --private-key go together");
    s.applicationUri = parser.value("application-uri").toStdString();
    sec.trustDir = parser.value("trust-dir").toStdString();
    sec.autoTrust = parser.isSet("auto-trust");
    sec.allowInsecure = parser.isSet("allow-insecure");
    // Refused here because the choice below would otherwise let --allow-anonymous win without a
    // word.
    if (parser.isSet("allow-anonymous") && parser.isSet("no-anonymous"))
        FailUsage("choose one of --allow-anonymous and --no-anonymous");
    // Three states: 1 allowed, 0 refused, -1 when neither option was given, so that the default,
    // which depends on loopback, can still be told from an explicit choice.
    sec.anonymous = parser.isSet("allow-anonymous") ? 1 : parser.isSet("no-anonymous") ? 0 : -1;
    // systemd sets CREDENTIALS_DIRECTORY for a service that has credentials; a bare name such as
    // "opcua-users" refers to a file there.
    if (parser.isSet("users"))
        sec.usersFile =
            tools::CredentialsPath(parser.value("users").toStdString(), std::getenv("CREDENTIALS_DIRECTORY"));

    Limits& l = s.limits;
    tools::ReadIntOption(parser, "max-sessions", 1, 1000, &l.maxSessions);
    tools::ReadIntOption(parser, "max-subscriptions", 1, 100, &l.maxSubscriptionsPerSession);
    tools::ReadIntOption(parser, "max-monitored-items", 1, 100000, &l.maxMonitoredItemsPerSubscription);
    // Starts from the default in KiB, so that a missing option gives the default back. The default
    // should therefore be a multiple of 1024, or the division would round it down. The largest
    // value, 65536 KiB, is 67,108,864 bytes and fits an int.
    int kib = l.maxRequestBytes / 1024;
    tools::ReadIntOption(parser, "max-request-size", 64, 65536, &kib);
    l.maxRequestBytes = kib * 1024;
    s.verbose = parser.isSet("verbose");
    // The server gets the engine's own list in the same order, since station states are handed
    // over by their index in it. It has to follow ReadExchangeOptions, which is given the host
    // settings to fill.
    s.stations = o->host.stations;
}

}  // namespace tavkon::opcua
