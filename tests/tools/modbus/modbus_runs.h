// tavkon-modbus run as a user runs it, and a libmodbus client to talk to
// it: shared by the server's tests.
#ifndef TAVKON_TESTS_TOOLS_MODBUS_MODBUS_RUNS_H
#define TAVKON_TESTS_TOOLS_MODBUS_MODBUS_RUNS_H

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

typedef struct _modbus modbus_t;

namespace tavkon::modbustest {

extern const QString kModbus;

// A tavkon-modbus process listening on a free loopback port.
class ServerProcess {
public:
    ~ServerProcess();
    // Starts it with `arguments` (a line among them) and waits until it serves;
    // under `wrapper` (a program and its arguments, such as prlimit's) when given.
    bool Start(const QStringList& arguments, const QStringList& wrapper = {});
    int port() const { return port_; }
    qint64 pid() const { return process_.processId(); }
    // The counts line it prints on SIGUSR1.
    QString Counts();
    // SIGTERM; its exit status (-1 when it did not end) and its stderr.
    int Stop(QByteArray* err = nullptr);

private:
    QString ReadLineContaining(const QString& text, int limitMs);

    QProcess process_;
    int port_ = 0;
    QByteArray err_;
};

// A number from the counts line: the one before `label` ("requests", "exchanges", ...).
long CountOf(const QString& countsLine, const QString& label);

// A libmodbus client of one unit. Every call returns 0 when answered
// normally, the exception code of an exception response, or -1 when the
// connection failed or was closed.
class Client {
public:
    explicit Client(int port, int unit = 1);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return connected_; }
    // How long a request waits for its answer before it counts as failed (-1).
    void SetTimeoutMs(int ms);
    int ReadHolding(int first, int count, std::vector<uint16_t>* values = nullptr);
    int ReadInput(int first, int count, std::vector<uint16_t>* values = nullptr);
    int WriteRegister(int reg, int value);
    int WriteRegisters(int first, const std::vector<uint16_t>& values);
    int ReadCoils(int first, int count);
    int ReadDiscreteInputs(int first, int count);
    int WriteCoil(int coil, bool on);
    // Sends `unitAndPdu` (unit, function, data) as a request of transaction
    // 0 and puts the reply as libmodbus frames it, MBAP header first, in
    // `reply`; false when nothing came back.
    bool Raw(const std::vector<uint8_t>& unitAndPdu, std::vector<uint8_t>* reply);

private:
    int Outcome(int rc) const;

    modbus_t* ctx_ = nullptr;
    bool connected_ = false;
};

// A raw TCP connection to the server on loopback, for what no Modbus client
// sends (libmodbus clients wait with select(), which stops at descriptor
// 1023); -1 when it cannot be made.
int RawConnect(int port);
// True when the server closes `fd` within `limitMs`; what it sent before is
// read and dropped.
bool ClosedByServer(int fd, int limitMs);
// A read of holding registers as a client sends it: MBAP header, unit 1.
std::vector<uint8_t> ReadRequest(uint16_t transaction, int first, int count);
// One whole reply, as the MBAP header's length frames it, read from `fd`
// within `limitMs`; empty when none came.
std::vector<uint8_t> RawReply(int fd, int limitMs);

// A port on loopback where nothing listens.
int ClosedPort();

// Calls `attempt` until it returns true, for at most `limitMs`.
bool Eventually(const std::function<bool()>& attempt, int limitMs = 20000);

}  // namespace tavkon::modbustest

#endif
