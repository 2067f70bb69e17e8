// tavkon-sim and tavkon-poll run as a user runs them: the simulator on a
// pseudo-terminal or a TCP port, the host polling it through the driver.
#include "tool_runs.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <map>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace tavkon::tooltest;


class OverALine : public ::testing::TestWithParam<Line> {
protected:
    // Starts a simulator on this test's kind of line, with `extra` options.
    void StartSim(const QStringList& extra = {})
    {
        QStringList arguments = GetParam() == Line::Pty ? QStringList{"--pty"} : QStringList{"--tcp", "0"};
        ASSERT_TRUE(sim.Start(arguments + extra)) << "tavkon-sim did not start";
    }
    // The options that point tavkon-poll at the simulator.
    QStringList Target() const
    {
        return GetParam() == Line::Pty ? QStringList{"--port", sim.line()} : QStringList{"--tcp", sim.line()};
    }

    SimProcess sim;
};

TEST_P(OverALine, PolledValuesEqualTheModel)
{
    StartSim();
    const PollRun run = RunPoll(Target() + QStringList{"--count", "2", "--interval", "0", "--format", "json"});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const JsonRun parsed = ParseJson(run.out);
    EXPECT_EQ(parsed.cycles, 2);
    EXPECT_EQ(parsed.lastRegisters, kPolledStartImage);
    EXPECT_EQ(parsed.summary["exchanges"].toInt(), 6);  // t, v and x, twice
    EXPECT_EQ(parsed.summary["accepted"].toInt(), 6);
    EXPECT_EQ(parsed.lastStatus, "ok");
    // The heading names the line: "tcp 127.0.0.1:PORT" or "serial /dev/pts/N 9600 8N1".
    EXPECT_TRUE(parsed.line.startsWith(GetParam() == Line::Pty ? "serial " : "tcp ")) << parsed.line.toStdString();
    EXPECT_TRUE(parsed.line.contains(sim.line())) << parsed.line.toStdString();
}

TEST_P(OverALine, SeveralStationsArePolledInTurnAndKeyedByStation)
{
    StartSim({"--station", "1,3"});
    // The write goes to station 3 only; its "x" read shows it, station 1's does not.
    const PollRun run = RunPoll(
        Target() + QStringList{"-a", "1,3", "--write", "3:20=777", "--count", "2", "--interval", "0", "-f", "json"});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const JsonRun parsed = ParseJson(run.out);
    ASSERT_EQ(parsed.records.size(), 4);
    const int stations[] = {1, 3, 1, 3};
    for (int i = 0; i < 4; ++i) {
        const QJsonObject& record = parsed.records[i];
        EXPECT_EQ(record["station"].toInt(), stations[i]);
        EXPECT_EQ(record["cycle"].toInt(), 1 + i / 2);
        EXPECT_EQ(record["status"].toString(), "ok");
        EXPECT_EQ(record["registers"].toObject()["20"].toInt(), stations[i] == 3 ? 777 : 1020);
        EXPECT_EQ(record["registers"].toObject()["0"].toInt(), 100);
    }
    EXPECT_EQ(parsed.summary["writes_acknowledged"].toInt(), 1);

    // In CSV a row per station and cycle, the station first.
    const PollRun csv = RunPoll(Target() + QStringList{"-a", "3,1", "-1", "-f", "csv"});
    ASSERT_EQ(csv.status, 0) << csv.err.toStdString();
    const QList<QByteArray> rows = csv.out.trimmed().split('\n');
    ASSERT_EQ(rows.size(), 3);
    EXPECT_TRUE(rows[1].startsWith("3,1,")) << rows[1].toStdString();
    EXPECT_TRUE(rows[2].startsWith("1,1,")) << rows[2].toStdString();
    EXPECT_TRUE(rows[1].contains(",777,")) << rows[1].toStdString();
    EXPECT_TRUE(csv.err.contains("tavkon-poll: line ")) << csv.err.toStdString();
}

