#include "common/serial_line.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tavkon::tools {

bool ParseBaud(const QString& text, qint32* baud)
{
    // The rates a Linux serial driver can be set to.
    static constexpr int kRates[] = {50,     75,     110,    134,    150,     200,     300,     600,
                                     1200,   1800,   2400,   4800,   9600,    19200,   38400,   57600,
                                     115200, 230400, 460800, 500000, 576000,  921600,  1000000, 1152000,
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

bool ParseParity(const QString& text, QSerialPort::Parity* parity)
{
    const QString t = text.toLower();
    if (t == "none" || t == "n")
        *parity = QSerialPort::NoParity;
    else if (t == "even" || t == "e")
        *parity = QSerialPort::EvenParity;
    else if (t == "odd" || t == "o")
        *parity = QSerialPort::OddParity;
    else if (t == "mark" || t == "m")
        *parity = QSerialPort::MarkParity;
    else if (t == "space" || t == "s")
        *parity = QSerialPort::SpaceParity;
    else
        return false;
    return true;
}

bool ParseDataBits(const QString& text, QSerialPort::DataBits* bits)
{
    if (text == "5")
        *bits = QSerialPort::Data5;
    else if (text == "6")
        *bits = QSerialPort::Data6;
    else if (text == "7")
        *bits = QSerialPort::Data7;
    else if (text == "8")
        *bits = QSerialPort::Data8;
    else
        return false;
    return true;
}

bool ParseStopBits(const QString& text, QSerialPort::StopBits* bits)
{
    if (text == "1")
        *bits = QSerialPort::OneStop;
    else if (text == "1.5")
        *bits = QSerialPort::OneAndHalfStop;
    else if (text == "2")
        *bits = QSerialPort::TwoStop;
    else
        return false;
    return true;
}

std::string SerialErrorText(QSerialPort::SerialPortError error, const QString& text, int savedErrno)
{
    if (!text.isEmpty() && text != QLatin1String("Unknown error"))
        return text.toStdString();
    if (savedErrno != 0)
        return std::strerror(savedErrno);
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return "no such device";
    case QSerialPort::PermissionError:
        return "permission denied, or the device is locked by another program";
    case QSerialPort::OpenError:
        return "the device is already open";
    case QSerialPort::ResourceError:
        return "the device disappeared from the system";
    case QSerialPort::UnsupportedOperationError:
        return "the device does not support this setting";
    case QSerialPort::NotOpenError:
        return "the device is not open";
    default:
        return "the system gave no reason (serial port error " + std::to_string(static_cast<int>(error)) + ")";
    }
}

std::string SerialErrorText(const QSerialPort& port, int savedErrno)
{
    return SerialErrorText(port.error(), port.errorString(), savedErrno);
}

std::unique_ptr<QSerialPort> OpenSerial(const SerialSettings& settings, QString* error)
{
    auto port = std::make_unique<QSerialPort>();
    port->setPortName(settings.device);
    errno = 0;
    if (!port->open(QIODevice::ReadWrite)) {
        const int why = errno;
        // QSerialPort reports a lock held by another program as a permission
        // error; where the device itself is open to us, say what it means.
        const bool busy = port->error() == QSerialPort::PermissionError &&
                          access(settings.device.toLocal8Bit().constData(), R_OK | W_OK) == 0;
        const QString reason = QString::fromStdString(SerialErrorText(*port, why));
        *error = QString("cannot open %1: %2").arg(settings.device,
                                                   busy ? QString("in use by another program (%1)").arg(reason) : reason);
        return nullptr;
    }
    errno = 0;
    if (!port->setBaudRate(settings.baud) || !port->setParity(settings.parity) ||
        !port->setDataBits(settings.dataBits) || !port->setStopBits(settings.stopBits) ||
        !port->setFlowControl(QSerialPort::NoFlowControl)) {
        const int why = errno;
        *error = QString("cannot set up %1: %2").arg(settings.device, QString::fromStdString(SerialErrorText(*port, why)));
        return nullptr;
    }
    if (!SetNonBlocking(static_cast<int>(port->handle()))) {
        *error = QString("cannot set up %1: %2").arg(settings.device, std::strerror(errno));
        return nullptr;
    }
    return port;
}

bool SetNonBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace tavkon::tools
