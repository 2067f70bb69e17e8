// tavkon-modbus's command line: the line and exchange options every host
// tool takes, the built-in simulator's, and the server's.
#ifndef TAVKON_TOOLS_MODBUS_MODBUS_OPTIONS_H
#define TAVKON_TOOLS_MODBUS_MODBUS_OPTIONS_H

#include "engine/host.h"
#include "engine/line.h"
#include "modbus/allow_list.h"
#include "modbus/request_map.h"
#include "modbus/server.h"
#include "simulator/simulator.h"

#include <QCommandLineParser>

#include <string>

namespace tavkon::modbus {

struct ModbusOptions {
    tools::LineSettings line;
    tools::HostSettings host;
    std::string driverPath;
    bool simulate = false;
    sim::SimSettings sim;
    ServerSettings server;
    AllowList allow;  // empty: loopback only
    ServeRules rules;
    int intervalMs = 0;  // from the start of one round of passes to the next
    int rounds = 0;      // stop after this many rounds; 0: run until stopped
    int serveStaleS = 0;
};

// "HOST:PORT", "[IPv6]:PORT" or "*:PORT" (every address); false for anything else.
bool ParseListen(const std::string& text, std::string* host, int* port);
// "UNIT=STATION,..." onto `rules`, for the stations polled; false with `why`.
bool ParseUnitMap(const std::string& text, const std::vector<int>& stations, ServeRules* rules, std::string* why);

void AddModbusOptions(QCommandLineParser& parser);
// Fails the run with status 2 on anything wrong.
void ReadModbusOptions(const QCommandLineParser& parser, ModbusOptions* options);

}  // namespace tavkon::modbus

#endif
