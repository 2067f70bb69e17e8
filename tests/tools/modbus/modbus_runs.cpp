/*
 * Runs the server program as a child process and talks to it over loopback, through libmodbus or
 * through bare sockets for what libmodbus would not send or show. ServerProcess lets the system
 * choose the port and learns it from the line the server prints on standard error, so Start has to
 * succeed before a Client or RawConnect can use the port. Start, Counts and Stop share one buffer
 * of that output, and a line once searched is gone from it. Waits have time limits, so a server
 * that hangs fails a test instead of blocking it.
 */
#include "modbus_runs.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>

#include <modbus/modbus.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavkon::modbustest {

const QString kModbus = TAVKON_MODBUS_PATH;

// Reached with the process still running when a failed ASSERT leaves the test before Stop. It is
// killed outright, so that no server outlives its test.
ServerProcess::~ServerProcess()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

// Lines are taken off the buffer until one contains the text, and those passed over are lost to
// later calls. An unfinished line stays until its newline arrives. A null string means the limit
// passed or the process ended.
QString ServerProcess::ReadLineContaining(const QString& text, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        err_ += process_.readAllStandardError();
        for (int at = err_.indexOf('\n'); at >= 0; at = err_.indexOf('\n')) {
            const QString line = QString::fromUtf8(err_.left(at));
            err_.remove(0, at + 1);
            if (line.contains(text))
                return line;
        }
        // Checked only after the buffer has been searched, so a line printed just before the
        // process ended is still found.
        if (timer.elapsed() > limitMs || process_.state() == QProcess::NotRunning)
            return QString();
        // Short waits keep the limit honest and let QProcess collect output without an event loop.
        process_.waitForReadyRead(200);
    }
}

// A wrapper is a command with its own arguments, to which the server's path and arguments are
// appended. Port 0 lets tests run side by side without agreeing on ports.
bool ServerProcess::Start(const QStringList& arguments, const QStringList& wrapper)
{
    const QStringList all = QStringList{"--listen", "127.0.0.1:0"} + arguments;
    if (wrapper.isEmpty())
        process_.start(kModbus, all);
    else
        process_.start(wrapper.front(), wrapper.mid(1) + QStringList{kModbus} + all);
    if (!process_.waitForStarted(10000))
        return false;
    // With no such line in time the text is empty, nothing matches, and the port becomes 0, which
    // is reported as a failure.
    const QRegularExpressionMatch m =
        QRegularExpression("serving Modbus TCP on 127\\.0\\.0\\.1:(\\d+)").match(ReadLineContaining("serving", 20000));
    port_ = m.hasMatch() ? m.captured(1).toInt() : 0;
    return port_ > 0;
}

// Call this only after Start has succeeded: SIGUSR1 ends a process that has not yet installed a
// handler for it. The signal goes to the process that was started, so a wrapper has to replace
// itself with the server.
QString ServerProcess::Counts()
{
    ::kill(static_cast<pid_t>(process_.processId()), SIGUSR1);
    return ReadLineContaining("requests ", 10000);
}

