// tavkon-poll against a controller that misbehaves, over a pseudo-terminal
// and over TCP: late replies, stale bytes at open, a flood, a line that
// falls silent or goes away, and failures spread over several requests.
#include "scripted_peer.h"
#include "tool_runs.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace {

using namespace tavkon::tooltest;

class Misbehaving : public ::testing::TestWithParam<Line> {
protected:
    // Starts the peer; its options for tavkon-poll come first in `Poll`.
    void StartPeer(const Script& script)
    {
        peer = std::make_unique<ScriptedPeer>(GetParam(), script);
        std::string why;
        ASSERT_TRUE(peer->Start(&why)) << why;
    }
    PollRun Poll(const QStringList& options) { return RunPoll(peer->Target() + options); }

    std::unique_ptr<ScriptedPeer> peer;
};

// SIGTERM to a tavkon-poll run that has accepted nothing: it must end at
// once, with status 1 and the summary line. Returns its standard output.
QByteArray TerminateNothingAccepted(QProcess& poll)
{
    QElapsedTimer sinceSignal;
    sinceSignal.start();
    poll.terminate();
    if (!poll.waitForFinished(10000)) {
        ADD_FAILURE() << "tavkon-poll did not end after SIGTERM";
        return {};
    }
    // The bound is 100 ms; a loaded machine gets room, a stall would not fit.
    EXPECT_LT(sinceSignal.elapsed(), 1500);
    EXPECT_EQ(poll.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(poll.exitCode(), 1);
    const QByteArray out = poll.readAllStandardOutput();
    EXPECT_TRUE(out.contains("exchanges 0, accepted 0")) << out.toStdString();
    return out;
}

// Every value a record shows must be the model's: a reply booked to the
// wrong request would put register 2's value (102) into register 0.
void ExpectOnlyModelValues(const JsonRun& run)
{
    for (const QJsonObject& record : run.records) {
        const QJsonObject registers = record["registers"].toObject();
        for (auto it = registers.begin(); it != registers.end(); ++it) {
            if (it.value().isNull())
                continue;
            ASSERT_TRUE(kPolledStartImage.count(it.key())) << it.key().toStdString();
            EXPECT_EQ(it.value().toInt(), kPolledStartImage.at(it.key()))
                << "register " << it.key().toStdString() << " in cycle " << record["cycle"].toInt();
        }
    }
}

TEST_P(Misbehaving, AReplyAfterTheTimeOutIsNeverBookedToTheNextRequest)
{
    // Every other request is answered 60 ms after the time-out, while the
    // next one would be waiting; with no retries each late one is given up.
    Script script;
    script.lateEvery = 2;
    script.lateMs = 210;
    StartPeer(script);
    const PollRun run = Poll({"--count", "6", "--interval", "0", "--timeout", "150", "--retries", "0", "-f", "json"});
    const JsonRun parsed = ParseJson(run.out);
    ASSERT_EQ(parsed.cycles, 6) << run.err.toStdString();
    ExpectOnlyModelValues(parsed);
    EXPECT_EQ(parsed.lastRegisters, kPolledStartImage);  // each block was read at least once
    EXPECT_GE(parsed.summary["late"].toInt(), 1);
    EXPECT_EQ(parsed.summary["given_up"].toInt(), 9);  // requests 1, 3, ... 17 of 18
    EXPECT_EQ(parsed.summary["accepted"].toInt(), 9);
}

TEST_P(Misbehaving, BytesWaitingAtOpenAreDroppedBeforeTheFirstFrame)
{
    Script script;
    script.preamble = "A666C\rA\r";  // what an earlier host's late replies leave behind
    StartPeer(script);
    const PollRun run = Poll({"--write", "20=99", "--count", "1", "-f", "json"});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains("not acknowledged")) << run.err.toStdString();
    const JsonRun parsed = ParseJson(run.out);
    EXPECT_EQ(parsed.summary["writes_acknowledged"].toInt(), 1);
    EXPECT_EQ(parsed.summary["retried"].toInt(), 0);
    EXPECT_EQ(parsed.summary["late"].toInt(), 1);
    EXPECT_EQ(parsed.lastRegisters.at("20"), 99);
}

TEST_P(Misbehaving, AFloodingPeerCannotHoldOffSigterm)
{
    Script script;
    script.flood = true;
    StartPeer(script);
    QProcess poll;
    poll.start(kPoll, peer->Target() + QStringList{"--timeout", "200", "--interval", "100"});
    ASSERT_TRUE(poll.waitForStarted(5000));
    QThread::msleep(1000);
    const QByteArray out = TerminateNothingAccepted(poll);
    // Nothing was sent into the noise, and the summary says why.
    EXPECT_TRUE(QRegularExpression("late [1-9][0-9]*, busy [1-9]").match(QString::fromUtf8(out)).hasMatch())
        << out.toStdString();
}

TEST_P(Misbehaving, SigtermEndsAWaitForAReplyAtOnce)
{
    // A long time-out: the reply is awaited in reads that block, slice
    // after slice; the signal must end the one under way.
    Script script;
    script.silentAfter = 0;
    StartPeer(script);
    QProcess poll;
    poll.start(kPoll, peer->Target() + QStringList{"--timeout", "20000", "--count", "1"});
    ASSERT_TRUE(poll.waitForStarted(5000));
    QElapsedTimer waited;
    waited.start();
    while (peer->requests() < 1 && waited.elapsed() < 10000)
        QThread::msleep(20);
    ASSERT_GE(peer->requests(), 1);
    QThread::msleep(300);  // well into the wait
    TerminateNothingAccepted(poll);
}

