// tavkon-opcua against the built-in simulator, seen through an independent
// OPC UA client: what a client finds by browsing, values with their status
// and times, subscriptions, writes answered on acknowledgement, and the
// server's bounds on sessions and silent connections.
#include "opcua_runs.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonDocument>
#include <QSet>

#include <iterator>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tavkon::opcuatest {
namespace {

// Each test starts its own server process, hands a separate client a JSON plan of steps, and
// judges the report that client brings back. StartServer has to come first, because Run connects
// to the process held in server_. In a report, Step(kind, n) picks the nth step of that kind,
// counted from 0, so the steps of a plan and the checks below it must be kept in the same order.
// TearDown stops the server and wants exit status 0, so a server that ends badly fails a test
// whose own checks all passed.
class OpcuaServerTest : public ::testing::Test {
protected:
    // ASSERT_TRUE leaves only this helper: after a failed start the test body still runs on, and
    // the first failure reported is the one to look at.
    void StartServer(const QStringList& extra = {})
    {
        ASSERT_TRUE(server_.Start(QStringList{"--simulate"} + extra)) << server_.Err().toStdString();
        // Several tests read register values straight after this returns, without retrying, so the
        // first round of reads has to be over by then.
        ASSERT_TRUE(WaitUntilPolled(server_)) << server_.Err().toStdString();
    }
    // Runs after a failed ASSERT in the test body too, so the process is stopped on every way out
    // of a test.
    void TearDown() override
    {
        const int status = server_.Stop();
        EXPECT_EQ(status, 0) << server_.Err().toStdString();
    }
    ClientRun Run(const QJsonArray& steps) { return RunClient(server_, Plan(steps)); }

