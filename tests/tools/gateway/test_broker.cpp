// Starting and stopping mosquitto for the gateway's tests.
#include "test_broker.h"

#include <QFile>
#include <QTextStream>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

namespace tavkon::testing {

namespace {

// Runs a real mosquitto process for a test. Start turns the options into files in the temporary
// folder (passwords, access list, certificates) and into configuration text kept in config_.
// Launch puts the listener line for port_ in front of that text, starts the process and polls with
// CanConnect until the port answers. Since options_, config_ and port_ outlive the process,
// Restart is just Stop and Launch, and so needs an earlier Start.
bool CanConnect(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes the connection as soon as a socket listens there, so this tells that
    // the port is open without a word of MQTT.
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

bool WriteFile(const QString& path, const QString& text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // The temporary stream flushes into the file when it is destroyed at the end of this
    // statement, while the file is still open.
    QTextStream(&file) << text;
    return true;
}

}  // namespace

// Binds to port 0, which lets the kernel choose a free port, and reads the choice back with
// getsockname. The port is given up again before returning, so it is free just for the moment.
// Returns 0 when no port could be had.
int FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

bool RunTool(const QString& program, const QStringList& arguments, std::string* error)
{
    QProcess process;
    // openssl writes its complaints to stderr; merged, they are in what readAll returns for the
    // error text.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // The exit code means something only after a normal exit, so it is looked at last. A program
    // that could not be started has no output, and the error then holds just its command line.
    if (!process.waitForStarted(10000) || !process.waitForFinished(60000) ||
        process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = (program + " " + arguments.join(' ') + ": ").toStdString() + process.readAll().toStdString();
        return false;
    }
    return true;
}

// Stopping here gives the broker its SIGTERM first; left to the QProcess destructor it would be
// killed outright. The temporary folder goes only afterwards, with the members.
TestBroker::~TestBroker()
{
    Stop();
}

QString TestBroker::url() const
{
    // With TLS the host must be a name in the server certificate and the one the listener is bound
    // to; Launch uses localhost for both reasons.
    return options_.tls ? QString("mqtts://localhost:%1").arg(port_) : QString("mqtt://127.0.0.1:%1").arg(port_);
}

QString TestBroker::caFile() const
{
    // Start writes this file only with tls set, the client's certificate and key only with
    // clientCertificates as well. The paths are returned either way.
    return dir_.filePath("ca.crt");
}

QString TestBroker::clientCertFile() const
{
    return dir_.filePath("client.crt");
}

QString TestBroker::clientKeyFile() const
{
    return dir_.filePath("client.key");
}

bool TestBroker::Start(const BrokerOptions& options, std::string* error, int port)
{
    options_ = options;
    if (!dir_.isValid()) {
        *error = "no temporary folder";
        return false;
    }
    // Retained messages and sessions live in memory alone, so a Restart begins with an empty
    // broker.
    QString config = "persistence false\n";
    // Run by root, mosquitto would become another user who cannot read this folder.
    if (geteuid() == 0)
        config += "user root\n";
    config += "log_dest stderr\n";
    config += "log_type error\nlog_type warning\n";
    // Room for a test's flood: messages queued for a slow client beyond this limit are dropped by
    // the broker.
    config += "max_queued_messages 100000\n";
    config += "set_tcp_nodelay true\n";  // as a broker for low latency is set up
    if (!options.user.empty()) {
        const QString passwords = dir_.filePath("passwords");
        // -b takes the password from the command line instead of asking for it, and -c creates the
        // file anew, so it holds this one user.
        if (!RunTool(
                "mosquitto_passwd",
                {"-b", "-c", passwords, QString::fromStdString(options.user), QString::fromStdString(options.password)},
                error))
            return false;
        config += "allow_anonymous false\n";
        config += "password_file " + passwords + "\n";
    } else {
        // Said outright, so that logins do not hang on the broker's default.
        config += "allow_anonymous true\n";
    }
    if (!options.acl.empty()) {
        const QString acl = dir_.filePath("acl");
        if (!WriteFile(acl, QString::fromStdString(options.acl))) {
            *error = "cannot write the access list";
            return false;
        }
        config += "acl_file " + acl + "\n";
    }
    if (options.tls) {
        const QString ca = dir_.filePath("ca"), server = dir_.filePath("server");
        const QString ext = dir_.filePath("server.ext");
        if (!WriteFile(ext, "subjectAltName=DNS:localhost,IP:127.0.0.1\n"))
            return false;
        // The order matters: the authority signs itself, the server makes a key and a request,
        // then the authority signs that request with the names from server.ext. The first failure
        // skips the rest. -nodes leaves the keys without a passphrase, which mosquitto would
        // otherwise ask for.
        if (!RunTool("openssl",
                     {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                      "/CN=Tavkon test authority", "-keyout", ca + ".key", "-out", ca + ".crt"},
                     error) ||
            !RunTool("openssl",
                     {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout", server + ".key",
                      "-out", server + ".csr"},
                     error) ||
            !RunTool("openssl",
                     {"x509", "-req", "-in", server + ".csr", "-CA", ca + ".crt", "-CAkey", ca + ".key",
                      "-CAcreateserial", "-days", "2", "-extfile", ext, "-out", server + ".crt"},
                     error))
            return false;
        // These settings belong to the listener named before them, so they must follow the
        // listener line that Launch writes first.
        config += "cafile " + ca + ".crt\ncertfile " + server + ".crt\nkeyfile " + server + ".key\n";
        if (options.clientCertificates) {
            // One client certificate from the same authority, for every client of the test.
            const QString client = dir_.filePath("client");
            if (!RunTool("openssl",
                         {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=tavkon-test-client", "-keyout",
                          client + ".key", "-out", client + ".csr"},
                         error) ||
                !RunTool("openssl",
                         {"x509", "-req", "-in", client + ".csr", "-CA", ca + ".crt", "-CAkey", ca + ".key",
                          "-CAcreateserial", "-days", "2", "-out", client + ".crt"},
                         error))
                return false;
            config += "require_certificate true\n";
        }
    }
    // Kept without the listener line, because the port can differ from one attempt to the next.
    config_ = config;
    if (port != 0) {
        port_ = port;
        return Launch(error);
    }
    // Another test may take the free port before the broker does: then another one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        port_ = FreePort();
        if (Launch(error))
            return true;
    }
    return false;
}

bool TestBroker::Launch(std::string* error)
{
    const QString listener = QString("listener %1 %2\n").arg(port_).arg(options_.tls ? "localhost" : "127.0.0.1");
    if (!WriteFile(dir_.filePath("mosquitto.conf"), listener + config_)) {
        *error = "cannot write the broker's configuration";
        return false;
    }
    // Replacing the process of a failed attempt destroys it, and QProcess kills a program that
    // still runs.
    process_ = std::make_unique<QProcess>();
    // The broker logs to stderr, which thus shows up in the test's own output.
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->start("mosquitto", {"-c", dir_.filePath("mosquitto.conf")});
    if (!process_->waitForStarted(10000)) {
        *error = "cannot start mosquitto: " + process_->errorString().toStdString();
        return false;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        if (CanConnect(port_))
            return true;
        if (process_->state() == QProcess::NotRunning) {
            *error = "mosquitto stopped at once: " + process_->readAllStandardOutput().toStdString();
            return false;
        }
        QThread::msleep(20);
    }
    *error = "mosquitto does not listen on port " + std::to_string(port_);
    return false;
}

void TestBroker::Stop()
{
    if (!process_)
        return;
    // A paused broker does not act on SIGTERM while it is frozen; after 10 seconds SIGKILL ends it
    // all the same.
    process_->terminate();
    if (!process_->waitForFinished(10000)) {
        process_->kill();
        process_->waitForFinished(5000);
    }
    // Without a process, a second Stop, Pause and Resume do nothing.
    process_.reset();
}

void TestBroker::Pause()
{
    if (process_)
        kill(static_cast<pid_t>(process_->processId()), SIGSTOP);
}

void TestBroker::Resume()
{
    if (process_)
        kill(static_cast<pid_t>(process_->processId()), SIGCONT);
}

// Stop waits for the old process to end, so that its port can be bound again. There is one
// attempt, on the same port, since clients already hold the URL.
bool TestBroker::Restart(std::string* error)
{
    Stop();
    return Launch(error);
}

}  // namespace tavkon::testing
