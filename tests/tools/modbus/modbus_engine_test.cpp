// The engine's rules as a Modbus client meets them: no value served as
// fresh once the controller has gone quiet, a station that does not answer
// holding up no other's writes, a write read back at once, --count.
#include "../scripted_peer.h"
#include "../tool_runs.h"
#include "modbus_runs.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace tavkon::modbustest {
namespace {

using namespace std::chrono_literals;
using tooltest::Line;
using tooltest::Script;
using tooltest::ScriptedPeer;
using tooltest::SimProcess;

TEST(ModbusEngine, AValueIsNotServedAsFreshOnceTheControllerHasGoneQuiet)
{
    // Two rounds of "t", "v" and "x", then nothing: the "x" block's values
    // were good when read, and are not once they are older than a round or
    // two and a reply's wait, even while the pass that fails is still going
    // (three blocks, each tried three times: more than three seconds).
    Script script;
    script.silentAfter = 6;
    ScriptedPeer peer(Line::Tcp, script);
    std::string error;
    ASSERT_TRUE(peer.Start(&error)) << error;
    ServerProcess server;
    ASSERT_TRUE(server.Start(peer.Target() + QStringList{"--timeout", "300", "--retries", "2", "--interval", "100"}));
    Client client(server.port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(Eventually([&] { return client.ReadHolding(12, 18) == 0; })) << "never fresh";
    ASSERT_TRUE(Eventually([&] { return peer.requests() >= script.silentAfter; }));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(client.ReadHolding(12, 18), 0x0B) << "served as fresh 1.5 s after the controller went quiet";
    EXPECT_EQ(server.Stop(), 0);
}

TEST(ModbusEngine, AStationThatDoesNotAnswerHoldsUpNoOtherStationsWrites)
{
    // Station 2 is not there: each of its passes would take three blocks'
    // time-outs, 2.1 s, longer than the client waits for a write's answer.
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--tcp", "0"}));
    ServerProcess server;
    ASSERT_TRUE(server.Start({"--tcp", sim.line(), "--station", "1,2", "--timeout", "600", "--retries", "0"}));
    Client one(server.port(), 1);
    Client two(server.port(), 2);
    ASSERT_TRUE(one.connected() && two.connected());
    // Once station 2 has missed its passes it is tried now and then, each
    // try a short pass; a write to it fails at once, not after its time-out.
    ASSERT_TRUE(Eventually(
        [&] {
            const auto sent = std::chrono::steady_clock::now();
            return two.WriteRegister(20, 1) == 0x0B && std::chrono::steady_clock::now() - sent < 300ms;
        },
        30000));
    one.SetTimeoutMs(1500);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(one.WriteRegister(20, 100 + i), 0) << "write " << i << " waited behind station 2";
        std::this_thread::sleep_for(250ms);
    }
    two.SetTimeoutMs(1500);
    EXPECT_EQ(two.WriteRegister(20, 1), 0x0B);
    EXPECT_EQ(server.Stop(), 0);
}

TEST(ModbusEngine, AnAcknowledgedWriteIsReadBackAtOnce)
{
    // Rounds three seconds apart: the next read of the block is far off.
    ServerProcess server;
    ASSERT_TRUE(server.Start({"--simulate", "--interval", "3000"}));
    Client client(server.port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(Eventually([&] { return client.ReadHolding(20, 5) == 0; }));
    ASSERT_EQ(client.WriteRegister(21, 4321), 0);
    std::vector<uint16_t> values;
    ASSERT_EQ(client.ReadHolding(21, 1, &values), 0);
    EXPECT_EQ(values, std::vector<uint16_t>{4321}) << "the value before the write";
    EXPECT_EQ(server.Stop(), 0);
}

TEST(ModbusEngine, CountEndsTheRunEvenWithoutALine)
{
    QProcess modbus;
    modbus.start(kModbus,
                 {"--tcp", QString("127.0.0.1:%1").arg(ClosedPort()), "--listen", "127.0.0.1:0", "--count", "3"});
    ASSERT_TRUE(modbus.waitForStarted(5000));
    const bool ended = modbus.waitForFinished(20000);
    if (!ended) {
        modbus.kill();
        modbus.waitForFinished(2000);
    }
    ASSERT_TRUE(ended) << "three rounds without a line did not end the run";
    EXPECT_EQ(modbus.exitCode(), 0) << modbus.readAllStandardError().toStdString();
}

}  // namespace
}  // namespace tavkon::modbustest
