// Option handling shared by both tools: one clear line and status 2 for
// anything the user got wrong.
#ifndef TAVKON_TOOLS_COMMON_OPTIONS_H
#define TAVKON_TOOLS_COMMON_OPTIONS_H

#include "common/serial_line.h"

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace tavkon::tools {

constexpr int kExitUsage = 2;

// Prints "<tool>: <message>" on stderr and exits with status 2.
[[noreturn]] void FailUsage(const QString& message);

// Parses `arguments`; prints the help text and exits 0 for --help; exits
// with status 2 on an unknown option or a missing value.
void ParseOrFail(QCommandLineParser& parser, const QStringList& arguments, const QString& helpEpilog);

// A whole number from `min` to `max`, decimal or 0x hex.
bool ParseInt(const QString& text, int min, int max, int* value);
// A listening address, "HOST:PORT", "[IPv6]:PORT" or "*:PORT" (every
// address: `host` empty), the port from `lowestPort` to 65535.
bool ParseListen(const std::string& text, int lowestPort, std::string* host, int* port);
// Reads option `name` into `value` when set; fails the run when out of range.
void ReadIntOption(const QCommandLineParser& parser, const char* name, int min, int max, int* value);

// A time in ms: "300" or "300ms", "1s" or "0.25s" (at most three decimals
// of a second), from `minMs` to `maxMs`.
bool ParseMs(const QString& text, int minMs, int maxMs, int* ms);

// "1", "1,3,5" or "1-4,9": numbers from `min` to `max`, each once, in the
// order given. `numbers` is left alone when the text is refused.
bool ParseNumberList(const QString& text, int min, int max, std::vector<int>* numbers);
// Stations 0 to 255, as ParseNumberList.
bool ParseStationList(const QString& text, std::vector<int>* stations);

// --port, --baud, --parity, --data-bits, --stop-bits
void AddSerialOptions(QCommandLineParser& parser);
void ReadSerialOptions(const QCommandLineParser& parser, SerialSettings* settings);

}  // namespace tavkon::tools

#endif
