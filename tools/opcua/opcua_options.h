// tavkon-opcua's command line: the line and exchange options every host
// tool takes, the built-in simulator's, and the server's.
#ifndef TAVKON_TOOLS_OPCUA_OPCUA_OPTIONS_H
#define TAVKON_TOOLS_OPCUA_OPCUA_OPTIONS_H

#include "engine/host.h"
#include "engine/line.h"
#include "opcua/server.h"
#include "simulator/simulator.h"

#include <QCommandLineParser>

#include <string>

namespace tavkon::opcua {

struct OpcuaOptions {
    tools::LineSettings line;
    tools::HostSettings host;
    std::string driverPath;
    bool simulate = false;
    sim::SimSettings sim;
    ServerSettings server;
    int intervalMs = 0;         // from the start of one round of passes to the next
    int rounds = 0;             // stop after this many rounds; 0: run until stopped
    bool hashPassword = false;  // --hash-password: print a users-file hash of stdin's line and exit
};

// "HOST:PORT", "[IPv6]:PORT" or "*:PORT" (every address, host left empty); false for anything else.
bool ParseListen(const std::string& text, std::string* host, int* port);

void AddOpcuaOptions(QCommandLineParser& parser);
// Fails the run with status 2 on anything wrong.
void ReadOpcuaOptions(const QCommandLineParser& parser, OpcuaOptions* options);

}  // namespace tavkon::opcua

#endif