TEST_P(Misbehaving, ALineThatFallsSilentShowsStaleValuesAndExits1)
{
    Script script;
    script.silentAfter = 3;  // one good cycle
    StartPeer(script);
    const PollRun run =
        Poll({"--count", "3", "--interval", "0", "--timeout", "100", "--retries", "0", "-f", "json"});
    EXPECT_EQ(run.status, 1) << run.err.toStdString();
    const JsonRun parsed = ParseJson(run.out);
    ASSERT_EQ(parsed.records.size(), 3);
    EXPECT_EQ(parsed.records[0]["status"].toString(), "ok");
    EXPECT_TRUE(parsed.records[0]["stale"].toObject().isEmpty());
    for (int i = 1; i < 3; ++i) {
        const QJsonObject& record = parsed.records[i];
        EXPECT_EQ(record["status"].toString(), "failed");
        EXPECT_EQ(record["given_up"].toInt(), 3);
        const QJsonObject stale = record["stale"].toObject();
        EXPECT_EQ(stale.size(), 22);  // every register shown, each marked
        for (auto it = stale.begin(); it != stale.end(); ++it)
            EXPECT_GT(it.value().toDouble(), 0.0) << it.key().toStdString();
    }
    EXPECT_EQ(parsed.lastRegisters, kPolledStartImage);  // the last good values, marked stale
}

TEST_P(Misbehaving, InTextEachGiveUpIsALineOnStderr)
{
    Script script;
    script.silentAfter = 3;
    StartPeer(script);
    const PollRun run = Poll({"--count", "2", "--interval", "0", "--timeout", "100", "--retries", "0"});
    EXPECT_EQ(run.status, 1);
    for (const char* block : {"t", "v", "x"}) {
        const QString line = QString("tavkon-poll: station 1: read \"%1\" given up: no reply (result 41)\n").arg(block);
        EXPECT_EQ(run.err.count(line.toUtf8()), 1) << run.err.toStdString();
    }
    EXPECT_TRUE(run.out.contains("cycle 2  station 1  failed")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("  0=100(stale ")) << run.out.toStdString();
}

TEST_P(Misbehaving, RetriesAreCountedPerRequest)
{
    // Each request fails once, then succeeds: with one retry each, nothing
    // is given up, however many requests failed before.
    Script script;
    script.dropEvery = 2;
    StartPeer(script);
    const PollRun run = Poll({"--count", "4", "--interval", "0", "--timeout", "100", "--retries", "1", "-f", "json"});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    const JsonRun parsed = ParseJson(run.out);
    EXPECT_EQ(parsed.summary["given_up"].toInt(), 0);
    EXPECT_EQ(parsed.summary["retried"].toInt(), 12);
    EXPECT_EQ(parsed.summary["accepted"].toInt(), 12);
    EXPECT_EQ(parsed.lastRegisters, kPolledStartImage);
}

TEST_P(Misbehaving, ALostLineIsReopenedAndTheRunGoesOn)
{
    Script script;
    script.closeAfter = 3;
    StartPeer(script);
    // No --count: reconnecting is the default.
    QProcess poll;
    poll.start(kPoll, peer->Target() + QStringList{"--interval", "100", "--timeout", "200", "-f", "json"});
    ASSERT_TRUE(poll.waitForStarted(5000));
    QByteArray err;
    QElapsedTimer waited;
    waited.start();
    while (!err.contains("reopened") && waited.elapsed() < 15000) {
        poll.waitForReadyRead(200);
        err += poll.readAllStandardError();
    }
    QThread::msleep(500);  // a few good cycles on the new line
    poll.terminate();
    ASSERT_TRUE(poll.waitForFinished(10000));
    err += poll.readAllStandardError();
    EXPECT_EQ(poll.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(err.contains("tavkon-poll: lost the line to ")) << err.toStdString();
    EXPECT_TRUE(err.contains("tavkon-poll: reopened the line to ")) << err.toStdString();
    const JsonRun parsed = ParseJson(poll.readAllStandardOutput());
    EXPECT_EQ(parsed.summary["lost"].toInt(), 1);
    EXPECT_EQ(parsed.summary["reopened"].toInt(), 1);
    EXPECT_EQ(parsed.lastStatus, "ok");
    EXPECT_EQ(parsed.lastRegisters, kPolledStartImage);
    bool sawLost = false;
    for (const QJsonObject& record : parsed.records)
        sawLost = sawLost || record["status"].toString() == "lost";
    EXPECT_TRUE(sawLost);
    EXPECT_EQ(peer->lines(), 2);
}

TEST(SimulatorFaults, TheReportedTrialBooksNoLateReplyToTheNextRequest)
{
    // Replies 20 ms past the time-out: once a late "t" reply was taken as
    // the "v" reply, and register 0 showed 102.
    const PollRun run = RunPoll({"--simulate", "--delay", "40%", "--delay-ms", "320", "--timeout", "300", "--seed", "5",
                                 "--count", "8", "--interval", "0", "-f", "json"});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    const JsonRun parsed = ParseJson(run.out);
    ASSERT_EQ(parsed.cycles, 8);
    ExpectOnlyModelValues(parsed);
    EXPECT_GE(parsed.summary["late"].toInt(), 1);
    EXPECT_GE(parsed.summary["retried"].toInt(), 1);
}

INSTANTIATE_TEST_SUITE_P(PtyAndTcp, Misbehaving, ::testing::Values(Line::Pty, Line::Tcp),
                         [](const ::testing::TestParamInfo<Line>& info) {
                             return info.param == Line::Pty ? "Pty" : "Tcp";
                         });

}  // namespace
