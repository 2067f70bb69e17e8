/*
 * Runs the server and a separate client as child processes and turns what they print into values a
 * test can check. OpcuaProcess starts the server, gathers its stderr and counts it as up once it
 * logs that it is serving. RunClient hands a JSON plan to a script on node and parses each line of
 * its stdout into one step. The helpers at the end build such plans, pick values out of the steps
 * and repeat an attempt until it holds. A server must have been started before a client runs
 * against it, because its url is built from the port that Start sets.
 */
#include "opcua_runs.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavkon::opcuatest {

const QString kOpcua = TAVKON_OPCUA_PATH;

int FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port asked for is 0 and the kernel picks a free one, which getsockname then
    // reads back. If either call fails the result is 0.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

OpcuaProcess::~OpcuaProcess()
{
    // Done here and not left to the members: state_ is destroyed before process_, so the folder
    // would otherwise be removed under a running server.
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

bool OpcuaProcess::Start(const QStringList& arguments)
{
    QStringList all = arguments;
    if (!arguments.contains("--listen")) {
        port_ = FreePort();
        all = QStringList{"--listen", QString("127.0.0.1:%1").arg(port_)} + all;
    } else {
        // The port is what follows the last colon, so "*:4840" gives 4840. A value must follow
        // --listen in the list.
        const QString listen = arguments.at(arguments.indexOf("--listen") + 1);
        port_ = listen.mid(listen.lastIndexOf(':') + 1).toInt();
    }
    if (!arguments.contains("--state-dir") && !arguments.contains("--certificate"))
        all += QStringList{"--state-dir", state_.path()};
    process_.start(kOpcua, all);
    if (!process_.waitForStarted(10000))
        return false;
    QElapsedTimer timer;
    timer.start();
    // Waits in slices of 200 ms, so an early exit is noticed long before the 30 seconds are over.
    // The whole text so far is searched, as the message may arrive in pieces.
    while (timer.elapsed() < 30000 && process_.state() != QProcess::NotRunning) {
        process_.waitForReadyRead(200);
        err_ += process_.readAllStandardError();
        if (err_.contains("serving OPC UA on"))
            return true;
    }
    return false;
}

QString OpcuaProcess::Err()
{
    // What it wrote reaches the buffer only in a wait.
    if (process_.state() != QProcess::NotRunning)
        process_.waitForReadyRead(300);
    err_ += process_.readAllStandardError();
    return QString::fromUtf8(err_);
}

int OpcuaProcess::Stop()
{
    process_.terminate();
    const bool ended = process_.waitForFinished(20000);
    err_ += process_.readAllStandardError();
    // A crash and a process still running after 20 seconds both give -1; the latter is left to the
    // destructor.
    return ended && process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

QJsonObject ClientRun::Step(const QString& name, int n) const
{
    // n goes down only on a step with the right name, as && stops before it otherwise: in read,
    // write, read, Step("read", 1) is the third.
    for (const QJsonObject& s : steps)
        if (s.value("step").toString() == name && n-- == 0)
            return s;
    return QJsonObject();
}

ClientRun RunClient(const OpcuaProcess& server, QJsonObject plan, int limitMs)
{
    if (!plan.contains("url"))
        plan.insert("url", server.url());
    QProcess node;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NODE_PATH", TAVKON_OPCUA_CLIENT_MODULES);
    // The client's own messages go to its stderr, which the test keeps.
    env.insert("NODEOPCUADEBUG", "");
    node.setProcessEnvironment(env);
    node.start(TAVKON_NODE_PATH,
               {TAVKON_OPCUA_CLIENT_JS, QString::fromUtf8(QJsonDocument(plan).toJson(QJsonDocument::Compact))});
    ClientRun run;
    if (!node.waitForStarted(10000))
        return run;
    // What the client had printed by then is dropped: steps stays empty and status -1.
    if (!node.waitForFinished(limitMs)) {
        node.kill();
        node.waitForFinished(5000);
        run.err = "the client did not end in time";
        return run;
    }
    run.status = node.exitStatus() == QProcess::NormalExit ? node.exitCode() : -1;
    run.err = node.readAllStandardError();
    for (const QByteArray& line : node.readAllStandardOutput().split('\n')) {
        // Anything that is not a JSON object is skipped, including the empty piece after the last
        // newline.
        const QJsonDocument d = QJsonDocument::fromJson(line);
        if (d.isObject())
            run.steps.push_back(d.object());
    }
    return run;
}

bool WaitUntilPolled(const OpcuaProcess& server, int limitMs)
{
    return Eventually(
        [&] {
            // A failed run has no steps, and at() beyond the end of an array gives an undefined
            // value, so it reads as "not yet" instead of crashing.
            const ClientRun run = RunClient(server, Plan({Read({"tavkon:line/state", "tavkon:1/register/20"})}));
            const QJsonArray v = Values(run.Step("read"));
            return v.at(0).toObject().value("value").toString() == "open" &&
                v.at(1).toObject().value("status").toString() == "Good";
        },
        limitMs);
}

QJsonObject Read(const QStringList& nodes)
{
    return QJsonObject{{"read", QJsonArray::fromStringList(nodes)}};
}

QJsonObject Write(const QJsonArray& writes)
{
    return QJsonObject{{"write", writes}};
}

QJsonObject WriteOne(const QString& node, int value, const QString& type)
{
    return Write(QJsonArray{QJsonObject{{"node", node}, {"value", value}, {"type", type}}});
}

QJsonObject Plan(const QJsonArray& steps)
{
    return QJsonObject{{"steps", steps}};
}

QDateTime Time(const QJsonValue& v)
{
    return QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
}

QJsonArray Values(const QJsonObject& readStep)
{
    return readStep.value("values").toArray();
}

bool Eventually(const std::function<bool()>& attempt, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    // The limit is checked only after a failed attempt, so there is at least one, and a slow
    // attempt can overrun it.
    for (;;) {
        if (attempt())
            return true;
        if (timer.elapsed() > limitMs)
            return false;
        QThread::msleep(100);
    }
}

}  // namespace tavkon::opcuatest
