// tavkon-opcua run as a user runs it, and the independent client
// (ua_client.js on node) to talk to it: shared by the server's tests.
#ifndef TAVKON_TESTS_TOOLS_OPCUA_OPCUA_RUNS_H
#define TAVKON_TESTS_TOOLS_OPCUA_OPCUA_RUNS_H

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <vector>

namespace tavkon::opcuatest {

extern const QString kOpcua;

// A port on loopback that nothing listens on now.
int FreePort();

// A tavkon-opcua process on a free loopback port (or the --listen given),
// with its own state folder.
class OpcuaProcess {
public:
    ~OpcuaProcess();
    // Starts it with `arguments` (a line among them) and waits until it serves.
    bool Start(const QStringList& arguments);
    QString url() const { return QString("opc.tcp://127.0.0.1:%1").arg(port_); }
    int port() const { return port_; }
    QString stateDir() const { return state_.path(); }
    // Its stderr so far.
    QString Err();
    // SIGTERM; its exit status (-1 when it did not end).
    int Stop();

private:
    QProcess process_;
    QTemporaryDir state_;
    int port_ = 0;
    QByteArray err_;
};

// What the client printed: one object per step.
struct ClientRun {
    int status = -1;
    std::vector<QJsonObject> steps;
    QByteArray err;
    // The `n`th step named `name` (0: the first); an empty object when none.
    QJsonObject Step(const QString& name, int n = 0) const;
};

// Runs the client with `plan` ("url" filled in from `server` when absent).
ClientRun RunClient(const OpcuaProcess& server, QJsonObject plan, int limitMs = 90000);

// Waits until the server's line is open and station 1's register 20 has
// been read (so that a write can go out); false after `limitMs`.
bool WaitUntilPolled(const OpcuaProcess& server, int limitMs = 20000);

// Shorthands for plans.
QJsonObject Read(const QStringList& nodes);
QJsonObject Write(const QJsonArray& writes);
QJsonObject WriteOne(const QString& node, int value, const QString& type = "UInt16");
QJsonObject Plan(const QJsonArray& steps);

// A read step's values, by position.
QJsonArray Values(const QJsonObject& readStep);
// A time the client printed (ISO 8601 with milliseconds).
QDateTime Time(const QJsonValue& v);

// Calls `attempt` until it returns true, for at most `limitMs`.
bool Eventually(const std::function<bool()>& attempt, int limitMs = 20000);

}  // namespace tavkon::opcuatest

#endif
