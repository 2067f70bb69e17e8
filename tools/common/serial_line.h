// Opening a serial device with its line settings, shared by both tools.
#ifndef TAVKON_TOOLS_COMMON_SERIAL_LINE_H
#define TAVKON_TOOLS_COMMON_SERIAL_LINE_H

#include <QSerialPort>
#include <QString>

#include <memory>
#include <string>

namespace tavkon::tools {

struct SerialSettings {
    QString device;
    qint32 baud = 9600;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
};

// Each returns false for a text it does not accept; a baud rate must be one
// of the standard rates from 50 to 4000000.
bool ParseBaud(const QString& text, qint32* baud);
bool ParseParity(const QString& text, QSerialPort::Parity* parity);
bool ParseDataBits(const QString& text, QSerialPort::DataBits* bits);
bool ParseStopBits(const QString& text, QSerialPort::StopBits* bits);

// Opens the device for reading and writing with the settings applied. On
// failure returns null and puts the reason in `error`. The port object owns
// the descriptor; callers do their I/O on `handle()` without an event loop.
std::unique_ptr<QSerialPort> OpenSerial(const SerialSettings& settings, QString* error);

// Why the port's last call failed, in the system's words: QSerialPort's
// error string, or where that says nothing ("Unknown error", or empty), the
// errno text or the kind of error it recorded.
std::string SerialErrorText(const QSerialPort& port, int savedErrno = 0);
std::string SerialErrorText(QSerialPort::SerialPortError error, const QString& text, int savedErrno);

// Makes a descriptor non-blocking; false on failure.
bool SetNonBlocking(int fd);

}  // namespace tavkon::tools

#endif
