// tavkon-opcua's security as a client meets it: the endpoints offered on
// loopback and off it, a signed and encrypted session with a client
// certificate the server trusts (and one it does not), users with
// passwords and roles, anonymous sessions, and the certificate it makes.
#include "opcua_runs.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace tavkon::opcuatest {
namespace {

// Lists each endpoint as "policy/mode", for example "None/None". Sorting makes the comparison
// independent of the server's order; duplicates are kept, so an endpoint offered twice would fail
// the test.
QStringList Offered(const ClientRun& run)
{
    QStringList offered;
    for (const QJsonValue& e : run.Step("endpoints").value("endpoints").toArray())
        offered << e.toObject().value("policy").toString() + "/" + e.toObject().value("mode").toString();
    offered.sort();
    return offered;
}

// Gathers the token types over all endpoints, each once, since several endpoints may repeat the
// same one.
QStringList Tokens(const ClientRun& run)
{
    QStringList tokens;
    for (const QJsonValue& e : run.Step("endpoints").value("endpoints").toArray())
        for (const QJsonValue& t : e.toObject().value("tokens").toArray())
            if (!tokens.contains(t.toString()))
                tokens << t.toString();
    tokens.sort();
    return tokens;
}

// A users file with alice (read-write) and bob (read-only), private to its owner.
QString UsersFile(const QTemporaryDir& dir)
{
    // Lets the server's own --hash-password mode make the hash, so the file always matches what
    // the server expects. The password goes in on stdin, and closing that channel tells the
    // process that no more will come.
    auto hash = [](const QByteArray& password) {
        QProcess p;
        p.start(kOpcua, {"--hash-password"});
        p.waitForStarted();
        p.write(password + "\n");
        p.closeWriteChannel();
        p.waitForFinished(30000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    };
    const QString path = dir.filePath("users");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    // One user a line: name, role, hash. The trimming above matters here, as a newline left on the
    // hash would break the line.
    f.write(("alice read-write " + hash("wonderland") + "\nbob read-only " + hash("builder") + "\n").toUtf8());
    f.close();
    chmod(path.toUtf8().constData(), 0600);
    return path;
}

// Asks for a signed and encrypted session. The client keeps its certificate in the pki folder, so
// plans given the same folder present the same certificate.
QJsonObject Secure(QJsonObject plan, const QString& pki)
{
    plan.insert("security", "SignAndEncrypt");
    plan.insert("pki", pki);
    return plan;
}

// The plan asks only for the endpoint list; there are no steps and no session is needed to answer
// it.
TEST(OpcuaSecurityTest, OnLoopbackNoneIsOfferedBesideSignAndSignAndEncrypt)
{
    OpcuaProcess server;
    ASSERT_TRUE(server.Start({"--simulate"})) << server.Err().toStdString();
    const ClientRun run = RunClient(server, QJsonObject{{"endpoints", true}});
    EXPECT_EQ(Offered(run), (QStringList{"Basic256Sha256/Sign", "Basic256Sha256/SignAndEncrypt", "None/None"}))
        << run.err.toStdString();
    // Anonymous only: no users file was given.
    EXPECT_EQ(Tokens(run), QStringList{"Anonymous"});
    EXPECT_EQ(server.Stop(), 0);
}

// The server listens on every address while the client still connects through 127.0.0.1. What is
// offered therefore follows from the address listened on, not from where the client comes from.
TEST(OpcuaSecurityTest, OffLoopbackNoneIsRefusedAndSoIsAnonymous)
{
    OpcuaProcess server;
    QTemporaryDir dir;
    const int port = FreePort();
    // With --auto-trust an unknown client certificate is no obstacle, so the refusals below come
    // from the missing encryption and the missing user. The port is chosen here because --listen
    // is given explicitly, and Start then reads it back from the argument.
    ASSERT_TRUE(
        server.Start({"--simulate", "--listen", QString("*:%1").arg(port), "--auto-trust", "--users", UsersFile(dir)}))
        << server.Err().toStdString();
    const ClientRun endpoints = RunClient(server, QJsonObject{{"endpoints", true}});
    EXPECT_EQ(Offered(endpoints), (QStringList{"Basic256Sha256/Sign", "Basic256Sha256/SignAndEncrypt"}))
        << endpoints.err.toStdString();
    EXPECT_EQ(Tokens(endpoints), QStringList{"UserName"});

    // A plan without Secure asks for no security, which is not offered here; the session must fail
    // and the read bring nothing.
    const ClientRun none = RunClient(server, Plan({Read({"tavkon:line/state"})}));
    EXPECT_FALSE(none.Step("session").value("ok").toBool()) << none.err.toStdString();
    EXPECT_TRUE(Values(none.Step("read")).isEmpty());

    QTemporaryDir pki;
    // Encrypted this time but with no user in the plan, so only the anonymous login is left to be
    // refused.
    const ClientRun anonymous = RunClient(server, Secure(Plan({Read({"tavkon:line/state"})}), pki.path()));
    EXPECT_FALSE(anonymous.Step("session").value("ok").toBool()) << anonymous.err.toStdString();

    QJsonObject plan = Secure(Plan({Read({"tavkon:line/state"})}), pki.path());
    plan.insert("user", QJsonObject{{"name", "alice"}, {"password", "wonderland"}});
    ClientRun alice;
    // Repeated because the server may be serving before its line is open. The run is kept outside
    // the lambda so that a failure can show the client's last messages.
    EXPECT_TRUE(Eventually([&] {
        alice = RunClient(server, plan);
        return Values(alice.Step("read")).at(0).toObject().value("value").toString() == "open";
    })) << alice.err.toStdString();
    EXPECT_EQ(server.Stop(), 0);
}

// Two servers run one after the other on the same trust folder, first empty and then holding the
// client's certificate. The pki folder is shared too, so the certificate refused the first time is
// the very one accepted the second.
TEST(OpcuaSecurityTest, SignAndEncryptNeedsAClientCertificateFromTheTrustFolder)
{
    QTemporaryDir trust;
    QTemporaryDir pki;
    {
        OpcuaProcess server;
        ASSERT_TRUE(server.Start({"--simulate", "--trust-dir", trust.path()})) << server.Err().toStdString();
        // The client makes its certificate on its first run; the server trusts none yet.
        const ClientRun refused = RunClient(server, Secure(Plan({Read({"tavkon:line/state"})}), pki.path()));
        EXPECT_FALSE(refused.Step("session").value("ok").toBool()) << refused.err.toStdString();
        EXPECT_TRUE(Values(refused.Step("read")).isEmpty());
        EXPECT_EQ(server.Stop(), 0);
    }
    const QString own = pki.filePath("own/certs/client_certificate.pem");
    // Even the refused run leaves the client's certificate in its pki folder; without it there
    // would be nothing to copy into the trust folder.
    ASSERT_TRUE(QFile::exists(own));
    ASSERT_TRUE(QFile::copy(own, trust.filePath("tests.pem")));
    OpcuaProcess server;
    ASSERT_TRUE(server.Start({"--simulate", "--trust-dir", trust.path()})) << server.Err().toStdString();
    // This wait uses an anonymous, unencrypted session, which a server on loopback accepts by
    // default. It has to come before the write, which needs a line that is open.
    ASSERT_TRUE(WaitUntilPolled(server)) << server.Err().toStdString();
    const ClientRun run =
        RunClient(server, Secure(Plan({Read({"tavkon:line/state"}), WriteOne("tavkon:1/register/20", 3)}), pki.path()));
    EXPECT_TRUE(run.Step("session").value("ok").toBool()) << run.err.toStdString();
    EXPECT_EQ(Values(run.Step("read")).at(0).toObject().value("value").toString(), "open");
    EXPECT_EQ(run.Step("write").value("results").toArray().at(0).toString(), "Good");
    EXPECT_EQ(server.Stop(), 0);
}

// One server sees every kind of login in turn. The order is part of the test, because the log
// numbers the refusals as they come.
TEST(OpcuaSecurityTest, AWrongPasswordIsRefusedAndCountedAReadOnlyUserCannotWrite)
{
    QTemporaryDir dir;
    QTemporaryDir pki;
    OpcuaProcess server;
    ASSERT_TRUE(server.Start({"--simulate", "--auto-trust", "--no-anonymous", "--users", UsersFile(dir)}))
        << server.Err().toStdString();
    // No anonymous session to ask with: the line's first pass is waited for by alice.
    ASSERT_TRUE(Eventually([&] {
        // These logins succeed and so add nothing to the count of refusals, however many attempts
        // it takes.
        QJsonObject plan = Secure(Plan({Read({"tavkon:1/register/20"})}), pki.path());
        plan.insert("user", QJsonObject{{"name", "alice"}, {"password", "wonderland"}});
        return Values(RunClient(server, plan).Step("read")).at(0).toObject().value("status").toString() == "Good";
    }));
    // Every call is a run of its own with a new login, but all share one pki folder and so one
    // certificate; only the user differs between them.
    auto as = [&](const QString& name, const QString& password, const QJsonArray& steps) {
        QJsonObject plan = Secure(Plan(steps), pki.path());
        plan.insert("user", QJsonObject{{"name", name}, {"password", password}});
        return RunClient(server, plan);
    };
    const ClientRun wrong = as("alice", "looking-glass", {Read({"tavkon:line/state"})});
    EXPECT_FALSE(wrong.Step("session").value("ok").toBool()) << wrong.err.toStdString();
    // The password is a valid one, but for another user: an unknown name must be refused and
    // counted like a wrong password.
    const ClientRun unknown = as("mallory", "wonderland", {Read({"tavkon:line/state"})});
    EXPECT_FALSE(unknown.Step("session").value("ok").toBool());

    // Register 20 is writable, so there the role decides; register 0 is read-only and refuses
    // before the role is asked.
    const ClientRun bob =
        as("bob", "builder",
           {Read({"tavkon:line/state"}), WriteOne("tavkon:1/register/20", 9), WriteOne("tavkon:1/register/0", 9)});
    EXPECT_EQ(Values(bob.Step("read")).at(0).toObject().value("value").toString(), "open") << bob.err.toStdString();
    EXPECT_EQ(bob.Step("write").value("results").toArray().at(0).toString(), "BadUserAccessDenied");
    // A read-only register is not writable for anyone, whatever the user may do.
    EXPECT_EQ(bob.Step("write", 1).value("results").toArray().at(0).toString(), "BadNotWritable");
    // The same two writes as bob's, so the role alone makes the difference at register 20 and
    // makes none at register 0.
    const ClientRun alice =
        as("alice", "wonderland", {WriteOne("tavkon:1/register/20", 9), WriteOne("tavkon:1/register/0", 9)});
    EXPECT_EQ(alice.Step("write").value("results").toArray().at(0).toString(), "Good") << alice.err.toStdString();
    EXPECT_EQ(alice.Step("write", 1).value("results").toArray().at(0).toString(), "BadNotWritable");

    // Anonymous refused on loopback too, with --no-anonymous.
    const ClientRun anonymous = RunClient(server, Plan({Read({"tavkon:line/state"})}));
    EXPECT_FALSE(anonymous.Step("session").value("ok").toBool());

    // Stopped first, so that the log is complete when it is read.
    EXPECT_EQ(server.Stop(), 0);
    const QString err = server.Err();
    EXPECT_TRUE(err.contains("refused a login as 'alice' (1 refused so far)")) << err.toStdString();
    EXPECT_TRUE(err.contains("refused a login as 'mallory' (2 refused so far)")) << err.toStdString();
    // The total stays at 2 although an anonymous session was refused as well: only logins with a
    // name and password are counted.
    EXPECT_TRUE(err.contains("2 login(s) refused")) << err.toStdString();
    // Neither the mistyped password nor the right ones may turn up in the log.
    for (const char* secret : {"looking-glass", "wonderland", "builder"})
        EXPECT_FALSE(err.contains(secret)) << secret;
}

// Starts the server twice on one state folder. The first start has to make the certificate, the
// second has to find and keep it.
TEST(OpcuaSecurityTest, TheCertificateIsMadeOnceIntoTheStateFolderWithAPrivateKey)
{
    QTemporaryDir state;
    QByteArray first;
    for (int start = 0; start < 2; ++start) {
        OpcuaProcess server;
        // The folder is named explicitly because each OpcuaProcess otherwise brings an empty one
        // of its own, and the second start would make a certificate again.
        ASSERT_TRUE(server.Start({"--simulate", "--state-dir", state.path(), "--application-uri", "urn:test:plant"}))
            << server.Err().toStdString();
        EXPECT_EQ(server.Stop(), 0);
        // One comparison covers both starts: the message must be there when start is 0 and must be
        // absent when it is 1.
        EXPECT_EQ(server.Err().contains("made a certificate for urn:test:plant"), start == 0)
            << server.Err().toStdString();
    }
    struct stat key {};
    ASSERT_EQ(stat(state.filePath("server-key.der").toUtf8().constData(), &key), 0);
    // The mask drops the file type bits; what is left must be read and write for the owner and
    // nothing for anyone else.
    EXPECT_EQ(key.st_mode & 0777, 0600u);
    // DER keeps a URI as plain ASCII bytes, so searching the raw file is enough and no certificate
    // parser is needed.
    QFile cert(state.filePath("server-cert.der"));
    ASSERT_TRUE(cert.open(QIODevice::ReadOnly));
    // The ApplicationUri stands in the certificate, as clients check.
    EXPECT_TRUE(cert.readAll().contains("urn:test:plant"));
}

}  // namespace
}  // namespace tavkon::opcuatest
