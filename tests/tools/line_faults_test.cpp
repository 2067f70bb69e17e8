// tavkon-poll against a controller that misbehaves, over a pseudo-terminal
// and over TCP: late replies, stale bytes at open, a flood, a line that
// falls silent or goes away, failures spread over several requests, garbled
// digits and check characters computed otherwise, bytes after a reply.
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
    const PollRun run = Poll({"--count", "3", "--interval", "0", "--timeout", "100", "--retries", "0", "-f", "json"});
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

// The host takes the values of a reply just like the last one booked for its
// block from that booking: after a give-up has marked them stale, the same
// reply must make them fresh again, in the book and in the next line.
TEST_P(Misbehaving, TheSameReplyAfterAGiveUpShowsItsValuesFreshAgain)
{
    Script script;
    script.dropEvery = 4;  // requests 1, 5, 9: "t" of cycle 1, "v" of cycle 2, "x" of cycle 3
    StartPeer(script);
    const PollRun run = Poll({"--count", "4", "--interval", "0", "--timeout", "100", "--retries", "0", "-f", "json"});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    const JsonRun parsed = ParseJson(run.out);
    ASSERT_EQ(parsed.records.size(), 4);
    const QJsonObject third = parsed.records[2];
    EXPECT_EQ(third["given_up"].toInt(), 1);
    const QJsonObject stale = third["stale"].toObject();
    EXPECT_EQ(stale.size(), 20) << "registers 10 to 29";
    EXPECT_TRUE(stale.contains("10") && stale.contains("29"));
    const QJsonObject fourth = parsed.records[3];
    EXPECT_EQ(fourth["status"].toString(), "ok");
    EXPECT_TRUE(fourth["stale"].toObject().isEmpty()) << run.out.toStdString();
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

TEST_P(Misbehaving, ALateReplyToARetriedRequestIsNeverBookedToTheNextOne)
{
    // "t" is answered 340 ms late, after its retry was accepted; the "v"
    // after it is answered 100 ms late, so the late "t" reply comes first.
    // Taken for v's reply it would put 102 into register 0.
    Script script;
    script.lateAt = {{1, 340}, {3, 100}};
    StartPeer(script);
    const PollRun run =
        Poll({"--count", "2", "--interval", "0", "--timeout", "200", "--guard", "100", "--retries", "1", "-f", "json"});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    const JsonRun parsed = ParseJson(run.out);
    ASSERT_EQ(parsed.cycles, 2) << run.err.toStdString();
    ExpectOnlyModelValues(parsed);
    EXPECT_EQ(parsed.lastRegisters, kPolledStartImage);
    EXPECT_EQ(parsed.summary["accepted"].toInt(), 6);
    EXPECT_EQ(parsed.summary["retried"].toInt(), 1);
    EXPECT_EQ(parsed.summary["late"].toInt(), 1);  // the "t" reply, dropped while the line settled
}

TEST_P(Misbehaving, AReplyWithAGarbledDigitIsRetriedNotShown)
{
    // Every other read reply has a data digit changed and its check
    // characters left as they were: each is retried, and the retry is good.
    Script script;
    script.flipDigitEvery = 2;
    StartPeer(script);
    const PollRun run =
        Poll({"--count", "3", "--interval", "0", "--timeout", "200", "--guard", "20", "--retries", "1", "-f", "json"});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    const JsonRun parsed = ParseJson(run.out);
    ASSERT_EQ(parsed.cycles, 3);
    ExpectOnlyModelValues(parsed);
    EXPECT_EQ(parsed.lastRegisters, kPolledStartImage);
    EXPECT_EQ(parsed.summary["bad_check"].toInt(), 9);
    EXPECT_EQ(parsed.summary["retried"].toInt(), 9);
    EXPECT_EQ(parsed.summary["accepted"].toInt(), 9);
    EXPECT_EQ(parsed.summary["given_up"].toInt(), 0);
    for (const QJsonObject& record : parsed.records)
        EXPECT_EQ(record["bad_check"].toInt(), 3);
}

TEST_P(Misbehaving, AFailedCheckIsCountedInEveryFormatAndTheTrace)
{
    // Only the first reply, "A666C" with its first digit made 0: data "06".
    Script script;
    script.flipDigitEvery = 1000;
    StartPeer(script);
    const QStringList once{"-1", "--timeout", "200", "--guard", "20", "--retries", "1"};

    const PollRun text = Poll(once + QStringList{"--trace"});
    EXPECT_EQ(text.status, 0) << text.err.toStdString();
    EXPECT_TRUE(text.out.contains("(exchanges 4, accepted 3, retried 1, given up 0, bad check 1, late 0)"))
        << text.out.toStdString();
    EXPECT_TRUE(text.out.contains("given up 0, bad check 1, loss 25.0%")) << text.out.toStdString();
    EXPECT_TRUE(text.err.contains("<-  41 30 36 36 43 0D  \"A066C.\"  result 0  (bad check: sent 6C, data sum 66)"))
        << text.err.toStdString();

    // A fresh peer for each run, so that its first reply is garbled again.
    StartPeer(script);
    const PollRun json = Poll(once + QStringList{"-f", "json"});
    const JsonRun parsed = ParseJson(json.out);
    ASSERT_EQ(parsed.cycles, 1);
    EXPECT_EQ(parsed.records[0]["bad_check"].toInt(), 1);
    EXPECT_EQ(parsed.summary["bad_check"].toInt(), 1);

    StartPeer(script);
    const PollRun csv = Poll(once + QStringList{"-f", "csv"});
    const QList<QByteArray> rows = csv.out.trimmed().split('\n');
    ASSERT_EQ(rows.size(), 2) << csv.out.toStdString();
    const int column = rows[0].split(',').indexOf("bad_check");
    ASSERT_GT(column, 0) << rows[0].toStdString();
    EXPECT_EQ(rows[1].split(',')[column], "1") << rows[1].toStdString();
    EXPECT_TRUE(csv.err.contains("bad check 1")) << csv.err.toStdString();
}

TEST_P(Misbehaving, ChecksComputedOtherwiseAreNamedOnceAndCanBeTakenAsTheyCome)
{
    Script script;
    script.checkOverStart = true;
    StartPeer(script);
    const PollRun checked =
        Poll({"--count", "2", "--interval", "0", "--timeout", "100", "--guard", "20", "--retries", "0", "-f", "json"});
    EXPECT_EQ(checked.status, 1);
    EXPECT_EQ(checked.err.count("every read reply failed its check characters (6)"), 1) << checked.err.toStdString();
    EXPECT_TRUE(checked.err.contains("--no-reply-check")) << checked.err.toStdString();
    const JsonRun failed = ParseJson(checked.out);
    EXPECT_EQ(failed.summary["accepted"].toInt(), 0);
    EXPECT_EQ(failed.summary["bad_check"].toInt(), 6);

    const PollRun taken = Poll({"-1", "--no-reply-check", "-f", "json"});
    EXPECT_EQ(taken.status, 0) << taken.err.toStdString();
    EXPECT_TRUE(taken.err.isEmpty()) << taken.err.toStdString();
    const JsonRun parsed = ParseJson(taken.out);
    EXPECT_EQ(parsed.lastRegisters, kPolledStartImage);
    EXPECT_EQ(parsed.summary["bad_check"].toInt(), 0);
}

TEST_P(Misbehaving, OnceReadsCutShortMarkEveryUnreadRegisterStale)
{
    // One good pass of the five once-reads; from then on the first read of
    // a pass is given up, and the driver drops the other four with it.
    Script script;
    script.silentAfter = 5;
    StartPeer(script);
    const PollRun run =
        Poll({"--read", "--count", "4", "--interval", "0", "--timeout", "100", "--retries", "0", "-f", "json"});
    EXPECT_EQ(run.status, 1);
    const JsonRun parsed = ParseJson(run.out);
    ASSERT_EQ(parsed.records.size(), 4) << run.err.toStdString();
    EXPECT_EQ(parsed.records[0]["status"].toString(), "ok");
    EXPECT_TRUE(parsed.records[0]["stale"].toObject().isEmpty());
    for (int i = 1; i < 4; ++i) {
        const QJsonObject& record = parsed.records[i];
        EXPECT_EQ(record["given_up"].toInt(), 1);
        const QJsonObject stale = record["stale"].toObject();
        EXPECT_EQ(stale.size(), 24) << "cycle " << i + 1;  // 0, 2, 4, 6 and 10 to 29, each marked
        for (auto it = stale.begin(); it != stale.end(); ++it)
            EXPECT_GT(it.value().toDouble(), 0.0) << it.key().toStdString();
    }
}

TEST_P(Misbehaving, CountEndsWhileTheLineStaysDown)
{
    Script script;
    script.closeAfter = 4;      // after the first reply of cycle 2: the line may go before a reply is read
    script.comeBackMs = 60000;  // not within this run
    StartPeer(script);
    const PollRun run =
        RunPoll(peer->Target() +
                    QStringList{"--count", "6", "--reconnect", "--interval", "100", "--timeout", "100", "-f", "json"},
                15000);
    EXPECT_EQ(run.status, 1);
    const JsonRun parsed = ParseJson(run.out);
    ASSERT_EQ(parsed.records.size(), 6) << run.err.toStdString();
    EXPECT_EQ(parsed.records[0]["status"].toString(), "ok");
    for (int i = 1; i < 6; ++i)
        EXPECT_EQ(parsed.records[i]["status"].toString(), "lost") << "cycle " << i + 1;
    EXPECT_EQ(parsed.records[5]["stale"].toObject().size(), 22);
    EXPECT_EQ(run.err.count("lost the line to "), 1) << run.err.toStdString();
    // Each failed attempt with the system's reason, not a bare "Unknown error".
    const char* reason = GetParam() == Line::Pty ? "No such file or directory" : "Connection refused";
    EXPECT_TRUE(run.err.contains(QByteArray(reason) + " (attempt 1; trying again in 1.0 s)")) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains("Unknown error")) << run.err.toStdString();
}

