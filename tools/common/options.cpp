// Parsing the tools' command lines: numbers, times, lists, serial settings, usage failures.
#include "common/options.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tavkon::tools {

// Does not return: callers rely on the exit and carry on without a return of their own after a
// failed check.
void FailUsage(const QString& message)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(message));
    std::exit(kExitUsage);
}

// Call it after all the tool's options have been added, because `parse` rejects options it does
// not know. Unlike QCommandLineParser's `process`, `parse` only reports errors, which lets them
// leave through FailUsage with the usage exit code.
void ParseOrFail(QCommandLineParser& parser, const QStringList& arguments, const QString& helpEpilog)
{
    const QCommandLineOption help(QStringList{"h", "help"}, "Show this help and exit.");
    const QCommandLineOption version(QStringList{"V", "version"}, "Show the version and exit.");
    parser.addOption(help);
    parser.addOption(version);
    if (!parser.parse(arguments))
        FailUsage(parser.errorText() + " (see --help)");
    // Help is answered before stray arguments are looked at, but an unknown option has already
    // failed above, even beside --help.
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        std::fputs(qPrintable(helpEpilog), stdout);
        std::exit(0);
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()), TAVKON_VERSION);
        std::exit(0);
    }
    if (!parser.positionalArguments().isEmpty())
        FailUsage(QString("unexpected argument '%1' (see --help)").arg(parser.positionalArguments().first()));
}

// Accepts decimal, or hex after "0x": "0x10" is 16, while "010" is 10. `value` is written only on
// success.
bool ParseInt(const QString& text, int min, int max, int* value)
{
    bool ok = false;
    const QString t = text.trimmed();
    // Parsed in 64 bits so that the range check comes before the narrowing: 4294967297 is refused
    // instead of wrapping to 1.
    const qlonglong v = t.startsWith("0x", Qt::CaseInsensitive) ? t.mid(2).toLongLong(&ok, 16) : t.toLongLong(&ok, 10);
    if (!ok || v < min || v > max)
        return false;
    *value = static_cast<int>(v);
    return true;
}

// Takes "250" or "250ms" as milliseconds and "1.5s" as 1500, in either letter case. `ms` is
// written only on success.
bool ParseMs(const QString& text, int minMs, int maxMs, int* ms)
{
    QString t = text.trimmed().toLower();
    qlonglong value = 0;
    bool ok = false;
    // Must be tested before the bare "s", which "250ms" ends with too.
    if (t.endsWith("ms")) {
        value = t.chopped(2).trimmed().toLongLong(&ok, 10);
    } else if (t.endsWith('s')) {
        // Seconds, with up to three decimals; no exponent, no sign.
        t = t.chopped(1).trimmed();
        const int dot = t.indexOf('.');
        const QString whole = dot < 0 ? t : t.left(dot);
        const QString fraction = dot < 0 ? QString() : t.mid(dot + 1);
        // Refuses "1." for its empty fraction and "1.2345" for its fourth decimal; ".5" falls to
        // the test of `whole` below. In each case `ok` stays false.
        bool digitsOnly = !t.isEmpty() && fraction.size() <= 3 && (dot < 0 || !fraction.isEmpty());
        for (const QChar c : whole + fraction)
            digitsOnly = digitsOnly && c.isDigit();
        // At most seven digits, so the product stays far inside 64 bits: 9999999 s is 9999999000
        // ms, left to the range check at the end.
        if (digitsOnly && !whole.isEmpty() && whole.size() <= 7) {
            value = whole.toLongLong(&ok) * 1000;
            // Zeros on the right make the fraction whole milliseconds: "5" becomes "500", so 1.5s
            // is 1000 + 500, and "05" becomes "050", 50 ms.
            if (ok && !fraction.isEmpty())
                value += (fraction + QString(3 - fraction.size(), '0')).toLongLong(&ok);
        }
    } else {
        value = t.toLongLong(&ok, 10);
    }
    if (!ok || value < minMs || value > maxMs)
        return false;
    *ms = static_cast<int>(value);
    return true;
}

void ReadIntOption(const QCommandLineParser& parser, const char* name, int min, int max, int* value)
{
    // An absent option leaves `value` alone, so the caller puts the default there beforehand.
    if (parser.isSet(name) && !ParseInt(parser.value(name), min, max, value))
        FailUsage(QString("--%1 wants a whole number from %2 to %3, not '%4'")
                      .arg(name)
                      .arg(min)
                      .arg(max)
                      .arg(parser.value(name)));
}

