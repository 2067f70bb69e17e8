// tavkon-opcua on the engine's rules, against controllers that misbehave
// on a pseudo-terminal (scripted_peer.h) and a line that is not there: a
// value that goes stale and then bad, a write the controller never
// acknowledges, and writes while the line is down.
#include "../scripted_peer.h"
#include "opcua_runs.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace tavkon::opcuatest {
namespace {

using tooltest::Script;
using tooltest::ScriptedPeer;

// Each test runs one server, which must end with status 0. A scripted peer is a local of the test
// body, so it is already destroyed when TearDown stops the server: that status is asked of a
// server whose controller has gone.
class OpcuaEngineTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Stop gives -1 for a process that is not running, so without the flag a failed start
        // would be reported a second time here.
        if (started_) {
            EXPECT_EQ(server_.Stop(), 0) << server_.Err().toStdString();
        }
    }
    void StartOn(ScriptedPeer& peer, const QStringList& extra)
    {
        // The peer comes first because its Target() supplies the server's line arguments. The flag
        // is set last, once the server serves; a process that never got that far is killed by the
        // destructor of OpcuaProcess.
        std::string error;
        ASSERT_TRUE(peer.Start(&error)) << error;
        ASSERT_TRUE(server_.Start(peer.Target() + extra)) << server_.Err().toStdString();
        started_ = true;
    }

    OpcuaProcess server_;
    bool started_ = false;
};

// No --serve-stale is given, so the stale value shows as uncertain only while the station still
// counts as online, and turns bad once it is offline. The 9 seconds of subscription have to cover
// the good reads and both changes.
TEST_F(OpcuaEngineTest, AControllerThatFallsSilentShowsItsLastValueUncertainThenBadWithItsOldTime)
{
    Script script;
    script.silentAfter = 45;  // about three seconds of rounds of three reads, then nothing
    ScriptedPeer peer(tooltest::Line::Pty, script);
    StartOn(peer, {"--interval", "200", "--timeout", "150", "--retries", "0"});
    const QJsonObject subscribe{{"subscribe", QJsonArray{"tavkon:1/register/20", "tavkon:1/online"}}, {"ms", 9000}};
    const ClientRun run = RunClient(server_, Plan({subscribe}));
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    QStringList statuses;
    QString goodTime;
    QString uncertainTime;
    QStringList staleTimes;
    bool wentOffline = false;
    for (const QJsonValue& n : run.Step("subscribe").value("notifications").toArray()) {
        const QJsonObject o = n.toObject();
        if (o.value("node").toString() == "tavkon:1/online") {
            // False counts only after the register has shown a status, because a station that was
            // never read is reported offline too.
            wentOffline |= o.value("value").toBool() == false && !statuses.isEmpty();
            continue;
        }
        const QString status = o.value("status").toString();
        // Only changes are kept: Good, Good, UncertainLastUsableValue leaves two entries, so the
        // list can be compared with the exact sequence below.
        if (statuses.isEmpty() || statuses.back() != status)
            statuses << status;
        // Each Good notification overwrites this, leaving the time of the last one, while
        // uncertainTime keeps the first it meets.
        if (status == "Good")
            goodTime = o.value("sourceTimestamp").toString();
        if (status == "UncertainLastUsableValue" && uncertainTime.isEmpty())
            uncertainTime = o.value("sourceTimestamp").toString();
        // Nothing has been read at this point, so the entry must stay out of both staleTimes and
        // the check for 1020.
        if (status == "BadWaitingForInitialData")
            continue;
        if (status != "Good")
            staleTimes << o.value("sourceTimestamp").toString();
        EXPECT_EQ(o.value("value").toInt(), 1020) << status.toStdString();
    }
    // The subscription may begin before the first read.
    if (!statuses.isEmpty() && statuses.front() == "BadWaitingForInitialData")
        statuses.removeFirst();
    EXPECT_EQ(statuses, (QStringList{"Good", "UncertainLastUsableValue", "BadNoCommunication"}))
        << statuses.join(" ").toStdString();
    // Stale, then bad, keeps the time of the last read that was accepted
    // (a read that found the value as it was sent no notification).
    ASSERT_FALSE(staleTimes.isEmpty());
    // These are strings, but ISO 8601 times in one fixed format sort as text in order of time.
    EXPECT_GE(uncertainTime, goodTime);
    for (const QString& t : staleTimes)
        EXPECT_EQ(t.toStdString(), uncertainTime.toStdString());
    EXPECT_TRUE(wentOffline);
}

