#include "common/serial_line.h"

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

std::unique_ptr<QSerialPort> OpenSerial(const SerialSettings& settings, QString* error)
{
    auto port = std::make_unique<QSerialPort>();
    port->setPortName(settings.device);
    if (!port->open(QIODevice::ReadWrite)) {
        // QSerialPort reports a lock held by another program as a permission
        // error; where the device itself is open to us, say what it means.
        const bool busy = port->error() == QSerialPort::PermissionError &&
                          access(settings.device.toLocal8Bit().constData(), R_OK | W_OK) == 0;
        *error = QString("cannot open %1: %2").arg(settings.device,
                                                   busy ? QString("in use by another program (%1)").arg(port->errorString())
                                                        : port->errorString());
        return nullptr;
    }
    if (!port->setBaudRate(settings.baud) || !port->setParity(settings.parity) ||
        !port->setDataBits(settings.dataBits) || !port->setStopBits(settings.stopBits) ||
        !port->setFlowControl(QSerialPort::NoFlowControl)) {
        *error = QString("cannot set up %1: %2").arg(settings.device, port->errorString());
        return nullptr;
    }
    if (!SetNonBlocking(static_cast<int>(port->handle()))) {
        *error = QString("cannot set up %1").arg(settings.device);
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
