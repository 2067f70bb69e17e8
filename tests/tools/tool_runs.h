// Running tavkon-sim and tavkon-poll as a user does, and reading what
// tavkon-poll prints: shared by the tools' end-to-end tests.
#ifndef TAVKON_TESTS_TOOLS_TOOL_RUNS_H
#define TAVKON_TESTS_TOOLS_TOOL_RUNS_H

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <map>

namespace tavkon::tooltest {

extern const QString kSim;
extern const QString kPoll;

// The simulator's start image as the cyclic reads return it.
extern const std::map<QString, int> kPolledStartImage;

struct PollRun {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Runs tavkon-poll to its end; a run past `limitMs` is killed and fails the test.
PollRun RunPoll(const QStringList& arguments, int limitMs = 30000);

// The JSON lines of a run: every pass record, the last one's registers and
// status, the summary and the line the heading names.
struct JsonRun {
    int cycles = 0;  // pass records
    QList<QJsonObject> records;
    std::map<QString, int> lastRegisters;  // null reads as 0; see records for nulls
    QString lastStatus;
    QJsonObject summary;
    QString line;
};
JsonRun ParseJson(const QByteArray& out);

// A tavkon-sim process; its first output line names the line to use.
class SimProcess {
public:
    ~SimProcess();
    bool Start(const QStringList& arguments);
    const QString& line() const { return line_; }
    qint64 pid() const { return process_.processId(); }
    // Stops the simulator and returns what it printed on stderr.
    QByteArray Stop();

private:
    QProcess process_;
    QString line_;
};

enum class Line { Pty, Tcp };

}  // namespace tavkon::tooltest

#endif