TEST_P(OverALine, AWriteReachesTheSimulatorAndComesBackInTheNextBlockRead)
{
    StartSim();
    const PollRun writer = RunPoll(
        Target() + QStringList{"--write", "20=4660", "--write", "22=0x00FF", "--count", "1", "--format", "json"});
    ASSERT_EQ(writer.status, 0) << writer.err.toStdString();
    EXPECT_TRUE(writer.err.isEmpty()) << writer.err.toStdString();  // no write left unacknowledged
    // t, v and x; then the two writes, the "M" one waiting for x's values.
    EXPECT_EQ(ParseJson(writer.out).summary["exchanges"].toInt(), 5);

    // A second host with a fresh driver reads what the controller now holds.
    const PollRun reader = RunPoll(Target() + QStringList{"--count", "1", "--format", "json"});
    ASSERT_EQ(reader.status, 0) << reader.err.toStdString();
    std::map<QString, int> expected = kPolledStartImage;
    expected["20"] = 4660;
    expected["22"] = 255;  // and its four neighbours of the "M" write keep their values
    EXPECT_EQ(ParseJson(reader.out).lastRegisters, expected);
}

TEST_P(OverALine, ValuesConvergeThroughDroppedAndCorruptedReplies)
{
    // Faults on the first 60 replies, 20 % dropped and 20 % corrupted.
    StartSim({"--drop", "20%", "--corrupt", "20%", "--fault-replies", "60", "--seed", "3"});
    const PollRun run = RunPoll(
        Target() +
        QStringList{"--count", "30", "--interval", "0", "--timeout", "100", "--retries", "1", "--format", "json"});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const JsonRun parsed = ParseJson(run.out);
    EXPECT_EQ(parsed.cycles, 30);
    EXPECT_EQ(parsed.lastRegisters, kPolledStartImage);
    const int exchanges = parsed.summary["exchanges"].toInt();
    const int accepted = parsed.summary["accepted"].toInt();
    const int retried = parsed.summary["retried"].toInt();
    const int givenUp = parsed.summary["given_up"].toInt();
    EXPECT_GT(retried, 0);
    EXPECT_GT(givenUp, 0);
    EXPECT_EQ(exchanges, accepted + retried + givenUp);
    // 30 cycles of 3 reads finish 90 requests, each accepted or given up.
    EXPECT_EQ(accepted + givenUp, 90);
    EXPECT_NEAR(parsed.summary["loss_percent"].toDouble(), 100.0 * (retried + givenUp) / exchanges, 0.06);

    const QByteArray simCounts = sim.Stop();
    EXPECT_TRUE(simCounts.contains("dropped")) << simCounts.toStdString();
}

TEST_P(OverALine, CorruptedRepliesNeverShowAsValues)
{
    // Every reply has one byte changed: a data character, a check character,
    // the leading "A" or the carriage return. Nothing may pass for a value.
    StartSim({"--corrupt", "100%", "--seed", "7"});
    const PollRun run =
        RunPoll(Target() + QStringList{"--count", "4", "--interval", "0", "--guard", "20", "-f", "json"});
    EXPECT_EQ(run.status, 1);
    const JsonRun parsed = ParseJson(run.out);
    ASSERT_EQ(parsed.cycles, 4) << run.err.toStdString();
    for (const QJsonObject& record : parsed.records) {
        const QJsonObject registers = record["registers"].toObject();
        const QJsonObject stale = record["stale"].toObject();
        for (auto it = registers.begin(); it != registers.end(); ++it) {
            if (!it.value().isNull() && !stale.contains(it.key())) {
                EXPECT_EQ(it.value().toInt(), kPolledStartImage.at(it.key()))
                    << "register " << it.key().toStdString() << " in cycle " << record["cycle"].toInt();
            }
        }
    }
    EXPECT_GT(parsed.summary["bad_check"].toInt(), 0);
    EXPECT_EQ(parsed.summary["accepted"].toInt(), 0);
    EXPECT_EQ(run.err.count("every read reply failed its check characters"), 1) << run.err.toStdString();
}

TEST_P(OverALine, ChosenRegistersAloneAsValues)
{
    StartSim();
    // "t", "s" and "x" are read for them; "v" and "a" are not.
    const PollRun run = RunPoll(Target() + QStringList{"-r", "2,4,10-12", "-1", "--values", "-o", "1s"});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, "102 1004 1010 1011 1012\n");
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    EXPECT_TRUE(sim.Stop().contains("requests 3, replies 3"));
}

