// tavkon-modbus --simulate read and written with mbpoll, a Modbus client
// people use, with its 1-based references.
#include "../tool_runs.h"
#include "modbus_runs.h"

#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <map>

namespace tavkon::modbustest {
namespace {

// Runs the external mbpoll program against a simulated server and checks what it prints. Each test
// starts its own server through the fixture, which waits until the registers read without error. A
// run's arguments go in, and its exit code, its text and the register values parsed from that text
// come back. Values are keyed by mbpoll's 1-based reference, one above the register number the
// server uses.
struct MbpollRun {
    int status = -1;
    std::map<int, int> values;  // by 1-based reference
    QString output;
};

// A run that cannot start or outlasts 30 seconds returns with status still -1 and no values or
// output, so callers that assert status 0 fail there.
MbpollRun Mbpoll(int port, const QStringList& arguments)
{
    QProcess p;
    // "-1" polls once and exits; without it mbpoll would go on polling until the kill below.
    p.start("mbpoll", QStringList{"-m", "tcp", "-p", QString::number(port), "-1", "-o", "5"} + arguments);
    MbpollRun run;
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(2000);
        return run;
    }
    run.status = p.exitCode();
    run.output = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    // Multiline mode lets ^ match at each output line: "[21]: 1500" becomes values[21] = 1500, and
    // lines of other shapes are skipped.
    QRegularExpressionMatchIterator it =
        QRegularExpression("^\\[(\\d+)\\]:\\s+(-?\\d+)", QRegularExpression::MultilineOption).globalMatch(run.output);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        run.values[m.captured(1).toInt()] = m.captured(2).toInt();
    }
    return run;
}

class MbpollAgainstTheServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Start({"--simulate"}));
        Client probe(server.port());
        // Both blocks must read without error first, since the read tests compare values without
        // retrying.
        ASSERT_TRUE(Eventually([&] { return probe.ReadHolding(0, 1) == 0 && probe.ReadHolding(10, 20) == 0; }));
    }
    ServerProcess server;
};

TEST_F(MbpollAgainstTheServer, ReadsTheModelsValuesOfEveryRegisterTheLineReads)
{
    // References 11 to 30 are registers 10 to 29, the "x" block.
    const MbpollRun block = Mbpoll(server.port(), {"-a", "1", "-r", "11", "-c", "20", "127.0.0.1"});
    ASSERT_EQ(block.status, 0) << block.output.toStdString();
    std::map<int, int> expected;
    for (int r = 10; r <= 29; ++r)
        expected[r + 1] = tooltest::kPolledStartImage.at(QString::number(r));
    EXPECT_EQ(block.values, expected);
    // "-t 3" reads input registers instead of mbpoll's default holding registers.
    for (const int reg : {0, 2}) {
        const MbpollRun one =
            Mbpoll(server.port(), {"-a", "1", "-r", QString::number(reg + 1), "-t", "3", "127.0.0.1"});
        ASSERT_EQ(one.status, 0) << one.output.toStdString();
        EXPECT_EQ(one.values, (std::map<int, int>{{reg + 1, tooltest::kPolledStartImage.at(QString::number(reg))}}));
    }
}

TEST_F(MbpollAgainstTheServer, AWriteReachesTheModelAndReadsBack)
{
    // Reference 21 is register 20.
    const MbpollRun write = Mbpoll(server.port(), {"-a", "1", "-r", "21", "127.0.0.1", "1500"});
    ASSERT_EQ(write.status, 0) << write.output.toStdString();
    EXPECT_TRUE(write.output.contains("Written 1 references")) << write.output.toStdString();
    // Read back from the controller's next "x" reply.
    MbpollRun back;
    // Retried because the old value may still be served just after the write; a failed run has no
    // values and is retried too.
    EXPECT_TRUE(Eventually([&] {
        back = Mbpoll(server.port(), {"-a", "1", "-r", "21", "127.0.0.1"});
        return back.values == std::map<int, int>{{21, 1500}};
    })) << back.output.toStdString();
    // Register 19 beside it is not written.
    const MbpollRun beside = Mbpoll(server.port(), {"-a", "1", "-r", "20", "127.0.0.1"});
    EXPECT_EQ(beside.values, (std::map<int, int>{{20, tooltest::kPolledStartImage.at("19")}}));
}

TEST_F(MbpollAgainstTheServer, AnUnreadRegisterIsReportedAsTheTargetFailing)
{
    // Reference 51 is register 50.
    const MbpollRun run = Mbpoll(server.port(), {"-a", "1", "-r", "51", "127.0.0.1"});
    EXPECT_TRUE(run.values.empty());
    EXPECT_TRUE(run.output.contains("Target device failed to respond")) << run.output.toStdString();
}

}  // namespace
}  // namespace tavkon::modbustest
