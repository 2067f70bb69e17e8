/*
 * Gives the command-line tools a shared set of options for the line to the device and for the
 * exchanges on it. The Add functions register options with a parser; once the arguments are
 * parsed, the Read functions check them and fill the caller's settings. Serial options and number
 * parsing come from the common options code. Bad input ends the program through FailUsage, and a
 * numeric option left out keeps the value its setting already had.
 */
#include "common/host_options.h"

#include "common/options.h"


namespace tavkon::tools {

void AddLineOptions(QCommandLineParser& parser)
{
    AddSerialOptions(parser);
    parser.addOptions({
        {"tcp", "A TCP connection, e.g. to a serial-to-TCP converter.", "HOST:PORT"},
        {"guard", "Quiet time the line must keep before the next frame after a time-out or a reply that did "
                  "not end cleanly, in ms (default 100 on TCP; on a serial line 100 plus the time of a 78-byte "
                  "reply at the baud rate).", "MS"},
    });
}

bool ReadLineOptions(const QCommandLineParser& parser, LineSettings* line)
{
    // FailUsage exits the program, so the code below sees at most one of the two.
    if (parser.isSet("port") && parser.isSet("tcp"))
        FailUsage("choose one of --port and --tcp");
    ReadSerialOptions(parser, &line->serial);
    // These settings mean nothing on a TCP connection or with no line chosen, so they are refused
    // rather than silently ignored.
    if (!parser.isSet("port") && (parser.isSet("baud") || parser.isSet("parity") || parser.isSet("data-bits") ||
                                  parser.isSet("stop-bits")))
        FailUsage("--baud, --parity, --data-bits and --stop-bits go with --port");
    ReadIntOption(parser, "guard", 0, 60000, &line->guardMs);
    if (parser.isSet("port")) {
        line->kind = LineKind::Serial;
        return true;
    }
    // False means that neither --port nor --tcp was given, not that one was malformed; `kind` is
    // then left as the caller set it.
    if (!parser.isSet("tcp"))
        return false;
    line->kind = LineKind::Tcp;
    QString target = parser.value("tcp");
    // The last colon separates the port, since an IPv6 host has colons of its own: in "[::1]:5020"
    // it is at index 5. An index of 0 would mean an empty host, -1 no colon.
    const int colon = target.lastIndexOf(':');
    if (colon <= 0 || !ParseInt(target.mid(colon + 1), 1, 65535, &line->tcpPort))
        FailUsage(QString("--tcp wants HOST:PORT, not '%1'").arg(target));
    QString host = target.left(colon);
    if (host.startsWith('[') && host.endsWith(']'))  // [::1]:5020
        host = host.mid(1, host.size() - 2);
    line->host = host.toStdString();
    return true;
}

void AddExchangeOptions(QCommandLineParser& parser)
{
    parser.addOptions({
        {"driver", "The driver library to load (default: libTavkon.so beside the program).", "PATH"},
        {{"a", "station"}, "Station number 0 to 255, or several to poll in turn: 1,3,5 or 1-4 (default 1).",
         "LIST"},
        {"retries", "Retries of a request before it is given up, 0 to 1000 (default 2).", "N"},
        {"timeout", "Wait for a reply, in ms from sending the frame, 1 to 600000 (default 300).", "MS"},
        {"variant", "ascii (hex-text reads and writes, the default) or binary (writes only).", "VARIANT"},
    });
}

void ReadExchangeOptions(const QCommandLineParser& parser, HostSettings* host)
{
    // The list is replaced as a whole when it parses; without --station the stations already in
    // `host` stay.
    if (parser.isSet("station") && !ParseStationList(parser.value("station"), &host->stations))
        FailUsage(QString("--station wants station numbers 0 to 255, each once, such as 1 or 1,3,5 or 1-4, not '%1'")
                      .arg(parser.value("station")));
    ReadIntOption(parser, "timeout", 1, 600000, &host->timeoutMs);
    ReadIntOption(parser, "retries", 0, 1000, &host->retries);
    if (parser.isSet("variant")) {
        const QString v = parser.value("variant");
        // The comparison is exact, so "ASCII" in capitals is refused.
        if (v != "ascii" && v != "binary")
            FailUsage(QString("--variant wants ascii or binary, not '%1'").arg(v));
        host->binary = v == "binary";
    }
}

std::string DriverPath(const QCommandLineParser& parser)
{
    // The path is passed on as typed; whether a library can be loaded from it is not checked here.
    return parser.isSet("driver") ? parser.value("driver").toStdString() : DefaultDriverPath();
}

}  // namespace tavkon::tools