TEST_P(Misbehaving, BytesAfterAReplyAreCountedLateAndTraced)
{
    Script script;
    script.trailing = "ZZ";
    StartPeer(script);
    const PollRun run = Poll({"-1", "--trace", "--guard", "20", "-f", "json"});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    const JsonRun parsed = ParseJson(run.out);
    EXPECT_EQ(parsed.lastRegisters, kPolledStartImage);
    EXPECT_EQ(parsed.summary["late"].toInt(), 3);  // after each of the three replies
    EXPECT_EQ(parsed.records[0]["late"].toInt(), 3);
    EXPECT_EQ(run.err.count("..  5A 5A  \"ZZ\"  (2 byte(s) after the reply, counted late)"), 3)
        << run.err.toStdString();
}

// A controller that acknowledges writes 400 ms late, past the time-out and
// the guard: station 1's late "A" came while the next request waited, a
// write to station 2, which does not exist, and was booked as its
// acknowledgement. With retries, station 1's retry takes the first
// acknowledgement (the controller did get the write); station 2's write is
// never acknowledged, whatever comes late.
TEST_P(Misbehaving, ALateWriteAcknowledgementIsNeverBookedToAnotherStationsWrite)
{
    struct Case {
        int retries;
        int acknowledged;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 1}}) {
        Script script;
        script.writeLateMs = 400;
        StartPeer(script);
        const PollRun run = Poll({"-a", "1,2", "--retries", QString::number(c.retries), "--timeout", "200", "--guard",
                                  "100", "-w", "1:21=1111", "-w", "2:20=2222", "-1", "-f", "json", "--trace"});
        std::fprintf(stderr, "%s%s", run.out.constData(), run.err.constData());
        EXPECT_EQ(run.status, 1) << "retries " << c.retries << ": " << run.err.toStdString();
        const JsonRun parsed = ParseJson(run.out);
        ASSERT_EQ(parsed.records.size(), 2) << run.err.toStdString();
        EXPECT_EQ(parsed.summary["writes_acknowledged"].toInt(), c.acknowledged)
            << "retries " << c.retries << ": " << run.err.toStdString();
        EXPECT_EQ(parsed.records[1]["accepted"].toInt(), 0) << "station 2 does not exist";
    }
}

