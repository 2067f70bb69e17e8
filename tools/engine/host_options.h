// Command-line options of a host on a line, shared by tavkon-poll and
// tavkon-gateway: the line, the driver, the stations and the exchange
// settings. A wrong value ends the run with one line and status 2.
#ifndef TAVKON_TOOLS_COMMON_HOST_OPTIONS_H
#define TAVKON_TOOLS_COMMON_HOST_OPTIONS_H

#include "engine/host.h"
#include "engine/line.h"

#include <QCommandLineParser>
#include <QString>

#include <string>
#include <vector>

namespace tavkon::tools {

// --port DEVICE with its settings (-b/--baud, -P/--parity, -d/--data-bits,
// -s/--stop-bits, -R/--rs485), --tcp HOST:PORT, --guard MS.
void AddLineOptions(QCommandLineParser& parser);
// Fills `line` from --port or --tcp; false when neither is given. --port
// and --tcp together, or serial settings without --port, fail the run.
bool ReadLineOptions(const QCommandLineParser& parser, LineSettings* line);
// For a tool with --simulate (which it adds with its own help): true when
// given; the line options are read either way. --simulate with --port or
// --tcp, or none of the three, fail the run.
bool ReadLineOrSimulate(const QCommandLineParser& parser, LineSettings* line);

// --driver PATH, -a/--station LIST, --retries N, -o/--timeout TIME, --variant.
void AddExchangeOptions(QCommandLineParser& parser);
void ReadExchangeOptions(const QCommandLineParser& parser, HostSettings* host);
// --driver, or the library beside the program.
std::string DriverPath(const QCommandLineParser& parser);

}  // namespace tavkon::tools

#endif
