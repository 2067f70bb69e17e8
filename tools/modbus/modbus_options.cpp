/*
 * Declares the command line and turns the parsed values into ModbusOptions, ending the run on a
 * wrong value. ReadModbusOptions reads the line and exchange settings first, because the
 * simulator's options and the table from unit id to station index depend on the stations they
 * give. That table starts with each station under its own number, and --unit-map then moves
 * stations to other units.
 */
#include "modbus/modbus_options.h"

#include "engine/host_options.h"
#include "common/options.h"
#include "simulator/sim_options.h"

#include <QStringList>

#include <algorithm>

namespace tavkon::modbus {

using tools::FailUsage;

bool ParseListen(const std::string& text, std::string* host, int* port)
{
    return tools::ParseListen(text, 0, host, port);
}

// Checks the pairs, frees the units of the stations being moved, refuses collisions, then fills in
// the table. `rules` must already hold each station under its own number. Freeing first is what
// allows a swap: with stations 1 and 17, 1=17,17=1 passes, while 1=17 alone is refused because
// unit 1 is still station 1's. On false the table may be partly cleared and is not to be used.
bool ParseUnitMap(const std::string& text, const std::vector<int>& stations, ServeRules* rules, std::string* why)
{
    struct Pair {
        int unit;
        int station;
    };
    std::vector<Pair> pairs;
    // Empty parts are kept, so a trailing comma gives an empty item, which is refused.
    for (const QString& item : QString::fromStdString(text).split(',')) {
        const int eq = item.indexOf('=');
        Pair p{};
        if (eq < 0 || !tools::ParseInt(item.left(eq), 0, 255, &p.unit) ||
            !tools::ParseInt(item.mid(eq + 1), 0, 255, &p.station)) {
            *why = "--unit-map wants UNIT=STATION pairs with numbers 0 to 255, such as 1=17 or 1=17,2=18, not '" +
                item.toStdString() + "'";
            return false;
        }
        const auto at = std::find(stations.begin(), stations.end(), p.station);
        if (at == stations.end()) {
            *why = "--unit-map " + item.toStdString() + ": station " + std::to_string(p.station) +
                " is not polled (see --station)";
            return false;
        }
        pairs.push_back(p);
    }
    // A station given a unit is reached only under the units the map gives it.
    for (const Pair& p : pairs)
        for (int16_t& s : rules->stationOfUnit)
            if (s >= 0 && stations[static_cast<size_t>(s)] == p.station)
                s = -1;
    for (const Pair& p : pairs) {
        for (const Pair& q : pairs) {
            // Compares addresses, so a pair skips only itself and 1=17,1=17 is refused too. One
            // station under two units, as in 1=17,2=17, is no duplicate.
            if (&q != &p && q.unit == p.unit) {
                *why = "--unit-map: unit " + std::to_string(p.unit) + " is given twice";
                return false;
            }
        }
        // The units of moved stations are free by now, so an entry left here belongs to a station
        // that keeps its own number.
        if (rules->stationOfUnit[static_cast<size_t>(p.unit)] >= 0) {
            *why = "--unit-map: unit " + std::to_string(p.unit) + " is station " + std::to_string(p.unit) +
                "'s already; give that station another unit too";
            return false;
        }
    }
    // The table holds the place in `stations`, not the station number: with stations 3 and 17,
    // 1=17 stores 1. The lookup cannot miss, as each pair was checked above.
    for (const Pair& p : pairs)
        rules->stationOfUnit[static_cast<size_t>(p.unit)] =
            static_cast<int16_t>(std::find(stations.begin(), stations.end(), p.station) - stations.begin());
    return true;
}

// The defaults in these texts are only words; the values come from the settings structs, so a
// change there has to be made here too.
void AddModbusOptions(QCommandLineParser& parser)
{
    parser.addOptions({
        {"simulate", "Serve the built-in simulator's controllers, over a pseudo-terminal pair."},
        {"multi-station",
         "Every request carries its own station; the register image is not used (no reads are "
         "served then)."},
        {{"l", "interval"},
         "Time from the start of one round of passes over the stations to the next, in ms "
         "(default 0: poll without pause).",
         "MS"},
        {"count",
         "Stop after N rounds of polling, with or without a line, as after SIGTERM (default: run until "
         "stopped).",
         "N"},
        {"listen",
         "Address and port to serve Modbus TCP on (default 127.0.0.1:1502); [::]:502 or *:502 for "
         "every address.",
         "HOST:PORT"},
        {"max-clients",
         "Clients served at once, 1 to 1024 (default 16); one more takes the place of the one idle "
         "longest, or is disconnected at once when every one is busy with a request.",
         "N"},
        {"allow",
         "Accept clients from this network only, such as 192.168.10.0/24 or fd00::/8; repeatable "
         "(default: loopback only).",
         "CIDR"},
        {"unit-map", "Serve STATION under unit id UNIT instead of its own number: 1=17 or 1=17,2=18; repeatable.",
         "UNIT=STATION,..."},
        {"serve-stale",
         "Answer a register whose last read failed with its last value for up to this many "
         "seconds, 1 to 3600 (default: exception 0B at once).",
         "SECONDS"},
        {"idle-timeout",
         "Disconnect a client that sends nothing, or leaves an answer untaken, for this many seconds, "
         "1 to 86400 (default 60).",
         "SECONDS"},
        {{"v", "verbose"}, "A line on stderr for each client that connects, is refused or goes."},
    });
    tools::AddLineOptions(parser);
    tools::AddExchangeOptions(parser);
    sim::AddModelOptions(parser);
}

void ReadModbusOptions(const QCommandLineParser& parser, ModbusOptions* o)
{
    o->simulate = tools::ReadLineOrSimulate(parser, &o->line);
    tools::ReadExchangeOptions(parser, &o->host);
    o->host.multiStation = parser.isSet("multi-station");
    o->driverPath = tools::DriverPath(parser);
    sim::ReadBuiltInOptions(parser, o->simulate, o->host.stations, o->host.binary, &o->sim);

    tools::ReadIntOption(parser, "interval", 0, 86400000, &o->intervalMs);
    tools::ReadIntOption(parser, "count", 1, 2000000000, &o->rounds);
    if (parser.isSet("listen") && !ParseListen(parser.value("listen").toStdString(), &o->server.host, &o->server.port))
        FailUsage(QString("--listen wants HOST:PORT, [IPv6]:PORT or *:PORT with a port 0 to 65535, not '%1'")
                      .arg(parser.value("listen")));
    tools::ReadIntOption(parser, "max-clients", 1, 1024, &o->server.maxClients);
    for (const QString& cidr : parser.values("allow"))
        if (!o->allow.Add(cidr.toStdString()))
            FailUsage(
                QString("--allow wants a network such as 192.168.10.0/24, 10.0.0.7 or fd00::/8, not '%1'").arg(cidr));
    tools::ReadIntOption(parser, "serve-stale", 1, 3600, &o->serveStaleS);
    // Taken to seconds and back, so that the default serves as the starting value. The largest,
    // 86400 s, is 86400000 ms and fits an int.
    int idleS = o->server.idleTimeoutMs / 1000;
    tools::ReadIntOption(parser, "idle-timeout", 1, 86400, &idleS);
    o->server.idleTimeoutMs = idleS * 1000;
    o->server.verbose = parser.isSet("verbose");

    o->rules.binary = o->host.binary;
    o->rules.multiStation = o->host.multiStation;
    // Stations 1 and 3 give unit 1 index 0 and unit 3 index 1. This must come before ParseUnitMap,
    // which moves these entries.
    for (size_t i = 0; i < o->host.stations.size(); ++i)
        o->rules.stationOfUnit[static_cast<size_t>(o->host.stations[i])] = static_cast<int16_t>(i);
    std::string why;
    // Repeated options are joined into one text, so that a unit given twice is caught across them
    // as well.
    const QStringList maps = parser.values("unit-map");
    if (!maps.isEmpty() && !ParseUnitMap(maps.join(',').toStdString(), o->host.stations, &o->rules, &why))
        FailUsage(QString::fromStdString(why));
}

}  // namespace tavkon::modbus