// A controller that answers in turn: the reply to the request after a late
// one goes out right behind it. Taken for that request's reply, the late
// "t" reply put register 2's value into register 0, shown as fresh, and the
// right reply came after it in the same read.
TEST_P(Misbehaving, AReadThatHoldsAnotherReplyNeverShowsItsValues)
{
    for (const int retries : {0, 2}) {
        Script script;
        script.lateEvery = 4;
        script.lateMs = 600;
        script.inOrder = true;
        StartPeer(script);
        const PollRun run =
            Poll({"--retries", QString::number(retries), "-r", "0,2", "--values", "--count", "10", "--interval", "0"});
        const QList<QByteArray> lines = run.out.trimmed().split('\n');
        ASSERT_EQ(lines.size(), 10) << run.out.toStdString() << run.err.toStdString();
        int whole = 0;
        for (const QByteArray& line : lines) {
            const QList<QByteArray> values = line.split(' ');
            ASSERT_EQ(values.size(), 2) << line.toStdString();
            EXPECT_TRUE(values[0] == "100" || values[0] == "--")
                << "retries " << retries << ": register 0 shown as " << values[0].toStdString();
            EXPECT_TRUE(values[1] == "102" || values[1] == "--")
                << "retries " << retries << ": register 2 shown as " << values[1].toStdString();
            whole += line == "100 102";
        }
        EXPECT_GE(whole, 4) << "retries " << retries << ":\n" << run.out.toStdString();
    }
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
