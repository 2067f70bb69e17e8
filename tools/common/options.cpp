#include "common/options.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace tavkon::tools {

void FailUsage(const QString& message)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(message));
    std::exit(kExitUsage);
}

void ParseOrFail(QCommandLineParser& parser, const QStringList& arguments, const QString& helpEpilog)
{
    const QCommandLineOption help(QStringList{"h", "help"}, "Show this help and exit.");
    parser.addOption(help);
    if (!parser.parse(arguments))
        FailUsage(parser.errorText() + " (see --help)");
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        std::fputs(qPrintable(helpEpilog), stdout);
        std::exit(0);
    }
    if (!parser.positionalArguments().isEmpty())
        FailUsage(QString("unexpected argument '%1' (see --help)").arg(parser.positionalArguments().first()));
}

bool ParseInt(const QString& text, int min, int max, int* value)
{
    bool ok = false;
    const QString t = text.trimmed();
    const qlonglong v = t.startsWith("0x", Qt::CaseInsensitive) ? t.mid(2).toLongLong(&ok, 16) : t.toLongLong(&ok, 10);
    if (!ok || v < min || v > max)
        return false;
    *value = static_cast<int>(v);
    return true;
}

void ReadIntOption(const QCommandLineParser& parser, const char* name, int min, int max, int* value)
{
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
        {"baud", "Baud rate (default 9600).", "RATE"},
        {"parity", "none, even, odd, mark or space (default none).", "PARITY"},
        {"data-bits", "5, 6, 7 or 8 (default 8).", "BITS"},
        {"stop-bits", "1, 1.5 or 2 (default 1).", "BITS"},
    });
}

void ReadSerialOptions(const QCommandLineParser& parser, SerialSettings* settings)
{
    settings->device = parser.value("port");
    if (parser.isSet("baud") && !ParseBaud(parser.value("baud"), &settings->baud))
        FailUsage(QString("--baud wants a positive rate, not '%1'").arg(parser.value("baud")));
    if (parser.isSet("parity") && !ParseParity(parser.value("parity"), &settings->parity))
        FailUsage(QString("--parity wants none, even, odd, mark or space, not '%1'").arg(parser.value("parity")));
    if (parser.isSet("data-bits") && !ParseDataBits(parser.value("data-bits"), &settings->dataBits))
        FailUsage(QString("--data-bits wants 5, 6, 7 or 8, not '%1'").arg(parser.value("data-bits")));
    if (parser.isSet("stop-bits") && !ParseStopBits(parser.value("stop-bits"), &settings->stopBits))
        FailUsage(QString("--stop-bits wants 1, 1.5 or 2, not '%1'").arg(parser.value("stop-bits")));
}

}  // namespace tavkon::tools
