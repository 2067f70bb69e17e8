// Running tavkon-poll and tavkon-sim for a test, and parsing tavkon-poll's JSON.
#include "tool_runs.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace tavkon::tooltest {

// TAVKON_SIM_PATH and TAVKON_POLL_PATH must be defined when this compiles. The strings are built
// at run time before main, so a static initialiser in another source file must not read them.
const QString kSim = TAVKON_SIM_PATH;
const QString kPoll = TAVKON_POLL_PATH;

// Keys are decimal text, as in the JSON, so "10" sorts before "2". Registers 0, 2, 18, 19 and 29
// hold 100 plus their number, the others 1000 plus it.
const std::map<QString, int> kPolledStartImage = {
    {"0", 100},   {"2", 102},   {"10", 1010}, {"11", 1011}, {"12", 1012}, {"13", 1013}, {"14", 1014}, {"15", 1015},
    {"16", 1016}, {"17", 1017}, {"18", 118},  {"19", 119},  {"20", 1020}, {"21", 1021}, {"22", 1022}, {"23", 1023},
    {"24", 1024}, {"25", 1025}, {"26", 1026}, {"27", 1027}, {"28", 1028}, {"29", 129}};

PollRun RunPoll(const QStringList& arguments, int limitMs)
{
    QProcess process;
    process.start(kPoll, arguments);
    PollRun run;
    // A program that cannot start adds no failure here; the caller sees only status -1 and empty
    // output.
    if (!process.waitForStarted(5000))
        return run;
    if (!process.waitForFinished(limitMs)) {
        process.kill();
        process.waitForFinished(2000);
        ADD_FAILURE() << "tavkon-poll did not finish: " << arguments.join(' ').toStdString();
        return run;
    }
    // exitCode() means something only after a normal exit, so a crash reads as -1.
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

JsonRun ParseJson(const QByteArray& out)
{
    JsonRun parsed;
    for (const QByteArray& line : out.split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        // Text that does not parse gives an empty object, which has none of the keys and ends in
        // the failure branch.
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.contains("line") && object.contains("stations")) {
            parsed.line = object["line"].toString();
        } else if (object.contains("summary")) {
            parsed.summary = object["summary"].toObject();
        } else if (object.contains("cycle")) {
            ++parsed.cycles;
            parsed.records.append(object);
            // Cleared for each pass, so a register missing from the last record cannot keep an
            // earlier value.
            parsed.lastRegisters.clear();
            parsed.lastStatus = object["status"].toString();
            const QJsonObject registers = object["registers"].toObject();
            for (auto it = registers.begin(); it != registers.end(); ++it)
                parsed.lastRegisters[it.key()] = it.value().toInt();
        } else {
            ADD_FAILURE() << "not a JSON line of tavkon-poll: " << line.toStdString();
        }
    }
    return parsed;
}

SimProcess::~SimProcess()
{
    // Covers a test that returns early without Stop().
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(2000);
    }
}

bool SimProcess::Start(const QStringList& arguments)
{
    process_.start(kSim, arguments);
    if (!process_.waitForStarted(5000))
        return false;
    // Output may arrive in pieces, so this waits for a whole line; the five seconds start again
    // with each piece.
    while (!process_.canReadLine())
        if (!process_.waitForReadyRead(5000))
            return false;
    line_ = QString::fromUtf8(process_.readLine()).trimmed();
    return !line_.isEmpty();
}

QByteArray SimProcess::Stop()
{
    // terminate() asks the process to end; if it outlasts the wait, the destructor kills it.
    process_.terminate();
    process_.waitForFinished(5000);
    return process_.readAllStandardError();
}

}  // namespace tavkon::tooltest
