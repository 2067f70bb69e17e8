// The serial line's settings by name, its errors in words, and opening it.
#include "common/serial_line.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tavkon::tools {

// Accepts only a decimal rate from the table, with blanks around it allowed, so " 9600 " passes
// while "9601" and "0x2580" do not. `baud` is written only on success, so a refused text leaves
// the earlier setting in place.
bool ParseBaud(const QString& text, qint32* baud)
{
    // The rates a Linux serial driver can be set to.
    static constexpr int kRates[] = {50,      75,      110,     134,     150,     200,    300,     600,
                                     1200,    1800,    2400,    4800,    9600,    19200,  38400,   57600,
                                     115200,  230400,  460800,  500000,  576000,  921600, 1000000, 1152000,
                                     1500000, 2000000, 2500000, 3000000, 3500000, 4000000};
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok)
        return false;
    for (int rate : kRates) {
        if (rate == value) {
            *baud = value;
            return true;
        }
    }
    return false;
}

namespace {

template <typename T>
struct Named {
    const char* text;
    T value;
};

// The table's length N is deduced from the array, so a row can be added without changing a count.
// The comparison is exact, and `value` stays untouched when no row matches.
template <typename T, size_t N>
bool Lookup(const Named<T> (&table)[N], const QString& text, T* value)
{
    for (const Named<T>& row : table) {
        if (text == QLatin1String(row.text)) {
            *value = row.value;
            return true;
        }
    }
    return false;
}

// Names here must be lower case, since ParseParity lowers the user's text before the lookup:
// "Even" and "E" both find EvenParity.
constexpr Named<QSerialPort::Parity> kParities[] = {
    {"none", QSerialPort::NoParity},   {"n", QSerialPort::NoParity},    {"even", QSerialPort::EvenParity},
    {"e", QSerialPort::EvenParity},    {"odd", QSerialPort::OddParity}, {"o", QSerialPort::OddParity},
    {"mark", QSerialPort::MarkParity}, {"m", QSerialPort::MarkParity},  {"space", QSerialPort::SpaceParity},
    {"s", QSerialPort::SpaceParity},
};
constexpr Named<QSerialPort::DataBits> kDataBits[] = {
    {"5", QSerialPort::Data5}, {"6", QSerialPort::Data6}, {"7", QSerialPort::Data7}, {"8", QSerialPort::Data8}};
constexpr Named<QSerialPort::StopBits> kStopBits[] = {
    {"1", QSerialPort::OneStop}, {"1.5", QSerialPort::OneAndHalfStop}, {"2", QSerialPort::TwoStop}};

}  // namespace

bool ParseParity(const QString& text, QSerialPort::Parity* parity)
{
    return Lookup(kParities, text.toLower(), parity);
}

bool ParseDataBits(const QString& text, QSerialPort::DataBits* bits)
{
    return Lookup(kDataBits, text, bits);
}

bool ParseStopBits(const QString& text, QSerialPort::StopBits* bits)
{
    return Lookup(kStopBits, text, bits);
}

// Tries the most specific source first: Qt's own text, then the saved errno, then the error kind.
// With "Unknown error" and EACCES saved it gives the system's text for EACCES; with 0 saved, a
// ResourceError gives "the device disappeared from the system".
std::string SerialErrorText(QSerialPort::SerialPortError error, const QString& text, int savedErrno)
{
    if (!text.isEmpty() && text != QLatin1String("Unknown error"))
        return text.toStdString();
    if (savedErrno != 0)
        return std::strerror(savedErrno);
    switch (error) {
    case QSerialPort::DeviceNotFoundError: return "no such device";
    case QSerialPort::PermissionError: return "permission denied, or the device is locked by another program";
    case QSerialPort::OpenError: return "the device is already open";
    case QSerialPort::ResourceError: return "the device disappeared from the system";
    case QSerialPort::UnsupportedOperationError: return "the device does not support this setting";
    case QSerialPort::NotOpenError: return "the device is not open";
    default: return "the system gave no reason (serial port error " + std::to_string(static_cast<int>(error)) + ")";
    }
}

std::string SerialErrorText(const QSerialPort& port, int savedErrno)
{
    return SerialErrorText(port.error(), port.errorString(), savedErrno);
}

// On each failure path the local unique_ptr destroys the port, which closes the device if it was
// open, so the caller gets either a fully set up port or null with `error` filled.
std::unique_ptr<QSerialPort> OpenSerial(const SerialSettings& settings, QString* error)
{
    auto port = std::make_unique<QSerialPort>();
    port->setPortName(settings.device);
    // A successful call need not reset errno, so without this a value left by earlier work could
    // be reported as the reason the open failed.
    errno = 0;
    if (!port->open(QIODevice::ReadWrite)) {
        // Saved at once, because the access() check and the string building below may overwrite
        // errno.
        const int why = errno;
        // QSerialPort reports a lock held by another program as a permission
        // error; where the device itself is open to us, say what it means.
        const bool busy = port->error() == QSerialPort::PermissionError &&
            access(settings.device.toLocal8Bit().constData(), R_OK | W_OK) == 0;
        const QString reason = QString::fromStdString(SerialErrorText(*port, why));
        *error = QString("cannot open %1: %2")
                     .arg(settings.device, busy ? QString("in use by another program (%1)").arg(reason) : reason);
        return nullptr;
    }
    errno = 0;
    // The chain stops at the first setting refused, so errno and the port's error still describe
    // that one and not a later call.
    if (!port->setBaudRate(settings.baud) || !port->setParity(settings.parity) ||
        !port->setDataBits(settings.dataBits) || !port->setStopBits(settings.stopBits) ||
        !port->setFlowControl(QSerialPort::NoFlowControl)) {
        const int why = errno;
        *error =
            QString("cannot set up %1: %2").arg(settings.device, QString::fromStdString(SerialErrorText(*port, why)));
        return nullptr;
    }
    // Callers read and write the descriptor directly, and in this mode a call that cannot proceed
    // returns at once instead of blocking.
    if (!SetNonBlocking(static_cast<int>(port->handle()))) {
        *error = QString("cannot set up %1: %2").arg(settings.device, std::strerror(errno));
        return nullptr;
    }
    return port;
}

bool SetNonBlocking(int fd)
{
    // F_SETFL replaces the status flags as a whole, so the current ones are read first and kept
    // alongside O_NONBLOCK.
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace tavkon::tools
