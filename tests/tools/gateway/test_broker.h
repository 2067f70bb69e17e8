// A real mosquitto broker for the gateway's tests: configured in a temporary
// folder, listening on a free loopback port, stopped by the test.
#ifndef TAVKON_TESTS_TOOLS_GATEWAY_TEST_BROKER_H
#define TAVKON_TESTS_TOOLS_GATEWAY_TEST_BROKER_H

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <string>

namespace tavkon::testing {

struct BrokerOptions {
    std::string user;  // set: a password file with this user and password, no anonymous login
    std::string password;
    bool tls = false;                 // a certificate authority and a server certificate made with openssl
    bool clientCertificates = false;  // with tls: clients must show a certificate of that authority
    std::string acl;                  // set: the access list, its rules for clients without a login first
};

class TestBroker {
public:
    ~TestBroker();

    // Starts mosquitto on `port`, or on a free one for 0; false with the
    // reason in `error`.
    bool Start(const BrokerOptions& options, std::string* error, int port = 0);
    // Stops it (SIGTERM, then SIGKILL).
    void Stop();
    // Starts it again on the same port, with the same configuration.
    bool Restart(std::string* error);
    // Freezes it (SIGSTOP) and lets it go on (SIGCONT): connections stay open, nothing moves.
    void Pause();
    void Resume();

    int port() const { return port_; }
    // mqtt://127.0.0.1:PORT or mqtts://localhost:PORT
    QString url() const;
    QString caFile() const;
    QString clientCertFile() const;
    QString clientKeyFile() const;
    QString dir() const { return dir_.path(); }

private:
    bool Launch(std::string* error);

    QTemporaryDir dir_;
    BrokerOptions options_;
    QString config_;  // all but the listener line
    int port_ = 0;
    std::unique_ptr<QProcess> process_;
};

// A loopback port nobody listens on right now.
int FreePort();
// Runs a program to its end; false when it failed, with its output in `error`.
bool RunTool(const QString& program, const QStringList& arguments, std::string* error);

}  // namespace tavkon::testing

#endif
