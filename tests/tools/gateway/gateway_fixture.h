// The gateway's tests' fixture: tavkon-sim on a TCP port, a real mosquitto
// broker on a free loopback port, a watching MQTT client, and the gateway
// as a process between them.
#ifndef TAVKON_TESTS_TOOLS_GATEWAY_GATEWAY_FIXTURE_H
#define TAVKON_TESTS_TOOLS_GATEWAY_GATEWAY_FIXTURE_H

#include "test_broker.h"
#include "test_watcher.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tavkon::testing {

inline const QString kSim = TAVKON_SIM_PATH;
inline const QString kGateway = TAVKON_GATEWAY_PATH;
inline const std::string kPrefix = "test/line";

// Generous: a loaded two-core machine runs these next to the other tests.
// The gateways wait 2 s for a reply, so that a slow reply is not taken for
// a fault and makes no value go stale (the fault test sets its own).
constexpr auto kSettle = std::chrono::seconds(30);

// The simulator's start image where the cyclic reads see it: registers sent
// as two digits (0, 18, 19, 29) hold 100 + r, the others 1000 + r. 2, 10 and
// 11 move with --live and are left out.
inline std::map<int, int> StaticStartImage()
{
    std::map<int, int> image{{0, 100}};
    for (int r = 12; r <= 29; ++r)
        image[r] = (r == 18 || r == 19 || r == 29) ? 100 + r : 1000 + r;
    return image;
}

inline const std::vector<int> kPolledRegisters = [] {
    std::vector<int> regs{0, 2};
    for (int r = 10; r <= 29; ++r)
        regs.push_back(r);
    return regs;
}();

inline std::string RegisterTopic(int reg, int station = 1)
{
    return kPrefix + "/" + std::to_string(station) + "/register/" + std::to_string(reg);
}

inline QJsonObject Json(const std::string& payload)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(payload)).object();
}

// A tavkon-sim process serving TCP.
class SimProcess {
public:
    bool Start(const QStringList& extra, int port = 0)
    {
        process_ = std::make_unique<QProcess>();
        process_->setStandardErrorFile(dir_.filePath("sim.log"));
        process_->start(kSim, QStringList{"--tcp", QString::number(port), "--verbose"} + extra);
        if (!process_->waitForStarted(10000))
            return false;
        while (!process_->canReadLine())
            if (!process_->waitForReadyRead(20000))
                return false;
        const QString line = QString::fromUtf8(process_->readLine()).trimmed();
        port_ = line.mid(line.lastIndexOf(':') + 1).toInt();
        return port_ > 0;
    }
    void Kill()
    {
        if (!process_)
            return;
        process_->kill();
        process_->waitForFinished(10000);
        process_.reset();
    }
    // Requests and replies the simulator has seen, from its --verbose log.
    std::string Log() const
    {
        QFile file(dir_.filePath("sim.log"));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }
    ~SimProcess() { Kill(); }
    int port() const { return port_; }

private:
    QTemporaryDir dir_;
    std::unique_ptr<QProcess> process_;
    int port_ = 0;
};

