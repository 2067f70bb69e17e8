// The line, driver, station and exchange options of a host, read and checked.
#include "engine/host_options.h"

#include "common/options.h"

namespace tavkon::tools {

// Turns a command line into the settings a host runs with. The Add functions register options on
// the parser; once it has parsed the arguments, the Read functions check them and write into the
// caller's LineSettings and HostSettings. Nothing is kept between calls, so the parser carries all
// the state. A bad value or combination goes to FailUsage, which ends the run, so the code after
// such a check relies on it having passed.
void AddLineOptions(QCommandLineParser& parser)
{
    AddSerialOptions(parser);
    parser.addOptions({
        {"tcp", "A TCP connection, e.g. to a serial-to-TCP converter.", "HOST:PORT"},
        {{"R", "rs485"},
         "RS-485 direction control on a serial line: RTS on while a frame is sent, off once its "
         "last byte is out (for adapters that switch on RTS)."},
        {"guard",
         "Quiet time the line must keep before the next frame after an exchange that failed, was a "
         "retry or did not end cleanly, in ms (default 100 on TCP; on a serial line 100 plus the time of a 78-byte "
         "reply at the baud rate).",
         "MS"},
    });
}

bool ReadLineOptions(const QCommandLineParser& parser, LineSettings* line)
{
    if (parser.isSet("port") && parser.isSet("tcp"))
        FailUsage("choose one of --port and --tcp");
    ReadSerialOptions(parser, &line->serial);
    // Without a device these would have no effect, as on a TCP line, so they are refused rather
    // than dropped silently.
    if (!parser.isSet("port") &&
        (parser.isSet("baud") || parser.isSet("parity") || parser.isSet("data-bits") || parser.isSet("stop-bits")))
        FailUsage("--baud, --parity, --data-bits and --stop-bits go with --port");
    // The lower bound of 0 keeps -1 out of reach of the user: Line takes a negative guardMs as a
    // request for DefaultGuardMs.
    ReadIntOption(parser, "guard", 0, 60000, &line->guardMs);
    line->rtsOnSend = parser.isSet("rs485");
    if (line->rtsOnSend && !parser.isSet("port"))
        FailUsage("--rs485 goes with --port");
    if (parser.isSet("port")) {
        line->kind = LineKind::Serial;
        return true;
    }
    // Not an error here: ReadLineOrSimulate accepts a missing line when --simulate is given.
    if (!parser.isSet("tcp"))
        return false;
    line->kind = LineKind::Tcp;
    QString target = parser.value("tcp");
    // The last colon, since an IPv6 address has colons of its own: [::1]:5020 splits at index 5.
    const int colon = target.lastIndexOf(':');
    // Index -1 means no colon and 0 an empty host, as in ":5020"; both are refused before the port
    // is parsed.
    if (colon <= 0 || !ParseInt(target.mid(colon + 1), 1, 65535, &line->tcpPort))
        FailUsage(QString("--tcp wants HOST:PORT, not '%1'").arg(target));
    QString host = target.left(colon);
    // The brackets only set the address apart from the port; getaddrinfo in ConnectTcp wants ::1
    // without them.
    if (host.startsWith('[') && host.endsWith(']'))  // [::1]:5020
        host = host.mid(1, host.size() - 2);
    line->host = host.toStdString();
    return true;
}

void AddExchangeOptions(QCommandLineParser& parser)
{
    // The defaults are named in the help text only and not given to the parser, so isSet() tells
    // whether the user chose a value.
    parser.addOptions({
        {"driver", "The driver library to load (default: libTavkon.so.1 beside the program).", "PATH"},
        {{"a", "station"}, "Station number 0 to 255, or several to poll in turn: 1,3,5 or 1-4 (default 1).", "LIST"},
        {"retries", "Retries of a request before it is given up, 0 to 1000 (default 2).", "N"},
        {{"o", "timeout"},
         "Wait for a reply, from sending the frame: ms (300 or 300ms) or seconds (1s, 0.5s), "
         "1 ms to 600 s (default 300 ms).",
         "TIME"},
        {"variant", "ascii (hex-text reads and writes, the default) or binary (writes only).", "VARIANT"},
        {"no-reply-check",
         "Take read replies whose two check characters do not match their data (for a "
         "controller that computes them otherwise)."},
        {"max-age",
         "The oldest a value may be and still be shown as the controller's: ms (5000) or seconds "
         "(5s), 1 ms to 3600 s (default: three rounds, each at least --interval, and one more "
         "reply's wait).",
         "TIME"},
    });
}

// Station, time-out, variant and maximum age are written only when given; otherwise the caller's
// values stand.
void ReadExchangeOptions(const QCommandLineParser& parser, HostSettings* host)
{
    if (parser.isSet("station") && !ParseStationList(parser.value("station"), &host->stations))
        FailUsage(QString("--station wants station numbers 0 to 255, each once, such as 1 or 1,3,5 or 1-4, not '%1'")
                      .arg(parser.value("station")));
    if (parser.isSet("timeout") && !ParseMs(parser.value("timeout"), 1, 600000, &host->timeoutMs))
        FailUsage(QString("--timeout wants a time from 1 ms to 600 s, such as 300, 300ms or 1.5s, not '%1'")
                      .arg(parser.value("timeout")));
    ReadIntOption(parser, "retries", 0, 1000, &host->retries);
    if (parser.isSet("variant")) {
        const QString v = parser.value("variant");
        if (v != "ascii" && v != "binary")
            FailUsage(QString("--variant wants ascii or binary, not '%1'").arg(v));
        // Only two spellings get this far, so one comparison settles it.
        host->binary = v == "binary";
    }
    // Assigned on every call, unlike the variant: without the option, checking is switched on
    // whatever the caller had set.
    host->checkReplies = !parser.isSet("no-reply-check");
    if (parser.isSet("max-age") && !ParseMs(parser.value("max-age"), 1, 3600000, &host->maxAgeMs))
        FailUsage(QString("--max-age wants a time from 1 ms to 3600 s, such as 5000, 5000ms or 5s, not '%1'")
                      .arg(parser.value("max-age")));
}

bool ReadLineOrSimulate(const QCommandLineParser& parser, LineSettings* line)
{
    const bool simulate = parser.isSet("simulate");
    // Tested before ReadLineOptions so that the message names all three choices.
    if (simulate && (parser.isSet("tcp") || parser.isSet("port")))
        FailUsage("choose one of --simulate, --port and --tcp");
    // ReadLineOptions stands first so that it also runs with --simulate: --guard is still read,
    // and --baud without --port still fails.
    if (!ReadLineOptions(parser, line) && !simulate)
        FailUsage("no line given: use --simulate, --port DEVICE or --tcp HOST:PORT");
    return simulate;
}

std::string DriverPath(const QCommandLineParser& parser)
{
    return parser.isSet("driver") ? parser.value("driver").toStdString() : DefaultDriverPath();
}

}  // namespace tavkon::tools
