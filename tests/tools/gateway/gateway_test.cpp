// tavkon-gateway run as a user runs it: tavkon-sim on a TCP port, a real
// mosquitto broker on a free loopback port, and an MQTT client watching the
// topics and sending writes.
#include "gateway_fixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace tavkon::testing {
namespace {

using namespace std::chrono_literals;

// First waits until the start image is in, then clears the watcher and sorts a window of messages
// by register. Within that window a static register must not appear at all, and a moving one must
// not repeat its previous value.
TEST_F(GatewayTest, EveryRegisterCarriesTheSimulatorsValueAndChangesAppearOnce)
{
    StartBroker();
    StartSim();
    Watch();
    StartGateway();
    ASSERT_TRUE(WaitForLast(kPrefix + "/status", "online"));
    ASSERT_TRUE(watcher_.WaitFor(AllStaticValuesIn, kSettle)) << "register 29: " << watcher_.Last(RegisterTopic(29));
    // For these three no fixed value is expected, so any value that is neither missing nor empty
    // will do.
    for (const int reg : {2, 10, 11})
        EXPECT_TRUE(watcher_.WaitFor(
            [&](const std::vector<Received>& ms) {
                const std::string last = LastIn(ms, RegisterTopic(reg));
                return last != "<none>" && !last.empty();
            },
            kSettle))
            << reg;

    // Watch a while: register 2 counts seconds, 10 tenths of a second; the
    // rest stays put and so gets no message at all.
    watcher_.Clear();
    // Long enough for the seconds register to change about three times; the check below asks for
    // two, which leaves room for a slow round.
    std::this_thread::sleep_for(3500ms);
    const std::vector<Received> window = watcher_.Messages();
    std::map<int, std::vector<std::string>> byRegister;
    for (const Received& m : window)
        for (const int reg : kPolledRegisters)
            if (m.topic == RegisterTopic(reg))
                byRegister[reg].push_back(m.payload);
    for (const auto& [reg, value] : StaticStartImage())
        EXPECT_EQ(byRegister.count(reg), 0u) << "register " << reg << " was published without a change";
    // With fewer than two messages the loop below would have nothing to compare for this register
    // and would pass without proof.
    ASSERT_GE(byRegister[2].size(), 2u) << "the seconds register did not move";
    for (const int reg : {2, 10})
        for (size_t i = 1; i < byRegister[reg].size(); ++i)
            EXPECT_NE(byRegister[reg][i], byRegister[reg][i - 1]) << "register " << reg << " published twice unchanged";

    // The state message holds the same values under the register number as a string key, and lists
    // apart the registers that are stale or were never read.
    const QJsonObject state = Json(watcher_.Last(kPrefix + "/1/state"));
    EXPECT_EQ(state["values"].toObject()["29"].toInt(), 129);
    EXPECT_TRUE(state["stale"].toArray().isEmpty());
    EXPECT_TRUE(state["neverRead"].toArray().isEmpty());
    EXPECT_FALSE(state["lastGoodRead"].toString().isEmpty());
    const QJsonObject counts = Json(watcher_.Last(kPrefix + "/counts"));
    EXPECT_EQ(counts["line"].toString(), "ok");
    EXPECT_GT(counts["accepted"].toInt(), 0);
    EXPECT_EQ(StopGateway(), 0);
}

// Each write is followed through three places: the result topic, matched by the request's id; the
// register's own topic; and the simulator's log, which shows what really went over the line.
TEST_F(GatewayTest, WriteReachesTheControllerAndItsResultSaysAcknowledged)
{
    StartBroker();
    StartSim();
    Watch();
    StartGateway();
    // The old value has to be seen first, so that the 1500 awaited later can only come from the
    // write.
    ASSERT_TRUE(WaitForLast(RegisterTopic(20), "1020"));

    Set(20, "{\"value\":1500,\"id\":\"w1\"}", "corr-1");
    const QJsonObject result = WaitForResult(20, "w1");
    EXPECT_EQ(result["result"].toString(), "acknowledged");
    EXPECT_EQ(result["value"].toInt(), 1500);
    EXPECT_EQ(result["station"].toInt(), 1);
    // The value read back from the controller after the write.
    EXPECT_TRUE(WaitForLast(RegisterTopic(20), "1500"));
    int withCorrelation = 0;
    // The comparison adds 1 or 0. The sender's correlation data must come back on exactly one
    // result, so that a requester can match it without reading the payload.
    for (const Received& m : watcher_.Messages())
        if (m.topic == RegisterTopic(20) + "/result")
            withCorrelation += m.correlation == "corr-1";
    EXPECT_EQ(withCorrelation, 1);

    // A plain number works too; an "M" register carries its neighbours.
    Set(22, "{\"value\":7,\"id\":\"w2\"}");
    EXPECT_EQ(WaitForResult(22, "w2")["result"].toString(), "acknowledged");
    EXPECT_TRUE(WaitForLast(RegisterTopic(22), "7"));
    // The neighbours must keep their values, 1500 from the first write included: a write that
    // carried outdated neighbours would undo it.
    EXPECT_EQ(watcher_.Last(RegisterTopic(21)), "1021");
    EXPECT_EQ(watcher_.Last(RegisterTopic(20)), "1500");
    // The last four characters are the value in hexadecimal: 05DC is 1500.
    EXPECT_EQ(Count(sim_.Log(), "\">01S05DC"), 1) << "the write of 1500 to register 20 went out other than once";
}

// Between two rounds far apart the gateway sleeps until the broker sends
// something: a request it refuses by itself is answered at once, not at the
// next round.
TEST_F(GatewayTest, ARequestBetweenRoundsFarApartIsAnsweredAtOnce)
{
    StartBroker();
    StartSim();
    Watch();
    StartGateway({"--interval", "10000"});
    ASSERT_TRUE(WaitForLast(RegisterTopic(20), "1020"));  // the first round is done: the next is 10 s away

    const auto sent = std::chrono::steady_clock::now();
    Set(20, "{\"value\":70000,\"id\":\"far\"}");
    const QJsonObject result = WaitForResult(20, "far");
    const auto took = std::chrono::steady_clock::now() - sent;
    EXPECT_EQ(result["result"].toString(), "error");
    // Three seconds allow for a slow machine, yet are far less than the 10 s interval that an
    // answer tied to the next round could take.
    EXPECT_LT(took, std::chrono::seconds(3));
}

// Both stations share one line and the same start values, so only the topics tell them apart. The
// write goes to station 3 alone, and station 1 is then checked for being untouched.
TEST_F(GatewayTest, SeveralStationsEachOnTopicsOfTheirOwn)
{
    StartBroker();
    StartSim({"--station", "1,3"});
    Watch();
    StartGateway({"--station", "1,3"});
    ASSERT_TRUE(WaitForLast(RegisterTopic(29, 1), "129"));
    ASSERT_TRUE(WaitForLast(RegisterTopic(29, 3), "129"));
    Set(20, "{\"value\":333,\"id\":\"s3\"}", {}, 3);
    ASSERT_TRUE(watcher_.WaitFor(
        [&](const std::vector<Received>& ms) {
            return Json(LastIn(ms, RegisterTopic(20, 3) + "/result"))["result"] == "acknowledged";
        },
        kSettle));
    EXPECT_TRUE(WaitForLast(RegisterTopic(20, 3), "333"));
    // Station 1's model was not touched; its topic still says so a round later.
    const int cycles = Json(watcher_.Last(kPrefix + "/counts"))["cycles"].toInt();
    // Asks for two more cycles, not one: if the count stood at 7, it waits for 9. The eighth may
    // have been under way already when the count was read, the ninth was not.
    ASSERT_TRUE(watcher_.WaitFor(
        [&](const std::vector<Received>& ms) {
            return Json(LastIn(ms, kPrefix + "/counts"))["cycles"].toInt() > cycles + 1;
        },
        kSettle));
    EXPECT_EQ(watcher_.Last(RegisterTopic(20, 1)), "1020");
    EXPECT_EQ(Json(watcher_.Last(kPrefix + "/3/state"))["station"].toInt(), 3);
}

// As no register is read back here, the 4500 on the value topic has to follow from the
// acknowledged write itself.
TEST_F(GatewayTest, BinaryVariantPublishesAWriteOnceAcknowledged)
{
    StartBroker();
    StartSim({"--variant", "binary"});
    Watch();
    StartGateway({"--variant", "binary"});
    ASSERT_TRUE(WaitForLast(kPrefix + "/status", "online"));
    Set(45, "{\"value\":4500,\"id\":\"bin\"}");
    EXPECT_EQ(WaitForResult(45, "bin")["result"].toString(), "acknowledged");
    EXPECT_TRUE(WaitForLast(RegisterTopic(45), "4500"));
    // Nothing is read in this variant: no other register is published as a value.
    for (const Received& m : watcher_.Messages()) {
        // Requests and results lie below the same register topics as the values, so both are
        // filtered out by name. What remains are value topics, which may be cleared but must not
        // carry a value.
        if (m.topic.find("/register/") != std::string::npos && m.topic.find("/result") == std::string::npos &&
            m.topic.find("/set") == std::string::npos && m.topic != RegisterTopic(45)) {
            EXPECT_TRUE(m.payload.empty()) << m.topic << " " << m.payload;
        }
    }
}

// One row of the table in the next test. topicTail has to end in "set", because the result topic
// is made by replacing those three letters.
struct BadRequest {
    const char* name;
    std::string topicTail;  // after the prefix
    const char* payload;
    const char* reason;  // part of the error's reason
};

// All requests are sent before any answer is looked for, so the gateway has to deal with them in a
// row. Afterwards the counts and the simulator's log show that none got as far as the line. The
// last part does the same for a retained request.
TEST_F(GatewayTest, BadRequestsGetErrorsAndChangeNothing)
{
    StartBroker();
    StartSim({});
    Watch();
    StartGateway();
    ASSERT_TRUE(WaitForLast(RegisterTopic(20), "1020"));

    // Ids differ for the reader's sake only: the lookup below goes by result topic and reason. The
    // third payload lacks its closing brace on purpose.
    const BadRequest cases[] = {
        {"NotANumber", "/1/register/20/set", "{\"value\":\"x\",\"id\":\"b1\"}", "whole number"},
        {"TooLarge", "/1/register/20/set", "{\"value\":70000,\"id\":\"b2\"}", "whole number"},
        {"NotJson", "/1/register/20/set", "{\"value\":1,\"id\":\"b3\"", "neither"},
        {"NotWritableInAscii", "/1/register/12/set", "{\"value\":1,\"id\":\"b4\"}", "cannot be written"},
        {"RegisterOutOfRange", "/1/register/100/set", "{\"value\":1,\"id\":\"b5\"}", "0 to 99"},
        {"StationNotPolled", "/9/register/20/set", "{\"value\":1,\"id\":\"b6\"}", "not polled"},
        {"StationNotANumber", "/one/register/20/set", "{\"value\":1,\"id\":\"b7\"}", "0 to 255"},
    };
    for (const BadRequest& c : cases)
        ASSERT_TRUE(watcher_.Publish(kPrefix + c.topicTail, c.payload)) << c.name;
    for (const BadRequest& c : cases) {
        // Cuts "set" off and appends "result": "/1/register/20/set" becomes
        // "/1/register/20/result".
        const std::string resultTopic = kPrefix + c.topicTail.substr(0, c.topicTail.size() - 3) + "result";
        EXPECT_TRUE(watcher_.WaitFor(
            [&](const std::vector<Received>& ms) {
                // Goes through all messages and not just the last, because the first three cases
                // share register 20's result topic and later answers follow earlier ones there.
                for (const Received& m : ms)
                    if (m.topic == resultTopic && Json(m.payload)["result"] == "error" &&
                        Json(m.payload)["reason"].toString().contains(c.reason))
                        return true;
                return false;
            },
            kSettle))
            << c.name << ": " << watcher_.Last(resultTopic);
    }
    // A round later nothing was written: the registers and the simulator's log say so.
    const QJsonObject before = Json(watcher_.Last(kPrefix + "/counts"));
    // Two more cycles, so that at least one whole round has started after the requests were
    // answered; a value wrongly written would show by then.
    ASSERT_TRUE(watcher_.WaitFor(
        [&](const std::vector<Received>& ms) {
            return Json(LastIn(ms, kPrefix + "/counts"))["cycles"].toInt() > before["cycles"].toInt() + 1;
        },
        kSettle));
    EXPECT_EQ(watcher_.Last(RegisterTopic(20)), "1020");
    EXPECT_EQ(watcher_.Last(RegisterTopic(12)), "1012");
    const QJsonObject writes = Json(watcher_.Last(kPrefix + "/counts"))["writes"].toObject();
    // The first two cases share both topic and reason, so one answer would satisfy both lookups.
    // This count makes sure that each request was refused for itself.
    EXPECT_EQ(writes["refused"].toInt(), static_cast<int>(std::size(cases)));
    EXPECT_EQ(writes["acknowledged"].toInt(), 0);
    // Both command letters have to be counted, since a register may be written by either, as the M
    // of register 22 in the write test shows.
    EXPECT_EQ(Count(sim_.Log(), "\">01S") + Count(sim_.Log(), "\">01M"), 0);

    // A retained request, found in the broker's store by the next gateway to
    // connect, would be written again at every connection of every gateway.
    StopGateway();
    // Sent while no gateway runs, with the retain flag as the last argument, so the broker stores
    // it and hands it to the next gateway as it subscribes.
    ASSERT_TRUE(watcher_.Publish(RegisterTopic(21) + "/set", "{\"value\":9,\"id\":\"kept\"}", {}, true));
    StartGateway();
    EXPECT_TRUE(watcher_.WaitFor(
        [&](const std::vector<Received>& ms) {
            const QJsonObject r = Json(LastIn(ms, RegisterTopic(21) + "/result"));
            return r["result"] == "error" && r["reason"].toString().contains("retained");
        },
        kSettle));
    // In MQTT an empty retained message deletes the stored one.
    ASSERT_TRUE(watcher_.Publish(RegisterTopic(21) + "/set", "", {}, true));  // out of the broker's store
    EXPECT_TRUE(WaitForLast(RegisterTopic(21), "1021"));
    EXPECT_EQ(Count(sim_.Log(), "\">01M"), 0);
}

// Follows one outage from start to end: status, value topics, state and counts after the loss,
// then a write during the outage, then the recovery on the same port with a check that the write
// was not kept for later.
TEST_F(GatewayTest, SimulatorKilledMarksTheLineOfflineAndValuesStaleAndWritesGivenUp)
{
    StartBroker();
    StartSim();
    Watch();
    StartGateway();
    ASSERT_TRUE(WaitForLast(kPrefix + "/status", "online"));
    ASSERT_TRUE(WaitForLast(RegisterTopic(29), "129"));
    // Remembered before the kill, because the second simulator has to listen where the gateway
    // keeps trying.
    const int port = sim_.port();

    sim_.Kill();
    ASSERT_TRUE(WaitForLast(kPrefix + "/status", "offline"));
    // Every value topic cleared: nothing stale is left looking fresh.
    for (const int reg : kPolledRegisters)
        EXPECT_TRUE(WaitForLast(RegisterTopic(reg), "")) << reg;
    ASSERT_TRUE(watcher_.WaitFor(
        [&](const std::vector<Received>& ms) {
            return Json(LastIn(ms, kPrefix + "/1/state"))["stale"].toArray().size() ==
                static_cast<int>(kPolledRegisters.size());
        },
        kSettle));
    const QJsonObject state = Json(watcher_.Last(kPrefix + "/1/state"));
    EXPECT_TRUE(state["values"].toObject()["29"].isNull());
    EXPECT_EQ(state["line"].toString(), "lost");
    // The counts go out at most once a second.
    EXPECT_TRUE(watcher_.WaitFor(
        [&](const std::vector<Received>& ms) {
            const QJsonObject counts = Json(LastIn(ms, kPrefix + "/counts"));
            return counts["line"] == "lost" && counts["lineLost"].toInt() >= 1;
        },
        kSettle))
        << watcher_.Last(kPrefix + "/counts");

    // Sent while the line is known to be down, so it is answered without being sent. The reason
    // differs from that of a write cut off on its way, which the next test covers.
    Set(20, "{\"value\":5,\"id\":\"down\"}");
    const QJsonObject result = WaitForResult(20, "down");
    EXPECT_EQ(result["result"].toString(), "given up");
    EXPECT_EQ(result["reason"].toString(), "the line is down");

    // The simulator comes back on its port: the gateway reopens the line.
    SimProcess again;
    // A process of its own with its own log, so that the count below sees only what was sent after
    // the recovery.
    ASSERT_TRUE(again.Start({"--live"}, port));
    EXPECT_TRUE(WaitForLast(kPrefix + "/status", "online"));
    EXPECT_TRUE(WaitForLast(RegisterTopic(29), "129"));
    EXPECT_EQ(Count(again.Log(), "\">01S"), 0) << "the write given up went out after all";
    // The counts that tell of the reopening may come up to a second later.
    EXPECT_TRUE(watcher_.WaitFor(
        [&](const std::vector<Received>& ms) {
            return Json(LastIn(ms, kPrefix + "/counts"))["lineReopened"].toInt() >= 1;
        },
        kSettle))
        << watcher_.Last(kPrefix + "/counts");
    StopGateway();
    again.Kill();
}

// The kill has to fall between the moment the write reaches the simulator and the end of its
// time-out. The test therefore watches the simulator's log, not the gateway's topics, to choose
// that moment.
TEST_F(GatewayTest, AWriteOnItsWayWhenTheLineBreaksIsGivenUpAndNotSentAgain)
{
    StartBroker();
    // No reply ever comes (and so no late one either): a write sent waits the
    // whole time-out for its reply, and the simulator goes meanwhile.
    StartSim({"--drop", "100%"});
    Watch();
    // A time-out of 4 s leaves time to see the write and kill the simulator. Without retries, a
    // second copy in the log could only be a fault.
    StartGateway({"--timeout", "4000", "--retries", "0"});
    // With every reply dropped the line counts as offline although the port is open; a write is
    // still sent in this condition.
    ASSERT_TRUE(WaitForLast(kPrefix + "/status", "offline"));
    const int port = sim_.port();
    Set(20, "{\"value\":1500,\"id\":\"on-its-way\"}");
    const auto until = std::chrono::steady_clock::now() + kSettle;
    // Polls until 1500, hexadecimal 05DC, shows up in the log. The limit keeps a write that never
    // goes out from hanging the test; the check after the loop then reports it.
    while (Count(sim_.Log(), "\">01S05DC") == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(Count(sim_.Log(), "\">01S05DC"), 1) << "the write never went out";
    sim_.Kill();
    const QJsonObject result = WaitForResult(20, "on-its-way");
    EXPECT_EQ(result["result"].toString(), "given up");
    // This wording tells the requester that the controller may have taken the write, unlike "the
    // line is down", where nothing was sent.
    EXPECT_EQ(result["reason"].toString(), "the line was lost before the controller answered");

    SimProcess again;
    ASSERT_TRUE(again.Start({}, port));
    EXPECT_TRUE(WaitForLast(kPrefix + "/status", "online"));
    EXPECT_TRUE(WaitForLast(RegisterTopic(29), "129"));
    EXPECT_EQ(Count(again.Log(), "\">01S"), 0) << "the write given up went out after all";
    int results = 0;
    // Counts results for the register whatever their id, so a second outcome after the recovery
    // would show as 2.
    for (const Received& m : watcher_.Messages())
        results += m.topic == RegisterTopic(20) + "/result";
    EXPECT_EQ(results, 1);
    StopGateway();
    again.Kill();
}

// One write is finished before the restart and one is sent after it. Two watchers collect the
// messages: watcher_, which lived through the restart, and a fresh one, which sees only what the
// new broker has.
TEST_F(GatewayTest, BrokerRestartRepublishesTheStateAndLosesOrDoublesNoWrite)
{
    StartBroker();
    StartSim({});
    Watch();
    StartGateway();
    ASSERT_TRUE(WaitForLast(RegisterTopic(29), "129"));
    Set(20, "{\"value\":1111,\"id\":\"before\"}");
    ASSERT_EQ(WaitForResult(20, "before")["result"].toString(), "acknowledged");

    std::string error;
    ASSERT_TRUE(broker_.Restart(&error)) << error;
    // The broker kept nothing: what a new subscriber gets retained comes from
    // the gateway's republishing.
    TestWatcher fresh;
    ASSERT_TRUE(fresh.Connect(broker_.port(), kPrefix + "/#"));
    ASSERT_TRUE(fresh.WaitFor(
        [&](const std::vector<Received>& ms) {
            return LastIn(ms, RegisterTopic(29)) == "129" && LastIn(ms, RegisterTopic(20)) == "1111" &&
                LastIn(ms, kPrefix + "/status") == "online";
        },
        kSettle));
    ASSERT_TRUE(fresh.Publish(RegisterTopic(20) + "/set", "{\"value\":2222,\"id\":\"after\"}"));
    ASSERT_TRUE(fresh.WaitFor([&](const std::vector<Received>& ms) { return LastIn(ms, RegisterTopic(20)) == "2222"; },
                              kSettle));

    // Two more rounds, then count: each write had one result and went out once.
    std::this_thread::sleep_for(1s);
    // Stopped before counting, so that no further result can arrive between the two loops.
    StopGateway();
    // A result whose acknowledgement the broker's stop cut off is sent again
    // after the reconnection (QoS 1): the same payload, request number
    // included, never a second outcome.
    std::map<std::string, std::set<std::string>> results;
    // The set holds different payloads, this map counts deliveries. One result delivered twice
    // gives a set of size 1 and a count of 2; two different outcomes would give a set of size 2.
    std::map<std::string, int> copies;
    for (const Received& m : watcher_.Messages())
        if (m.topic == RegisterTopic(20) + "/result") {
            results[Json(m.payload)["id"].toString().toStdString()].insert(m.payload);
            ++copies[Json(m.payload)["id"].toString().toStdString()];
        }
    for (const Received& m : fresh.Messages())
        if (m.topic == RegisterTopic(20) + "/result") {
            // The suffix keeps the two watchers apart. Both may receive the result of "after", and
            // under one key a single delivery to each would look like a double.
            results[Json(m.payload)["id"].toString().toStdString() + " (new watcher)"].insert(m.payload);
            ++copies[Json(m.payload)["id"].toString().toStdString() + " (new watcher)"];
        }
    EXPECT_EQ(results["before"].size(), 1u);
    EXPECT_TRUE(copies["before"] == 1 || copies["before"] == 2) << copies["before"];
    EXPECT_EQ(results["after (new watcher)"].size(), 1u);
    EXPECT_EQ(copies["after (new watcher)"], 1);
    // The request number is what shows a repeated delivery to be the same outcome, so it must be
    // present and above 0.
    EXPECT_GT(Json(*results["before"].begin())["request"].toInt(), 0);
    EXPECT_EQ(Count(sim_.Log(), "\">01S0457"), 1);  // 1111
    EXPECT_EQ(Count(sim_.Log(), "\">01S08AE"), 1);  // 2222
}

// Every round lets the connection hold for 6 s, restarts the broker and times the way back to
// "online".
TEST_F(GatewayTest, TheReconnectDelayStartsAgainAfterAConnectionThatHeld)
{
    StartBroker();
    StartSim({});
    Watch();
    StartGateway();
    ASSERT_TRUE(WaitForLast(kPrefix + "/status", "online"));
    // A broker restarted every 6 s or so: with a delay doubling through every
    // restart the gateway would wait 1, 2, 4, 8 and 16 s; each connection
    // held, so each wait is the first one, 1 s.
    for (int restart = 1; restart <= 5; ++restart) {
        std::this_thread::sleep_for(6s);
        // Cleared before the restart: an "online" from the previous round would otherwise end the
        // wait at once.
        watcher_.Clear();
        const auto stopped = std::chrono::steady_clock::now();
        std::string error;
        ASSERT_TRUE(broker_.Restart(&error)) << error;
        // The broker kept nothing: "online" comes from the gateway's republishing.
        ASSERT_TRUE(WaitForLast(kPrefix + "/status", "online")) << "restart " << restart;
        const auto back =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopped);
        // A first delay of 1 s plus the restart fits well within the limit. Delays doubled through
        // every restart would reach 8 s at the fourth and 16 s at the fifth and fail here.
        EXPECT_LT(back, 6s) << "restart " << restart << ": the gateway was back after " << back.count() << " ms";
    }
}

// Replies get lost, damaged or cut short at fixed rates. The test asks for two things: the right
// values arrive all the same, and the counts add up.
TEST_F(GatewayTest, ValuesConvergeUnderReplyFaultsAndTheCountsSayWhatHappened)
{
    StartBroker();
    StartSim({"--drop", "8%", "--corrupt", "6%", "--cut", "6%", "--seed", "5"});
    Watch();
    StartGateway({"--retries", "3", "--timeout", "400"});
    EXPECT_TRUE(watcher_.WaitFor(AllStaticValuesIn, kSettle));
    ASSERT_TRUE(watcher_.WaitFor(
        [&](const std::vector<Received>& ms) {
            const QJsonObject c = Json(LastIn(ms, kPrefix + "/counts"));
            // More than 60 exchanges with at least one retried or given up, so the checks below
            // rest on a run in which faults did happen.
            return c["exchanges"].toInt() > 60 && c["retried"].toInt() + c["givenUp"].toInt() > 0;
        },
        kSettle));
    const QJsonObject counts = Json(watcher_.Last(kPrefix + "/counts"));
    // Each exchange must fall under exactly one of the three outcomes: 70 exchanges could be 60
    // accepted, 9 retried and 1 given up.
    EXPECT_EQ(counts["exchanges"].toInt(),
              counts["accepted"].toInt() + counts["retried"].toInt() + counts["givenUp"].toInt());
    // Whatever stands in a register topic is the simulator's value.
    for (const auto& [reg, value] : StaticStartImage()) {
        const std::string last = watcher_.Last(RegisterTopic(reg));
        // Empty is allowed, because a value that has become stale is cleared from its topic. A
        // wrong number is not, however badly a reply was damaged.
        EXPECT_TRUE(last == std::to_string(value) || last.empty()) << reg << ": " << last;
    }
    EXPECT_EQ(StopGateway(), 0);
}

// Gateway and broker need the same port before the broker exists, so the port is chosen first and
// the gateway is started by hand here.
TEST_F(GatewayTest, ABrokerThatComesUpAfterTheGatewayGetsEverything)
{
    StartSim({});
    const int port = FreePort();
    gateway_ = std::make_unique<QProcess>();
    gateway_->setStandardErrorFile(logDir_.filePath("gateway.log"), QIODevice::Append);
    QStringList arguments = GatewayArguments({});
    // Replaces the word after "--broker". The option has to be in the list: indexOf gives -1 for a
    // missing one, and the first argument would be overwritten.
    arguments[arguments.indexOf("--broker") + 1] = QString("mqtt://127.0.0.1:%1").arg(port);
    gateway_->start(kGateway, arguments);
    ASSERT_TRUE(gateway_->waitForStarted(10000));
    std::this_thread::sleep_for(1500ms);  // a first attempt or two find nobody
    std::string error;
    ASSERT_TRUE(broker_.Start({}, &error, port)) << error;
    // The watcher can connect only now that a broker is there. It may come after the gateway, and
    // then relies on the retained messages.
    Watch();
    EXPECT_TRUE(WaitForLast(kPrefix + "/status", "online"));
    EXPECT_TRUE(WaitForLast(RegisterTopic(29), "129"));
    EXPECT_EQ(StopGateway(), 0);
}

// The process is killed outright and cannot publish anything more, so "offline" has to come from
// the broker, by the will message that MQTT lets a client leave when it connects.
TEST_F(GatewayTest, TheBrokerSaysOfflineWhenTheGatewayDies)
{
    StartBroker();
    StartSim({});
    Watch();
    StartGateway({"--keepalive", "5"});
    ASSERT_TRUE(WaitForLast(kPrefix + "/status", "online"));
    gateway_->kill();
    gateway_->waitForFinished(10000);
    gateway_.reset();
    EXPECT_TRUE(WaitForLast(kPrefix + "/status", "offline"));
}

// Three kinds of run: the right login, a wrong one under both protocol versions, and the right one
// in a file that others may read. The exit codes tell the last two apart, 3 for a refused login
// and 2 for the file.
TEST_F(GatewayTest, PasswordBrokerTakesTheLoginFromTheFileAndRefusesAWrongOne)
{
    StartBroker({"gateway", "s3cret-Pa55", false, false, {}});
    StartSim({});
    Watch("gateway", "s3cret-Pa55");
    QTemporaryDir dir;
    StartGateway({"--credentials", LoginFile(dir, "gateway\ns3cret-Pa55\n")});
    EXPECT_TRUE(WaitForLast(kPrefix + "/status", "online"));
    EXPECT_EQ(StopGateway(), 0);

    // MQTT 5 and 3.1.1 report a refused login with different codes, so each version is tried by
    // itself.
    for (const char* version : {"5", "3.1.1"}) {
        QProcess wrong;
        wrong.start(
            kGateway,
            GatewayArguments({"--credentials", LoginFile(dir, "gateway\nnot-the-Pa55\n"), "--mqtt-version", version}));
        // The run has to end by itself. A broker that is merely absent is tried again, but a wrong
        // password would not get better by waiting.
        ASSERT_TRUE(wrong.waitForFinished(30000)) << "a refused login did not end the run";
        const std::string err = wrong.readAllStandardError().toStdString();
        EXPECT_EQ(wrong.exitCode(), 3) << err;
        EXPECT_NE(err.find("refused the login"), std::string::npos) << err;
        EXPECT_EQ(err.find("not-the-Pa55"), std::string::npos) << "the password was printed";
    }

    QProcess open;
    // Mode 0644 lets group and others read the password, so the gateway refuses the file although
    // the login in it is right.
    open.start(kGateway, GatewayArguments({"--credentials", LoginFile(dir, "gateway\ns3cret-Pa55\n", 0644)}));
    ASSERT_TRUE(open.waitForFinished(30000));
    EXPECT_EQ(open.exitCode(), 2);
    EXPECT_NE(open.readAllStandardError().indexOf("chmod 600"), -1);
}

// The same broker is tried twice: with its own authority's certificate the gateway must get
// through, and with a stranger's it must fail and name the reason in its log.
TEST_F(GatewayTest, TlsBrokerWorksWithTheCertificateAuthorityGiven)
{
    StartBroker({"", "", true, false, {}});
    StartSim({});
    Watch();
    StartGateway({"--ca-file", broker_.caFile()});
    EXPECT_TRUE(WaitForLast(kPrefix + "/status", "online"));
    EXPECT_TRUE(WaitForLast(RegisterTopic(29), "129"));
    EXPECT_EQ(StopGateway(), 0);
    // Trusting another authority only: no connection, and it says why.
    QTemporaryDir dir;
    std::string error;
    // Makes a self-signed certificate that has nothing to do with the broker's. The file is valid
    // in itself, so only the missing trust can cause the failure.
    ASSERT_TRUE(
        RunTool("openssl",
                {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Another authority",
                 "-keyout", dir.filePath("other.key"), "-out", dir.filePath("other.crt")},
                &error))
        << error;
    StartGateway({"--ca-file", dir.filePath("other.crt")});
    // The gateway is given time to try and to log the failure; it is stopped before the log is
    // read.
    std::this_thread::sleep_for(3s);
    StopGateway();
    EXPECT_NE(GatewayLog().find("certificate verify failed"), std::string::npos) << GatewayLog();
}

TEST_F(GatewayTest, TlsBrokerThatWantsAClientCertificateTakesTheGatewaysOwn)
{
    StartBroker({"", "", true, true, {}});
    StartSim({});
    // The watcher needs the client certificate as well, since this broker admits nobody without
    // one.
    ASSERT_TRUE(watcher_.Connect(broker_.port(), kPrefix + "/#", {}, {}, broker_.caFile().toStdString(),
                                 broker_.clientCertFile().toStdString(), broker_.clientKeyFile().toStdString()));
    StartGateway({"--ca-file", broker_.caFile(), "--cert-file", broker_.clientCertFile(), "--key-file",
                  broker_.clientKeyFile()});
    EXPECT_TRUE(WaitForLast(kPrefix + "/status", "online"));
    EXPECT_TRUE(WaitForLast(RegisterTopic(29), "129"));
    EXPECT_EQ(StopGateway(), 0);
    // Without one the broker lets it not in: this run never says online.
    watcher_.Clear();
    // The authority is still given, so the missing client certificate is the only difference from
    // the run that worked.
    StartGateway({"--ca-file", broker_.caFile()});
    std::this_thread::sleep_for(3s);
    StopGateway();
    // The watcher stayed connected and was cleared before this run, so any "online" found here
    // would come from the gateway without a certificate.
    for (const Received& m : watcher_.Messages())
        EXPECT_FALSE(m.topic == kPrefix + "/status" && m.payload == "online");
}

}  // namespace
}  // namespace tavkon::testing