inline int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class GatewayTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        StopGateway();
        if (HasFailure())
            std::fprintf(stderr, "tavkon-gateway said:\n%s\n", GatewayLog().c_str());
        sim_.Kill();
        broker_.Stop();
    }

    void StartBroker(const BrokerOptions& options = {})
    {
        std::string error;
        ASSERT_TRUE(broker_.Start(options, &error)) << error;
    }

    void StartSim(const QStringList& extra = {"--live"})
    {
        ASSERT_TRUE(sim_.Start(extra)) << "tavkon-sim did not start";
    }

    void Watch(const std::string& user = {}, const std::string& password = {})
    {
        ASSERT_TRUE(watcher_.Connect(broker_.port(), kPrefix + "/#", user, password,
                                     broker_.url().startsWith("mqtts") ? broker_.caFile().toStdString() : ""))
            << "the watcher cannot connect";
    }

    QStringList GatewayArguments(const QStringList& extra) const
    {
        return QStringList{"--tcp",      QString("127.0.0.1:%1").arg(sim_.port()),
                           "--broker",   broker_.url(),
                           "--prefix",   QString::fromStdString(kPrefix),
                           "--interval", "200",
                           "--timeout",  "2000",
                           "--refresh",  "0"} +
            extra;
    }

    void StartGateway(const QStringList& extra = {},
                      const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
    {
        gateway_ = std::make_unique<QProcess>();
        gateway_->setProcessEnvironment(environment);
        gateway_->setStandardErrorFile(logDir_.filePath("gateway.log"), QIODevice::Append);
        gateway_->start(kGateway, GatewayArguments(extra));
        ASSERT_TRUE(gateway_->waitForStarted(10000));
    }

    // Stops the gateway as systemd does; its stderr is kept.
    int StopGateway()
    {
        if (!gateway_)
            return -1;
        gateway_->terminate();
        if (!gateway_->waitForFinished(20000)) {
            ADD_FAILURE() << "tavkon-gateway did not stop on SIGTERM";
            gateway_->kill();
            gateway_->waitForFinished(5000);
        }
        const int status = gateway_->exitStatus() == QProcess::NormalExit ? gateway_->exitCode() : -1;
        gateway_.reset();
        return status;
    }

    bool WaitForLast(const std::string& topic, const std::string& payload, std::chrono::milliseconds timeout = kSettle)
    {
        return watcher_.WaitFor(
            [&](const std::vector<Received>& ms) {
                for (auto it = ms.rbegin(); it != ms.rend(); ++it)
                    if (it->topic == topic)
                        return it->payload == payload;
                return false;
            },
            timeout);
    }

    // The first result message for request `id`.
    QJsonObject WaitForResult(int reg, const std::string& id)
    {
        QJsonObject found;
        watcher_.WaitFor(
            [&](const std::vector<Received>& ms) {
                for (const Received& m : ms)
                    if (m.topic == RegisterTopic(reg) + "/result" &&
                        Json(m.payload)["id"].toString().toStdString() == id) {
                        found = Json(m.payload);
                        return true;
                    }
                return false;
            },
            kSettle);
        return found;
    }

    void Set(int reg, const std::string& payload, const std::string& correlation = {}, int station = 1)
    {
        ASSERT_TRUE(watcher_.Publish(RegisterTopic(reg, station) + "/set", payload, correlation));
    }

    static bool AllStaticValuesIn(const std::vector<Received>& ms)
    {
        for (const auto& [reg, value] : StaticStartImage())
            if (LastIn(ms, RegisterTopic(reg)) != std::to_string(value))
                return false;
        return true;
    }

    // A line of the gateway's /proc/PID/status in kB ("VmRSS", "VmHWM"), -1 when gone.
    long GatewayMemoryKb(const char* field) const
    {
        if (!gateway_)
            return -1;
        QFile status(QString("/proc/%1/status").arg(gateway_->processId()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith(QByteArray(field) + ":"))
                return line.mid(static_cast<int>(std::strlen(field)) + 1).trimmed().split(' ').front().toLong();
        return -1;
    }

    TestBroker broker_;
    SimProcess sim_;
    TestWatcher watcher_;
    // What every gateway of the test printed on stderr.
    std::string GatewayLog() const
    {
        QFile file(logDir_.filePath("gateway.log"));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

    QTemporaryDir logDir_;
    std::unique_ptr<QProcess> gateway_;
};

// A login file as the gateway wants it: the owner's alone.
inline QString LoginFile(const QTemporaryDir& dir, const std::string& text, int mode = 0600)
{
    const QString path = dir.filePath("login");
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(text.data(), static_cast<qint64>(text.size()));
    file.close();
    chmod(path.toLocal8Bit().constData(), static_cast<mode_t>(mode));
    return path;
}

}  // namespace tavkon::testing

#endif