// Same silent controller, but now the age of the value decides and not the station being offline:
// uncertain up to eight seconds, bad after that.
TEST_F(OpcuaEngineTest, ServeStaleKeepsAStaleValueUncertainForItsSecondsThenBad)
{
    Script script;
    // At three reads a round this is about four rounds, so the value is read a few times before
    // the silence.
    script.silentAfter = 12;
    ScriptedPeer peer(tooltest::Line::Pty, script);
    StartOn(peer, {"--interval", "200", "--timeout", "150", "--retries", "0", "--serve-stale", "8"});
    QString status;
    ASSERT_TRUE(Eventually(
        [&] {
            // Every attempt is a new client with its own session. The status is kept outside the
            // lambda so that a failure can print the last one seen.
            const ClientRun run = RunClient(server_, Plan({Read({"tavkon:1/register/20", "tavkon:1/online"})}));
            const QJsonArray v = Values(run.Step("read"));
            status = v.at(0).toObject().value("status").toString();
            // Offline already, and still within its eight seconds.
            return status == "UncertainLastUsableValue" && v.at(1).toObject().value("value").toBool() == false;
        },
        15000))
        << status.toStdString();
    ASSERT_TRUE(Eventually(
        [&] {
            const ClientRun run = RunClient(server_, Plan({Read({"tavkon:1/register/20"})}));
            status = Values(run.Step("read")).at(0).toObject().value("status").toString();
            return status == "BadNoCommunication";
        },
        15000))
        << status.toStdString();
}

TEST_F(OpcuaEngineTest, AWriteTheControllerNeverAcknowledgesIsAnsweredBadTimeoutAfterItsRetries)
{
    Script script;
    script.ignoreWrites = true;
    ScriptedPeer peer(tooltest::Line::Pty, script);
    // One retry makes two tries, 2 x 300 = 600 ms in all; the lower bound of 550 ms asked of the
    // write further down leaves 50 ms of slack.
    StartOn(peer, {"--interval", "200", "--timeout", "300", "--retries", "1"});
    // The register must have been read before the write is sent, or the refusal could come from a
    // line that is not up yet.
    ASSERT_TRUE(Eventually([&] {
        const ClientRun run = RunClient(server_, Plan({Read({"tavkon:1/register/20"})}));
        return Values(run.Step("read")).at(0).toObject().value("status").toString() == "Good";
    }));
    // The order of steps matters: the first read shows that no failure stood there before, the
    // last one what the write left behind. Step("read", 0) and Step("read", 1) pick them apart, as
    // only steps of the same name are counted.
    const ClientRun run = RunClient(server_,
                                    Plan({Read({"tavkon:1/last-failed-write"}), WriteOne("tavkon:1/register/20", 77),
                                          Read({"tavkon:1/register/20", "tavkon:1/last-failed-write"})}));
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(Values(run.Step("read", 0)).at(0).toObject().value("value").toString(), "");
    const QJsonObject write = run.Step("write");
    EXPECT_EQ(write.value("results").toArray().at(0).toString(), "BadTimeout");
    // Two tries of 300 ms each went by before it was given up, not an answer at once.
    EXPECT_GE(write.value("ms").toInt(), 550);
    const QJsonArray after = Values(run.Step("read", 1));
    // The controller's value stands.
    EXPECT_EQ(after.at(0).toObject().value("value").toInt(), 1020);
    // Why, for any client to read, as the log has it.
    const QJsonObject failed = after.at(1).toObject();
    const QString why = failed.value("value").toString();
    const QString head = "the write of 77 to register 20 was not made: ";
    ASSERT_TRUE(why.startsWith(head)) << why.toStdString();
    // The reason is cut out of the node's text and then looked for in the log, so the two must
    // agree whatever the wording is.
    const QString reason = why.mid(head.size());
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_GE(Time(failed.value("sourceTimestamp")), Time(run.Step("read", 1).value("at")).addSecs(-3));
    EXPECT_TRUE(server_.Err().contains("register 20 at station 1 was not made: " + reason))
        << server_.Err().toStdString();
}

// No peer is started: the line points at a loopback port where nothing listens, and the server
// must come up and serve all the same.
TEST_F(OpcuaEngineTest, WithTheLineDownAWriteIsAnsweredBadNoCommunicationAtOnce)
{
    ASSERT_TRUE(server_.Start({"--tcp", QString("127.0.0.1:%1").arg(FreePort()), "--interval", "200"}))
        << server_.Err().toStdString();
    // Set by hand because StartOn, which needs a peer, is not used; without it TearDown would not
    // check the exit status.
    started_ = true;
    // The write goes first so that the read after it finds its reason in last-failed-write.
    const ClientRun run = RunClient(
        server_,
        Plan({WriteOne("tavkon:1/register/20", 5),
              Read({"tavkon:line/state", "tavkon:1/register/20", "tavkon:1/online", "tavkon:1/last-failed-write"})}));
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QJsonObject write = run.Step("write");
    EXPECT_EQ(write.value("results").toArray().at(0).toString(), "BadNoCommunication");
    EXPECT_LT(write.value("ms").toInt(), 1000);
    const QJsonArray v = Values(run.Step("read"));
    EXPECT_EQ(v.at(0).toObject().value("value").toString(), "failing");
    EXPECT_EQ(v.at(1).toObject().value("status").toString(), "BadWaitingForInitialData");
    EXPECT_EQ(v.at(2).toObject().value("value").toBool(), false);
    EXPECT_EQ(v.at(3).toObject().value("value").toString(),
              "the write of 5 to register 20 was not made: the line is down");
}

}  // namespace
}  // namespace tavkon::opcuatest