    OpcuaProcess server_;
};

TEST_F(OpcuaServerTest, AClientFindsTheLineItsStationsAndEveryRegisterByBrowsing)
{
    // With a gap in the numbers, nodes named after a station's position instead of its number
    // would fail the checks for Station 3 below.
    StartServer({"--station", "1,3", "--name", "press-line"});
    // ns=0;i=85 is the standard Objects folder, where a client starts that knows nothing of the
    // server. The three readAttributes steps come back as "attributes" 0 to 2, counted apart from
    // the three browse steps.
    const ClientRun run = Run(
        {QJsonObject{{"browse", "ns=0;i=85"}}, QJsonObject{{"browse", "tavkon:line"}},
         QJsonObject{{"browse", "tavkon:3"}}, QJsonObject{{"readAttributes", "tavkon:3/register/20"}},
         QJsonObject{{"readAttributes", "tavkon:3/register/0"}}, QJsonObject{{"readAttributes", "tavkon:3/online"}}});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    QStringList objects;
    for (const QJsonValue& r : run.Step("browse", 0).value("references").toArray())
        objects << r.toObject().value("browseName").toString();
    EXPECT_TRUE(objects.contains("press-line")) << objects.join(",").toStdString();

    QStringList inLine;
    for (const QJsonValue& r : run.Step("browse", 1).value("references").toArray())
        inLine << r.toObject().value("browseName").toString();
    // Checked by contains, not by comparing the whole list, so the line may gain further nodes
    // without breaking this test.
    for (const char* name : {"Station 1", "Station 3", "State", "GuardMs"})
        EXPECT_TRUE(inLine.contains(name)) << name << " in " << inLine.join(",").toStdString();

    QSet<QString> inStation;
    QString register20Id;
    for (const QJsonValue& r : run.Step("browse", 2).value("references").toArray()) {
        const QJsonObject o = r.toObject();
        inStation.insert(o.value("browseName").toString());
        if (o.value("browseName").toString() == "register/20")
            register20Id = o.value("nodeId").toString();
    }
    for (int reg = 0; reg < 100; ++reg)
        EXPECT_TRUE(inStation.contains(QString("register/%1").arg(reg))) << reg;
    for (const char* name :
         {"Online", "LastGoodRead", "Exchanges", "Accepted", "Retried", "GivenUp", "BadCheck", "LastFailedWrite"})
        EXPECT_TRUE(inStation.contains(name)) << name;
    // Only the end is compared: the namespace index in front of it is for the server to assign,
    // and clients should not count on its number.
    EXPECT_TRUE(register20Id.endsWith(";s=3/register/20")) << register20Id.toStdString();

    // UInt16 scalars; the registers the ASCII variant writes are writable, the rest read-only.
    const QJsonObject writable = run.Step("attributes", 0);
    // i=5 in namespace 0 is the standard UInt16, and a ValueRank of -1 means a scalar. AccessLevel
    // is a bit mask, 1 for reading and 2 for writing, so 3 is both and the 1 of register 0 is
    // reading alone.
    EXPECT_EQ(writable.value("DataType").toString(), "ns=0;i=5");
    EXPECT_EQ(writable.value("ValueRank").toString(), "-1");
    EXPECT_EQ(writable.value("AccessLevel").toString(), "3");
    EXPECT_EQ(writable.value("UserAccessLevel").toString(), "3");
    EXPECT_EQ(run.Step("attributes", 1).value("AccessLevel").toString(), "1");
    EXPECT_EQ(run.Step("attributes", 2).value("DataType").toString(), "ns=0;i=1");  // Boolean
}

TEST_F(OpcuaServerTest, ValuesComeWithTheirStatusAndTheTimeTheirReplyWasAccepted)
{
    StartServer({"--interval", "200"});
    // The checks below go by position in this list: at(0) is register 20 and at(6) is
    // last-good-read, so a node put in between shifts them.
    const QStringList nodes = {"tavkon:1/register/20",   "tavkon:1/register/0", "tavkon:1/register/50",
                               "tavkon:1/online",        "tavkon:line/state",   "tavkon:1/accepted",
                               "tavkon:1/last-good-read"};
    const ClientRun run = Run({Read(nodes)});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QJsonObject step = run.Step("read");
    const QDateTime at = Time(step.value("at"));
    const QJsonArray v = Values(step);
    const QJsonObject r20 = v.at(0).toObject();
    EXPECT_EQ(r20.value("value").toInt(), 1020);
    EXPECT_EQ(r20.value("dataType").toString(), "UInt16");
    // Read by the last round, at most one interval and a pass ago; not stamped with the time of the client's read.
    const QDateTime source = Time(r20.value("sourceTimestamp"));
    const QDateTime serverTime = Time(r20.value("serverTimestamp"));
    // The source time is when the value was read from the station, the server time when the server
    // gave it out, so the first can't be the later one.
    EXPECT_LE(source, serverTime);
    // Three seconds are far more than the 200 ms interval, which leaves room for a slow machine
    // while still catching a time that stands still.
    EXPECT_GT(source, at.addSecs(-3));
    EXPECT_LE(serverTime, at.addSecs(1));
    EXPECT_EQ(v.at(1).toObject().value("status").toString(), "Good");
    EXPECT_EQ(v.at(1).toObject().value("value").toInt(), 100);
    // Register 50 is in no block the cyclic reads ask for.
    EXPECT_EQ(v.at(2).toObject().value("status").toString(), "BadWaitingForInitialData");
    EXPECT_EQ(v.at(3).toObject().value("value").toBool(), true);
    EXPECT_EQ(v.at(4).toObject().value("value").toString(), "open");
    // The count grows with the rounds, so no exact number can be expected here.
    EXPECT_GT(v.at(5).toObject().value("value").toDouble(), 0);
    EXPECT_EQ(v.at(6).toObject().value("status").toString(), "Good");
    // This node's value is itself a time, so it is held to the same three seconds as the source
    // time of register 20.
    EXPECT_GT(Time(v.at(6).toObject().value("value")), at.addSecs(-3));
}

TEST_F(OpcuaServerTest, ASubscriptionSeesEachChangeAsItIsBookedAndNothingForARoundWithout)
{
    StartServer({"--live", "--interval", "100"});
    // Register 10 counts tenths of a second; register 20 does not change.
    QJsonObject subscribe{{"subscribe", QJsonArray{"tavkon:1/register/10", "tavkon:1/register/20"}},
                          {"ms", 2500},
                          {"samplingInterval", 0}};
    const ClientRun run = Run({subscribe});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    QList<int> tenths;
    // Counts whatever is not for register 10, so a notification for an unexpected node would spoil
    // the count of 1 below as well.
    int register20 = 0;
    for (const QJsonValue& n : run.Step("subscribe").value("notifications").toArray()) {
        const QJsonObject o = n.toObject();
        ASSERT_FALSE(o.contains("error")) << o.value("error").toString().toStdString();
        if (o.value("node").toString() == "tavkon:1/register/10") {
            EXPECT_EQ(o.value("status").toString(), "Good");
            tenths << o.value("value").toInt();
        } else {
            ++register20;
        }
    }
    // About one per round of 100 ms (more under load would be a bug, fewer a slow machine).
    EXPECT_GE(tenths.size(), 5);
    EXPECT_LE(tenths.size(), 40);
    // Only neighbours are compared, and only for being different, so a count that skips a step on
    // a slow machine still passes.
    for (int i = 1; i < tenths.size(); ++i)
        EXPECT_NE(tenths[i], tenths[i - 1]) << "a notification without a change, at " << i;
    // Its first value only: rounds that booked it again as it was sent nothing.
    EXPECT_EQ(register20, 1);
    // Pushed on change: a client asking for 0 is not put on a timer, on a writable register neither.
    const QJsonArray revised = run.Step("subscribe").value("revisedSamplingIntervals").toArray();
    ASSERT_EQ(revised.size(), 2);
    EXPECT_EQ(revised.at(0).toDouble(), 0.0);
    EXPECT_EQ(revised.at(1).toDouble(), 0.0);
}

TEST_F(OpcuaServerTest, AWritableRegistersSubscriptionSeesAWriteWhenItIsBookedAndNothingElse)
{
    StartServer({"--interval", "100"});
    // The write comes 800 ms into a subscription of 2500 ms. That leaves 1700 ms, or 17 rounds of
    // 100 ms, in which a repeated notification would show up. 777 must differ from the register's
    // value at the start, or the write would be no change to report.
    QJsonObject subscribe{{"subscribe", QJsonArray{"tavkon:1/register/21"}},
                          {"ms", 2500},
                          {"samplingInterval", 0},
                          {"writeAfter", QJsonObject{{"ms", 800}, {"node", "tavkon:1/register/21"}, {"value", 777}}}};
    const ClientRun run = Run({subscribe});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QJsonObject step = run.Step("subscribe");
    const QJsonObject written = step.value("written").toObject();
    ASSERT_EQ(written.value("result").toString(), "Good") << QJsonDocument(step).toJson().toStdString();
    QList<int> values;
    // Stays invalid if 777 never arrives; the checks on values below are the ones that report
    // that.
    QDateTime seenAt;
    for (const QJsonValue& n : step.value("notifications").toArray()) {
        const QJsonObject o = n.toObject();
        ASSERT_FALSE(o.contains("error")) << o.value("error").toString().toStdString();
        EXPECT_EQ(o.value("status").toString(), "Good");
        values << o.value("value").toInt();
        if (o.value("value").toInt() == 777)
            seenAt = Time(o.value("at"));
    }
    // Its value at the start, then the write: about 17 rounds that read it
    // again as it was sent nothing.
    ASSERT_EQ(values.size(), 2) << QJsonDocument(step).toJson().toStdString();
    EXPECT_EQ(values.at(1), 777);
    // Booked before the write was answered, and so sent by the next publish (100 ms).
    EXPECT_LE(seenAt, Time(written.value("at")).addMSecs(250));
    EXPECT_EQ(step.value("revisedSamplingIntervals").toArray().at(0).toDouble(), 0.0);
}

TEST_F(OpcuaServerTest, AWriteIsAnsweredOnceAcknowledgedAndReadsBackAtOnceEachOfSeveralWithItsOwnResult)
{
    // Half a second between rounds makes it likely that the read following a write comes before
    // the next round, so that it shows what the write itself booked.
    StartServer({"--interval", "500"});
    // Results come back in the order of the writes, so each of the six has its place: register 20
    // appears twice, register 0 is read-only, and there is no station 9. The 11 and the 14 for
    // register 20 differ so that the read at the end can tell which was made last.
    const ClientRun run = Run({
        WriteOne("tavkon:1/register/20", 4321),
        Read({"tavkon:1/register/20"}),
        Write(QJsonArray{QJsonObject{{"node", "tavkon:1/register/20"}, {"value", 11}},
                         QJsonObject{{"node", "tavkon:1/register/0"}, {"value", 12}},
                         QJsonObject{{"node", "tavkon:1/register/21"}, {"value", 13}},
                         QJsonObject{{"node", "tavkon:1/register/20"}, {"value", 14}},
                         QJsonObject{{"node", "tavkon:1/register/22"}, {"value", 15}, {"type", "Int32"}},
                         QJsonObject{{"node", "tavkon:9/register/20"}, {"value", 16}}}),
        Read({"tavkon:1/register/20", "tavkon:1/register/21", "tavkon:1/register/22"}),
    });
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(run.Step("write", 0).value("results").toArray().at(0).toString(), "Good");
    const QJsonObject back = Values(run.Step("read", 0)).at(0).toObject();
    EXPECT_EQ(back.value("status").toString(), "Good");
    EXPECT_EQ(back.value("value").toInt(), 4321);

    const QJsonArray results = run.Step("write", 1).value("results").toArray();
    // Fixed before the single results are looked at, since a short answer would otherwise show up
    // only as empty strings.
    ASSERT_EQ(results.size(), 6);
    EXPECT_EQ(results.at(0).toString(), "Good");
    EXPECT_EQ(results.at(1).toString(), "BadNotWritable");
    EXPECT_EQ(results.at(2).toString(), "Good");
    // A second write to register 20 in the same call waited for the first and was made after it.
    EXPECT_EQ(results.at(3).toString(), "Good");
    // An Int32 that fits is written as a UInt16 would be.
    EXPECT_EQ(results.at(4).toString(), "Good");
    EXPECT_EQ(results.at(5).toString(), "BadNodeIdUnknown");
    const QJsonArray after = Values(run.Step("read", 1));
    // 14 and not 11: the two writes to register 20 were made in the order they were given.
    EXPECT_EQ(after.at(0).toObject().value("value").toInt(), 14);
    EXPECT_EQ(after.at(1).toObject().value("value").toInt(), 13);
    EXPECT_EQ(after.at(2).toObject().value("value").toInt(), 15);
    // The client sent an Int32, but the node keeps its own type.
    EXPECT_EQ(after.at(2).toObject().value("dataType").toString(), "UInt16");
}

TEST_F(OpcuaServerTest, AnIntegerOfAnyTypeThatFitsIsWrittenAndAnythingElseIsRefused)
{
    StartServer({"--interval", "300"});
    struct Case {
        const char* type;
        QJsonValue value;
        const char* result;
    };
    // The values sit at the edges of a 16-bit register: 65535 is the last that fits, 65536 the
    // first that doesn't, and 0 and -1 are the two sides of the lower end. 5.0 is refused though
    // it is a whole number, because the type decides before the value. The good cases stand first
    // with 42 as their last, which the final read relies on: a good case added after it changes
    // the value expected there.
    const Case cases[] = {
        {"UInt16", 65535, "Good"},
        {"Int32", 1500, "Good"},
        {"Int32", 0, "Good"},
        {"Int16", 32767, "Good"},
        {"UInt32", 65535, "Good"},
        {"Int64", 1234, "Good"},
        {"Byte", 255, "Good"},
        {"SByte", 7, "Good"},
        {"UInt64", 42, "Good"},
        {"Int32", 65536, "BadOutOfRange"},
        {"Int32", -1, "BadOutOfRange"},
        {"UInt32", 70000, "BadOutOfRange"},
        {"Int16", -32768, "BadOutOfRange"},
        {"Double", 5.0, "BadTypeMismatch"},
        {"Float", 5.0, "BadTypeMismatch"},
        {"String", "5", "BadTypeMismatch"},
        {"Boolean", true, "BadTypeMismatch"},
    };
    QJsonArray writes;
    // Every case goes to register 21 in one call, and result i belongs to cases[i].
    for (const Case& c : cases)
        writes.append(QJsonObject{{"node", "tavkon:1/register/21"}, {"type", c.type}, {"value", c.value}});
    // A read-only register refuses any value, of whatever type.
    writes.append(QJsonObject{{"node", "tavkon:1/register/0"}, {"type", "Int32"}, {"value", 3}});
    // 3.5 as a Double would be BadTypeMismatch on a writable register; here BadNotWritable is
    // wanted, so the access check has to win over the type check.
    writes.append(QJsonObject{{"node", "tavkon:1/register/0"}, {"type", "Double"}, {"value", 3.5}});
    const ClientRun run = Run({Write(writes), Read({"tavkon:1/register/21"})});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QJsonArray results = run.Step("write").value("results").toArray();
    // 17 cases and the two writes to register 0 make 19 results; the indices below depend on it.
    ASSERT_EQ(results.size(), static_cast<int>(std::size(cases)) + 2) << run.err.toStdString();
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(results.at(static_cast<int>(i)).toString().toStdString(), cases[i].result)
            << cases[i].type << " " << QJsonDocument(QJsonArray{cases[i].value}).toJson().toStdString();
    EXPECT_EQ(results.at(static_cast<int>(std::size(cases))).toString(), "BadNotWritable");
    EXPECT_EQ(results.at(static_cast<int>(std::size(cases)) + 1).toString(), "BadNotWritable");
    // The last good one (UInt64 42) was the last made: the refused ones after it changed nothing.
    EXPECT_EQ(Values(run.Step("read")).at(0).toObject().value("value").toInt(), 42);
}

TEST_F(OpcuaServerTest, AHundredSessionsAtOnceAreServed)
{
    StartServer({"--interval", "200"});
    // This plan is an object without steps, so it goes to RunClient directly; Run() builds its
    // plan from an array of steps.
    QJsonObject plan{{"sessions", 100}};
    const ClientRun run = RunClient(server_, plan, 150000);
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QJsonObject s = run.Step("sessions");
    // No --max-sessions is given, so this also holds the server's default bound to at least 100.
    EXPECT_EQ(s.value("opened").toInt(), 100) << QJsonDocument(s).toJson().toStdString();
}

TEST_F(OpcuaServerTest, SessionsPastTheBoundAreRefusedAndTheOthersKeepWorking)
{
    StartServer({"--max-sessions", "5"});
    // Eight are asked for and five allowed. The client still has to exit with 0: refused sessions
    // are something it reports, not a failure of its run.
    const ClientRun run = RunClient(server_, QJsonObject{{"sessions", 8}}, 120000);
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(run.Step("sessions").value("opened").toInt(), 5);
    // Once they have gone, a new client is served again.
    const ClientRun after = Run({Read({"tavkon:line/state"})});
    EXPECT_EQ(Values(after.Step("read")).at(0).toObject().value("status").toString(), "Good")
        << after.err.toStdString();
}

TEST_F(OpcuaServerTest, ARequestPastTheSizeBoundIsRefusedAndTheServerGoesOn)
{
    StartServer({"--max-request-size", "64"});
    // Lives outside the lambda because each attempt overwrites it, and the checks below look at
    // the attempt that succeeded.
    ClientRun run;
    ASSERT_TRUE(Eventually([&] {
        // One entry takes about 30 bytes, so 1000 of them stay under the bound of 64 and 6000 go
        // well past it. The small request comes first, which shows that the connection worked
        // before the large one was refused.
        run = Run({QJsonObject{{"readMany", QJsonObject{{"node", "tavkon:1/register/20"}, {"times", 1000}}}},
                   QJsonObject{{"readMany", QJsonObject{{"node", "tavkon:1/register/20"}, {"times", 6000}}}}});
        return run.Step("readMany").value("good").toInt() == 1000;
    })) << run.err.toStdString();
    // About 30 KiB asked for at once is served; about 180 KiB is not.
    EXPECT_EQ(run.Step("readMany", 1).value("count").toInt(), 0);
    EXPECT_TRUE(run.Step("error").value("error").toString().contains("TooLarge"))
        << run.Step("error").value("error").toString().toStdString();
    // A new client, since the refused request may have cost the first one its connection.
    const ClientRun after = Run({Read({"tavkon:line/state"})});
    EXPECT_EQ(Values(after.Step("read")).at(0).toObject().value("value").toString(), "open") << after.err.toStdString();
}

TEST_F(OpcuaServerTest, ConnectionsThatSayNothingHoldUpNoClient)
{
    StartServer({"--max-sessions", "2"});
    // Twice as many silent connections as the server keeps channels for.
    std::vector<int> silent;
    // Eight connections against a bound of two sessions; none of them sends a single byte.
    for (int i = 0; i < 8; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(server_.port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // connect succeeds once the kernel has completed the handshake, whether or not the server
        // has got round to accepting the connection.
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        silent.push_back(fd);
    }
    // A write as well as a read, so that the way to the station and back is shown to work too
    // while the silent connections are open.
    const ClientRun run = Run({Read({"tavkon:line/state"}), WriteOne("tavkon:1/register/20", 5)});
    EXPECT_EQ(Values(run.Step("read")).at(0).toObject().value("value").toString(), "open") << run.err.toStdString();
    EXPECT_EQ(run.Step("write").value("results").toArray().at(0).toString(), "Good");
    // Closed only now: they have to stay open for as long as the client runs, or nothing would be
    // holding the server up.
    for (int fd : silent)
        close(fd);
}

}  // namespace
}  // namespace tavkon::opcuatest