void AddSerialOptions(QCommandLineParser& parser)
{
    parser.addOptions({
        {"port", "Serial device, e.g. /dev/ttyUSB0.", "DEVICE"},
        {{"b", "baud"}, "Baud rate, one of the standard rates 50 to 4000000 (default 9600).", "RATE"},
        {{"P", "parity"}, "none, even, odd, mark or space (default none).", "PARITY"},
        {{"d", "data-bits"}, "5, 6, 7 or 8 (default 8).", "BITS"},
        {{"s", "stop-bits"}, "1, 1.5 or 2 (default 1).", "BITS"},
    });
}

void ReadSerialOptions(const QCommandLineParser& parser, SerialSettings* settings)
{
    // Assigned even without --port, which makes the device empty; the other settings change only
    // when their option is given.
    settings->device = parser.value("port");
    if (parser.isSet("baud") && !ParseBaud(parser.value("baud"), &settings->baud))
        FailUsage(QString("--baud wants a standard rate such as 9600, 19200 or 115200 (50 to 4000000), not '%1'")
                      .arg(parser.value("baud")));
    if (parser.isSet("parity") && !ParseParity(parser.value("parity"), &settings->parity))
        FailUsage(QString("--parity wants none, even, odd, mark or space, not '%1'").arg(parser.value("parity")));
    if (parser.isSet("data-bits") && !ParseDataBits(parser.value("data-bits"), &settings->dataBits))
        FailUsage(QString("--data-bits wants 5, 6, 7 or 8, not '%1'").arg(parser.value("data-bits")));
    if (parser.isSet("stop-bits") && !ParseStopBits(parser.value("stop-bits"), &settings->stopBits))
        FailUsage(QString("--stop-bits wants 1, 1.5 or 2, not '%1'").arg(parser.value("stop-bits")));
}

bool ParseStationList(const QString& text, std::vector<int>* stations)
{
    return ParseNumberList(text, 0, 255, stations);
}

// Expands "1,3-5" to 1, 3, 4, 5, in the order written. The numbers gather in a local list, so
// `numbers` is untouched when a later part fails.
bool ParseNumberList(const QString& text, int min, int max, std::vector<int>* numbers)
{
    std::vector<int> out;
    // An empty text still splits into one empty part, which ParseInt refuses, as it does the gap
    // in "1,,3".
    for (const QString& part : text.split(',')) {
        // A dash always marks a range, so negative numbers cannot be given: "-1" has an empty left
        // side and fails.
        const int dash = part.indexOf('-');
        int first = 0;
        int last = 0;
        if (dash < 0) {
            if (!ParseInt(part, min, max, &first))
                return false;
            last = first;
        } else if (!ParseInt(part.left(dash), min, max, &first) || !ParseInt(part.mid(dash + 1), min, max, &last) ||
                   last < first) {
            return false;
        }
        for (int s = first; s <= last; ++s) {
            // Overlaps count as duplicates: "1-3,2" is refused at the second 2.
            if (std::find(out.begin(), out.end(), s) != out.end())
                return false;
            out.push_back(s);
        }
    }
    if (out.empty())
        return false;
    *numbers = out;
    return true;
}

// Splits "HOST:PORT". `host` is set only on success, but `port` is written as soon as it parses,
// so ignore it when this returns false.
bool ParseListen(const std::string& text, int lowestPort, std::string* host, int* port)
{
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    std::string h = text.substr(0, colon);
    if (!ParseInt(QString::fromStdString(text.substr(colon + 1)), lowestPort, 65535, port))
        return false;
    // For "[::1]:8080" the brackets go and "::1" remains. Unbracketed "::1:8080" also leaves
    // "::1", but its end cannot be told from a port, so the colon test refuses it.
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']')
        h = h.substr(1, h.size() - 2);
    else if (h.find(':') != std::string::npos)
        return false;  // an IPv6 address goes in brackets
    // Catches "[]:8080". An empty result is reserved for "*", so an empty host must not pass as
    // one.
    if (h.empty())
        return false;
    *host = h == "*" ? std::string() : h;
    return true;
}

}  // namespace tavkon::tools