TEST_P(OverALine, ValuesNotReadShowAsDashesAndExit1)
{
    StartSim();
    const PollRun run =
        RunPoll(Target() + QStringList{"-r", "29,0", "-a", "1,7", "-1", "--values", "-o", "0.1s", "--retries", "0"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "129 100\n-- --\n");  // station 1, then station 7, which does not answer
    // The first of its reads given up, the driver drops the other with it.
    EXPECT_TRUE(run.err.contains("station 7: read \"v\" given up: no reply (result 41)")) << run.err.toStdString();
}

TEST_P(OverALine, CutAndLateRepliesAreWaitedForOrRetried)
{
    // Late by less than the time-out: only slow. Cut short: retried.
    StartSim({"--cut", "30%", "--delay", "30%", "--delay-ms", "40", "--fault-replies", "30", "--seed", "9"});
    const PollRun run =
        RunPoll(Target() + QStringList{"--count", "15", "--interval", "0", "--timeout", "150", "--format", "json"});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const JsonRun parsed = ParseJson(run.out);
    EXPECT_EQ(parsed.lastRegisters, kPolledStartImage);
    EXPECT_GT(parsed.summary["retried"].toInt(), 0);
    const QByteArray simCounts = sim.Stop();
    EXPECT_FALSE(simCounts.contains("delayed 0")) << simCounts.toStdString();
    EXPECT_FALSE(simCounts.contains("cut 0,")) << simCounts.toStdString();
}

TEST_P(OverALine, NothingAcceptedFromAnotherStationGivesStatus1)
{
    StartSim({"--station", "5"});
    const PollRun run =
        RunPoll(Target() + QStringList{"--station", "1", "--count", "1", "--timeout", "50", "--retries", "0"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.contains("exchanges 3, accepted 0, retried 0, given up 3, bad check 0, loss 100.0%"))
        << run.out.toStdString();
    // Nothing was read, so nothing shows as a value: not 0, but "--".
    EXPECT_TRUE(run.out.contains("cycle 1  station 1  failed")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("  0=--  2=--  10=--")) << run.out.toStdString();
    EXPECT_FALSE(run.out.contains("=0 ")) << run.out.toStdString();

    const PollRun json =
        RunPoll(Target() + QStringList{"--station", "1", "-1", "--timeout", "50", "--retries", "0", "-f", "json"});
    EXPECT_EQ(json.status, 1);
    const JsonRun parsed = ParseJson(json.out);
    ASSERT_EQ(parsed.records.size(), 1);
    EXPECT_EQ(parsed.lastStatus, "failed");
    const QJsonObject registers = parsed.records[0]["registers"].toObject();
    EXPECT_EQ(registers.size(), 22);
    for (auto it = registers.begin(); it != registers.end(); ++it)
        EXPECT_TRUE(it.value().isNull()) << it.key().toStdString();

    const PollRun csv =
        RunPoll(Target() + QStringList{"--station", "1", "-1", "--timeout", "50", "--retries", "0", "-f", "csv"});
    EXPECT_EQ(csv.status, 1);
    const QList<QByteArray> rows = csv.out.trimmed().split('\n');
    ASSERT_EQ(rows.size(), 2);
    // station, cycle, time, status, six counts, then 22 empty values and no stale ones
    EXPECT_TRUE(rows[1].startsWith("1,1,")) << rows[1].toStdString();
    EXPECT_TRUE(rows[1].endsWith(",failed,3,0,0,3,0,0,,,,,,,,,,,,,,,,,,,,,,,")) << rows[1].toStdString();
}

TEST_P(OverALine, PassLinesAndNotesKeepTheirOrderInOneStream)
{
    // A pass's line is written while the next request is out: it must still
    // come before the notes of the pass that follows it, and before the
    // summary, when both streams go to one file. No pause between the
    // cycles, so no flush before one writes it either.
    StartSim({"--station", "5"});
    QProcess poll;
    poll.setProcessChannelMode(QProcess::MergedChannels);
    poll.start(
        kPoll,
        Target() +
            QStringList{"--station", "1", "--count", "2", "--interval", "0", "--timeout", "50", "--retries", "0"});
    ASSERT_TRUE(poll.waitForFinished(10000));
    EXPECT_EQ(poll.exitCode(), 1);
    const QByteArray all = poll.readAll();
    const QByteArray giveUp = "tavkon-poll: station 1: read ";
    std::vector<int> notes;
    for (int at = all.indexOf(giveUp); at >= 0; at = all.indexOf(giveUp, at + 1))
        notes.push_back(at);
    ASSERT_EQ(notes.size(), 6u) << all.toStdString();  // three reads given up in each cycle
    const int first = all.indexOf("cycle 1  station 1  failed");
    const int second = all.indexOf("cycle 2  station 1  failed");
    const int summary = all.indexOf("exchanges 6, accepted 0");
    ASSERT_GE(first, 0) << all.toStdString();
    EXPECT_LT(notes[2], first) << all.toStdString();
    EXPECT_LT(first, notes[3]) << all.toStdString();
    EXPECT_LT(notes[5], second) << all.toStdString();
    EXPECT_LT(second, summary) << all.toStdString();
}

TEST_P(OverALine, AWriteNeverAcknowledgedIsNotShownAsTheValue)
{
    // Binary writes are the only thing the table shows in that variant.
    QStringList arguments = GetParam() == Line::Pty ? QStringList{"--pty"} : QStringList{"--tcp", "0"};
    ASSERT_TRUE(sim.Start(arguments + QStringList{"--variant", "binary", "--drop", "100%"}));
    const PollRun run = RunPoll(
        Target() +
        QStringList{"--variant", "binary", "--write", "40=7", "-1", "--timeout", "50", "--retries", "0", "-f", "json"});
    EXPECT_EQ(run.status, 1);
    const JsonRun parsed = ParseJson(run.out);
    ASSERT_EQ(parsed.records.size(), 1);
    EXPECT_TRUE(parsed.records[0]["registers"].toObject()["40"].isNull());
    EXPECT_TRUE(run.err.contains("tavkon-poll: write 40=7 to station 1 not acknowledged: given up, no reply"))
        << run.err.toStdString();
}

TEST_P(OverALine, ALostLineEndsTheRunWithStatus1)
{
    StartSim();
    QProcess poll;
    poll.start(kPoll, Target() + QStringList{"--interval", "50", "--timeout", "100", "--no-reconnect"});
    ASSERT_TRUE(poll.waitForStarted(5000));
    QThread::msleep(300);
    sim.Stop();
    ASSERT_TRUE(poll.waitForFinished(10000));
    EXPECT_EQ(poll.exitCode(), 1);
    const QByteArray err = poll.readAllStandardError();
    EXPECT_TRUE(err.contains("tavkon-poll: lost the line to ")) << err.toStdString();
    EXPECT_TRUE(poll.readAllStandardOutput().contains("exchanges "));
}

TEST_P(OverALine, AnIdleSimulatorEndsAtOnceOnSigterm)
{
    // Between requests the simulator waits in a read, not in poll(): the
    // signal has to end that read, a host's stray byte need not come.
    StartSim();
    const PollRun run = RunPoll(Target() + QStringList{"--count", "1"});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    QThread::msleep(200);
    QElapsedTimer sinceSignal;
    sinceSignal.start();
    const QByteArray log = sim.Stop();
    // The bound is 100 ms; a loaded machine gets room, a hang would not fit.
    EXPECT_LT(sinceSignal.elapsed(), 1500);
    EXPECT_TRUE(log.contains("tavkon-sim: requests 3, replies 3")) << log.toStdString();
}

TEST_P(OverALine, APassLineIsOutBeforeThePauseThatFollowsIt)
{
    // Lines close together are written in batches (here the two stations'
    // passes of a cycle); the last before a pause must not wait in the
    // buffer for the next cycle.
    StartSim({"--station", "1,2"});
    QProcess poll;
    poll.start(kPoll, Target() + QStringList{"-a", "1,2", "--count", "2", "--interval", "4000", "-f", "csv"});
    ASSERT_TRUE(poll.waitForStarted(5000));
    QByteArray out;
    QElapsedTimer waited;
    waited.start();
    while (out.count('\n') < 3 && waited.elapsed() < 3500) {
        poll.waitForReadyRead(100);
        out += poll.readAllStandardOutput();
    }
    EXPECT_EQ(poll.state(), QProcess::Running);          // still in its pause, not at its end
    EXPECT_EQ(out.count('\n'), 3) << out.toStdString();  // the header and the first cycle's two rows
    EXPECT_TRUE(out.contains("\n1,1,")) << out.toStdString();
    EXPECT_TRUE(out.contains("\n2,1,")) << out.toStdString();
    poll.terminate();
    ASSERT_TRUE(poll.waitForFinished(10000));
}

INSTANTIATE_TEST_SUITE_P(PtyAndTcp, OverALine, ::testing::Values(Line::Pty, Line::Tcp),
                         [](const ::testing::TestParamInfo<Line>& info) {
                             return info.param == Line::Pty ? "Pty" : "Tcp";
                         });

TEST(Conventions, VersionAndHelpOfBothTools)
{
    for (const QString& program : {kPoll, kSim}) {
        QProcess process;
        process.start(program, {"-V"});
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitCode(), 0);
        const QByteArray out = process.readAllStandardOutput();
        EXPECT_TRUE(out.startsWith(program == kPoll ? "tavkon-poll " : "tavkon-sim ")) << out.toStdString();
        EXPECT_TRUE(out.trimmed().endsWith(TAVKON_VERSION)) << out.toStdString();
    }
}

TEST(BinaryVariant, WritesAreAcknowledgedAndBroadcastsAreNot)
{
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--tcp", "0", "--variant", "binary", "--verbose"}));
    const PollRun run = RunPoll({"--tcp", sim.line(), "--variant", "binary", "--write", "40=7", "--write", "5=0x1234",
                                 "--count", "1", "--format", "json"});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const JsonRun parsed = ParseJson(run.out);
    EXPECT_EQ(parsed.summary["accepted"].toInt(), 2);
    EXPECT_EQ(parsed.lastRegisters, (std::map<QString, int>{{"5", 0x1234}, {"40", 7}}));
    // A later cycle with nothing left to send keeps the run's verdict.
    const PollRun twice = RunPoll({"--tcp", sim.line(), "--variant", "binary", "--write", "41=1", "--count", "2",
                                   "--interval", "0", "-f", "json"});
    EXPECT_EQ(twice.status, 0) << twice.err.toStdString();
    EXPECT_EQ(ParseJson(twice.out).lastStatus, "idle");
    const QByteArray log = sim.Stop();
    // Register 40 (0x28) with the value 7, low byte first, then the check byte.
    EXPECT_TRUE(log.contains("<- 18 00 01 00 01 00 00 00 00 00 28 00 01 00 00 00 00 00 00 00 00 07 00 4A"))
        << log.toStdString();
    EXPECT_TRUE(log.contains("requests 3, replies 3")) << log.toStdString();
}

TEST(Simulate, BuiltInSimulatorPollsTheModel)
{
    const PollRun run = RunPoll({"--simulate", "--count", "2", "--interval", "0", "--format", "json"});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(ParseJson(run.out).lastRegisters, kPolledStartImage);
}

TEST(Simulate, ARegisterWrittenThriceIsSentOnceWithTheLastValue)
{
    const PollRun run = RunPoll({"--simulate", "--write", "20=1", "--write", "20=2", "--write", "20=3", "--count", "2",
                                 "--interval", "0", "--format", "json"});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const JsonRun parsed = ParseJson(run.out);
    EXPECT_EQ(parsed.summary["exchanges"].toInt(), 7);  // one write, then t, v and x twice
    EXPECT_EQ(parsed.lastRegisters.at("20"), 3);
}

TEST(Simulate, OnceReadsAlsoFillRegisters4And6)
{
    const PollRun run = RunPoll({"--simulate", "--read", "--count", "2", "--interval", "0", "--format", "json"});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const JsonRun parsed = ParseJson(run.out);
    std::map<QString, int> expected = kPolledStartImage;
    expected["4"] = 1004;
    expected["6"] = 1006;
    EXPECT_EQ(parsed.lastRegisters, expected);
    EXPECT_EQ(parsed.summary["exchanges"].toInt(), 10);  // five blocks, twice
}

TEST(Simulate, LiveRegistersMove)
{
    const PollRun run = RunPoll({"--simulate", "--live", "--count", "3", "--interval", "250", "--format", "csv"});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QList<QByteArray> rows = run.out.trimmed().split('\n');
    ASSERT_EQ(rows.size(), 4);  // header and three cycles
    const QList<QByteArray> header = rows[0].split(',');
    const int counter = header.indexOf("r10");
    ASSERT_GT(counter, 0);
    const int first = rows[1].split(',')[counter].toInt();
    const int last = rows[3].split(',')[counter].toInt();
    EXPECT_GE(last - first, 3);  // tenths of a second, over two intervals of 250 ms
}

TEST(Simulate, TraceShowsFramesRepliesAndResultCodes)
{
    const PollRun run = RunPoll({"--simulate", "--count", "1", "--trace"});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("->  3E 30 31 74 44 35 0D  \">01tD5.\"")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("<-  41 36 36 36 43 0D  \"A666C.\"  result 1")) << run.err.toStdString();
}