// Asks for an orderly end and gives the exit code, or -1 if the process did not end in time or was
// ended by a signal. The output handed back lacks the lines earlier calls have taken.
int ServerProcess::Stop(QByteArray* err)
{
    process_.terminate();
    const bool ended = process_.waitForFinished(20000);
    err_ += process_.readAllStandardError();
    if (err)
        *err = err_;
    return ended && process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

// Takes the number directly before the label: "12 requests" with the label "requests" gives 12. A
// missing label gives -1, which a test can tell from a count of 0.
long CountOf(const QString& countsLine, const QString& label)
{
    const QRegularExpressionMatch m =
        QRegularExpression("(\\d+) " + QRegularExpression::escape(label)).match(countsLine);
    return m.hasMatch() ? m.captured(1).toLong() : -1;
}

Client::Client(int port, int unit)
{
    ctx_ = modbus_new_tcp("127.0.0.1", port);
    if (!ctx_)
        return;
    modbus_set_slave(ctx_, unit);
    // Generous: a loaded two-core machine runs these beside other tests.
    modbus_set_response_timeout(ctx_, 10, 0);
    connected_ = modbus_connect(ctx_) == 0;
}

void Client::SetTimeoutMs(int ms)
{
    // libmodbus wants seconds and microseconds apart, the latter below a million: 1500 ms becomes
    // 1 and 500000. It refuses a time-out of zero.
    modbus_set_response_timeout(ctx_, static_cast<uint32_t>(ms / 1000), static_cast<uint32_t>(ms % 1000) * 1000);
}

Client::~Client()
{
    if (ctx_) {
        modbus_close(ctx_);
        modbus_free(ctx_);
    }
}

// Turns libmodbus's result into 0 for success, the exception code, or -1 for failures such as a
// time-out. Exception 0x0B arrives as MODBUS_ENOBASE + 11 and is returned as 11. It reads errno,
// so nothing may come between the libmodbus call and this one.
int Client::Outcome(int rc) const
{
    if (rc >= 0)
        return 0;
    return errno > MODBUS_ENOBASE && errno < MODBUS_ENOBASE + 0x20 ? errno - MODBUS_ENOBASE : -1;
}

// The caller's vector is replaced only on success. libmodbus itself refuses more than 125
// registers without sending anything, so a test of the server's own limit has to use Raw.
int Client::ReadHolding(int first, int count, std::vector<uint16_t>* values)
{
    std::vector<uint16_t> got(static_cast<size_t>(count > 0 ? count : 1));
    const int rc = Outcome(modbus_read_registers(ctx_, first, count, got.data()));
    if (rc == 0 && values)
        *values = got;
    return rc;
}

int Client::ReadInput(int first, int count, std::vector<uint16_t>* values)
{
    std::vector<uint16_t> got(static_cast<size_t>(count > 0 ? count : 1));
    const int rc = Outcome(modbus_read_input_registers(ctx_, first, count, got.data()));
    if (rc == 0 && values)
        *values = got;
    return rc;
}

int Client::WriteRegister(int reg, int value)
{
    return Outcome(modbus_write_register(ctx_, reg, static_cast<uint16_t>(value)));
}

int Client::WriteRegisters(int first, const std::vector<uint16_t>& values)
{
    return Outcome(modbus_write_registers(ctx_, first, static_cast<int>(values.size()), values.data()));
}

int Client::ReadCoils(int first, int count)
{
    // libmodbus stores one bit per byte, so count may be at most 64 here.
    uint8_t bits[64];
    return Outcome(modbus_read_bits(ctx_, first, count, bits));
}

int Client::ReadDiscreteInputs(int first, int count)
{
    uint8_t bits[64];
    return Outcome(modbus_read_input_bits(ctx_, first, count, bits));
}

int Client::WriteCoil(int coil, bool on)
{
    return Outcome(modbus_write_bit(ctx_, coil, on ? 1 : 0));
}

// The bytes start with the unit, and libmodbus puts the header before them; the reply comes back
// with its header. An exception reply counts as a reply and gives true, so the caller has to look
// at the function byte.
bool Client::Raw(const std::vector<uint8_t>& unitAndPdu, std::vector<uint8_t>* reply)
{
    reply->clear();
    if (modbus_send_raw_request(ctx_, unitAndPdu.data(), static_cast<int>(unitAndPdu.size())) < 0)
        return false;
    uint8_t rsp[MODBUS_TCP_MAX_ADU_LENGTH];
    const int length = modbus_receive_confirmation(ctx_, rsp);
    if (length <= 0)
        return false;
    reply->assign(rsp, rsp + length);
    return true;
}

// The caller owns the descriptor and closes it; on failure nothing is left open.
int RawConnect(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool ClosedByServer(int fd, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // Worked out anew on each pass, so data that keeps arriving cannot stretch the limit.
        const qint64 left = limitMs - timer.elapsed();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
            return false;
        char bytes[4096];
        const ssize_t n = recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
        // End of stream and errors such as a reset both mean closed. Data is read and dropped,
        // because a close shows only after what was sent before it.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return true;
    }
}

// A complete read of holding registers from unit 1. The length 6 covers the unit, the function and
// two 16-bit numbers, so it does not depend on the arguments.
std::vector<uint8_t> ReadRequest(uint16_t transaction, int first, int count)
{
    return {static_cast<uint8_t>(transaction >> 8),
            static_cast<uint8_t>(transaction),
            0,
            0,
            0,
            6,
            1,
            0x03,
            static_cast<uint8_t>(first >> 8),
            static_cast<uint8_t>(first),
            static_cast<uint8_t>(count >> 8),
            static_cast<uint8_t>(count)};
}

std::vector<uint8_t> RawReply(int fd, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    std::vector<uint8_t> reply;
    // Seven bytes, the header with the unit, are needed before the reply's length is known. A read
    // of two registers states 7, so 6 + 7 = 13 bytes are wanted in all.
    size_t want = 7;
    while (reply.size() < want) {
        const qint64 left = limitMs - timer.elapsed();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
            return {};
        uint8_t bytes[MODBUS_TCP_MAX_ADU_LENGTH];
        // Asks for no more than is still wanted, which leaves the next reply in the socket for the
        // next call when several requests were sent at once.
        const ssize_t n = recv(fd, bytes, want - reply.size(), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return {};
        if (n > 0)
            reply.insert(reply.end(), bytes, bytes + n);
        if (reply.size() == 7)
            want = 6 + (size_t(reply[4]) << 8 | reply[5]);
    }
    return reply;
}

// Binding to port 0 makes the system pick a free port, which is then given back. The socket never
// listens, so a connection to the port is refused.
int ClosedPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    close(fd);
    return ntohs(a.sin_port);
}

// The attempt is made at least once and is not interrupted; the limit is looked at only between
// attempts, so one that blocks can overrun it.
bool Eventually(const std::function<bool()>& attempt, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!attempt()) {
        if (timer.elapsed() > limitMs)
            return false;
        QThread::msleep(50);
    }
    return true;
}

}  // namespace tavkon::modbustest