// A wrong option: one line on stderr that says what is wrong, nothing on
// stdout, status 2.
struct BadOptions {
    const char* program;
    QStringList arguments;
    const char* name;
    const char* says;  // part of the message
};

class OptionErrors : public ::testing::TestWithParam<BadOptions> {};

TEST_P(OptionErrors, OneLineAndStatus2)
{
    QProcess process;
    process.start(GetParam().program == std::string("sim") ? kSim : kPoll, GetParam().arguments);
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 2);
    const QByteArray err = process.readAllStandardError();
    EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
    EXPECT_TRUE(err.startsWith(GetParam().program == std::string("sim") ? "tavkon-sim: " : "tavkon-poll: "))
        << err.toStdString();
    EXPECT_TRUE(err.contains(GetParam().says)) << err.toStdString();
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionErrors,
    ::testing::Values(
        BadOptions{"poll", {"--simulate", "--no-such-option"}, "UnknownOption", "no-such-option"},
        BadOptions{"poll",
                   {"--station", "3", "--write", "20=99", "--count", "1"},
                   "NoLine",
                   "--simulate, --port DEVICE or --tcp HOST:PORT"},
        BadOptions{"poll", {"--simulate", "--station", "256"}, "StationTooLarge", "--station"},
        BadOptions{"poll", {"--simulate", "--station", "1,3,1"}, "StationTwice", "--station"},
        BadOptions{"poll", {"--simulate", "-a", "3-1"}, "StationRangeBackwards", "--station"},
        BadOptions{"poll", {"--simulate", "--station"}, "MissingValue", "station"},
        BadOptions{"poll", {"--simulate", "--variant", "hex"}, "UnknownVariant", "--variant"},
        BadOptions{"poll", {"--simulate", "--write", "5=1"}, "RegisterNotWritableInAscii", "register 5"},
        BadOptions{"poll", {"--simulate", "--write", "20"}, "WriteWithoutValue", "--write"},
        BadOptions{"poll", {"--simulate", "--write", "20=70000"}, "WriteValueTooLarge", "--write"},
        BadOptions{"poll",
                   {"--simulate", "-a", "1,3", "--write", "5:20=1"},
                   "WriteToAStationNotPolled",
                   "station 5 is not polled"},
        BadOptions{"poll", {"--simulate", "--count", "0"}, "CountZero", "--count"},
        BadOptions{"poll", {"--simulate", "--timeout", "soon"}, "TimeoutNotANumber", "--timeout"},
        BadOptions{"poll", {"--simulate", "--retries", "-1"}, "RetriesNegative", "--retries"},
        BadOptions{"poll", {"--simulate", "--interval", "1.5"}, "IntervalNotWhole", "--interval"},
        BadOptions{"poll", {"--simulate", "--guard", "x"}, "GuardNotANumber", "--guard"},
        BadOptions{"poll", {"--simulate", "--format", "xml"}, "UnknownFormat", "--format"},
        BadOptions{"poll", {"--simulate", "--block-size", "10"}, "BlockSizeRemoved", "block-size"},
        BadOptions{"poll", {"--simulate", "-o", "1m"}, "TimeoutInMinutes", "--timeout"},
        BadOptions{"poll", {"--simulate", "--timeout", "601s"}, "TimeoutAbove600s", "--timeout"},
        BadOptions{"poll", {"--simulate", "-r", "5"}, "RegisterInNoBlockRead", "register 5"},
        BadOptions{"poll", {"--simulate", "-r", "2,2"}, "RegisterTwice", "--registers"},
        BadOptions{"poll", {"--simulate", "--variant", "binary", "-r", "2"}, "RegistersWithBinary", "--registers"},
        BadOptions{"poll", {"--simulate", "--values", "-f", "json"}, "ValuesAndFormat", "--values"},
        BadOptions{"poll", {"--simulate", "--rs485"}, "Rs485WithoutPort", "--rs485"},
        BadOptions{"poll", {"--tcp", "127.0.0.1:1", "-R"}, "Rs485OnTcp", "--rs485"},
        BadOptions{"poll", {"--simulate", "--reconnect", "--no-reconnect"}, "ReconnectBothWays", "reconnect"},
        BadOptions{"poll", {"--tcp", "localhost"}, "TcpWithoutPort", "--tcp"},
        BadOptions{"poll", {"--tcp", "127.0.0.1:1", "--live"}, "SimulatorOptionWithTcp", "--live"},
        BadOptions{"poll", {"--tcp", "127.0.0.1:1", "--port", "/dev/null"}, "TwoLines", "choose one"},
        BadOptions{"poll", {"--simulate", "--tcp", "127.0.0.1:1"}, "SimulateAndTcp", "choose one"},
        BadOptions{"poll",
                   {"--simulate", "--multi-station", "--write", "22=1"},
                   "MultiWriteWithSeveralStations",
                   "register 22"},
        BadOptions{"poll", {"--tcp", "127.0.0.1:1", "--baud", "19200"}, "BaudWithoutPort", "--port"},
        BadOptions{"poll", {"--port", "/dev/null", "--baud", "1"}, "BaudNotARate", "--baud"},
        BadOptions{"poll", {"--port", "/dev/null", "-b", "9601"}, "ShortBaudNotARate", "--baud"},
        BadOptions{"poll", {"--simulate", "--drop", "1.5"}, "ProbabilityAboveOne", "--drop"},
        BadOptions{"poll",
                   {"--simulate", "--driver", "/nonexistent/libTavkon.so"},
                   "DriverThatCannotBeLoaded",
                   "/nonexistent/libTavkon.so"},
        BadOptions{"poll", {"--simulate", "stray"}, "StrayArgument", "stray"},
        BadOptions{"sim", {"--tcp", "65536"}, "SimPortTooLarge", "--tcp"},
        BadOptions{"sim", {"--variant", "hex"}, "SimUnknownVariant", "--variant"},
        BadOptions{"sim", {"--station", "1,x"}, "SimStationNotANumber", "--station"},
        BadOptions{"sim", {"--listen", "127.0.0.1"}, "SimListenWithoutTcp", "--listen"},
        BadOptions{"sim", {"--tcp", "0", "--listen", "localhost"}, "SimListenNotAnAddress", "localhost"},
        BadOptions{"sim", {"--corrupt", "x"}, "SimProbabilityNotANumber", "--corrupt"},
        BadOptions{"sim", {"--delay-ms", "-5"}, "SimDelayNegative", "--delay-ms"},
        BadOptions{"sim", {"--idle-ms", "1000"}, "SimIdleWithoutTcp", "--idle-ms"},
        BadOptions{"sim", {"--tcp", "0", "--idle-ms", "soon"}, "SimIdleNotANumber", "--idle-ms"}),
    [](const ::testing::TestParamInfo<BadOptions>& info) { return std::string(info.param.name); });

// A client that connects and then sends nothing holds the simulator's one
// TCP line; with --idle-ms it is let go, and a poller behind it is served.
TEST(IdleTcpClient, GivesWayToAPollerWithIdleMs)
{
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--tcp", "0", "--idle-ms", "300"}));
    const QStringList hostPort = sim.line().split(':');
    ASSERT_EQ(hostPort.size(), 2);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(hostPort[1].toInt()));
    ASSERT_EQ(inet_pton(AF_INET, hostPort[0].toLatin1().constData(), &where.sin_addr), 1);
    const int idle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(idle, 0);
    ASSERT_EQ(connect(idle, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    QThread::msleep(100);  // served first

    const PollRun run = RunPoll({"--tcp", sim.line(), "--count", "1", "--timeout", "2000", "--format", "json"});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(ParseJson(run.out).lastRegisters, kPolledStartImage);
    // The idle client's side was closed: it reads the end of the stream.
    char byte = 0;
    EXPECT_EQ(read(idle, &byte, 1), 0);
    close(idle);
}

}  // namespace
