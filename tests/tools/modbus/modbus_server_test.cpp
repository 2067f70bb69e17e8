// tavkon-modbus run as a user runs it, against the built-in simulator or a
// tavkon-sim process, and talked to by a libmodbus client: the exception
// table, writes that reach the controllers, and the faults a server meets.
#include "../tool_runs.h"
#include "modbus_runs.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <functional>
#include <ostream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavkon::modbustest {
namespace {

using tooltest::kPolledStartImage;
using tooltest::SimProcess;

// Registers 0 and 12 to 29 of the simulator's start image (2, 10 and 11
// move with --live; the start image holds them too, as no test sets it).
std::vector<uint16_t> StartImage(int first, int count)
{
    std::vector<uint16_t> values;
    for (int r = first; r < first + count; ++r)
        values.push_back(static_cast<uint16_t>(kPolledStartImage.at(QString::number(r))));
    return values;
}

const QStringList kQuick = {"--retries", "0", "--timeout", "150"};

enum class Setup { Simulate, EveryReplyDropped, LineDown };

struct ExceptionCase {
    const char* name;
    Setup setup;
    QStringList extra;
    std::function<int(Client&)> request;
    int expected;
};

void PrintTo(const ExceptionCase& c, std::ostream* os)
{
    *os << c.name;
}

class ExceptionTable : public ::testing::TestWithParam<ExceptionCase> {};

TEST_P(ExceptionTable, AnswersWithItsException)
{
    const ExceptionCase& c = GetParam();
    QStringList arguments = c.extra + kQuick;
    if (c.setup == Setup::LineDown)
        arguments << "--tcp" << QString("127.0.0.1:%1").arg(ClosedPort());
    else
        arguments << "--simulate";
    if (c.setup == Setup::EveryReplyDropped)
        arguments << "--drop"
                  << "100%";
    ServerProcess server;
    ASSERT_TRUE(server.Start(arguments));
    Client client(server.port());
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(c.request(client), c.expected);
    // Counted by its code.
    QByteArray err;
    EXPECT_EQ(server.Stop(&err), 0);
    const QString code = QString("%1 1").arg(c.expected, 2, 16, QChar('0')).toUpper();
    EXPECT_TRUE(QString::fromUtf8(err).contains(code)) << err.toStdString();
}

const ExceptionCase kExceptionCases[] = {
    {"UnwritableRegister", Setup::Simulate, {}, [](Client& c) { return c.WriteRegister(5, 1); }, 0x02},
    {"MultipleWriteOfUnwritableRegistersOnly",
     Setup::Simulate,
     {},
     [](Client& c) {
         return c.WriteRegisters(17, {1, 2, 3});
     },
     0x02},
    {"MultipleWriteSpanningUnwritableRegisters",
     Setup::Simulate,
     {},
     [](Client& c) {
         return c.WriteRegisters(19, {1, 2});
     },
     0x03},
    {"MultiStationWriteOfAnMRegister",
     Setup::Simulate,
     {"--multi-station"},
     [](Client& c) { return c.WriteRegister(21, 7); },
     0x02},
    {"ReadPastRegister99", Setup::Simulate, {}, [](Client& c) { return c.ReadHolding(95, 10); }, 0x02},
    {"WritePastRegister99",
     Setup::Simulate,
     {"--variant", "binary"},
     [](Client& c) {
         return c.WriteRegisters(99, {1, 2});
     },
     0x02},
    {"RegisterNoBlockReads", Setup::Simulate, {}, [](Client& c) { return c.ReadHolding(50, 1); }, 0x0B},
    {"ValueNeverReadAsEveryReplyIsLost",
     Setup::EveryReplyDropped,
     {},
     [](Client& c) { return c.ReadHolding(12, 4); },
     0x0B},
    {"WriteGivenUp", Setup::EveryReplyDropped, {}, [](Client& c) { return c.WriteRegister(20, 1500); }, 0x0B},
    {"WriteWhileTheLineIsDown", Setup::LineDown, {}, [](Client& c) { return c.WriteRegister(20, 1500); }, 0x04},
    {"ReadWhileTheLineIsDown", Setup::LineDown, {}, [](Client& c) { return c.ReadInput(0, 1); }, 0x0B},
    {"Coils", Setup::Simulate, {}, [](Client& c) { return c.ReadCoils(0, 8); }, 0x01},
    {"DiscreteInputs", Setup::Simulate, {}, [](Client& c) { return c.ReadDiscreteInputs(0, 8); }, 0x01},
    {"CoilWrite", Setup::Simulate, {}, [](Client& c) { return c.WriteCoil(0, true); }, 0x01},
    {"UnitOfNoStation", Setup::Simulate, {"--unit-map", "9=1"}, [](Client& c) { return c.ReadHolding(12, 1); }, 0x0A},
};

INSTANTIATE_TEST_SUITE_P(Modbus, ExceptionTable, ::testing::ValuesIn(kExceptionCases),
                         [](const ::testing::TestParamInfo<ExceptionCase>& info) { return info.param.name; });

class ModbusServer : public ::testing::Test {
protected:
    // These tests are about the server, not the line: a loaded test machine
    // may hold the built-in simulator's replies past the default 300 ms, so
    // the line waits longer unless a test sets its own time-out.
    void Serve(QStringList arguments)
    {
        if (arguments.contains("--simulate") && !arguments.contains("--timeout"))
            arguments << "--timeout"
                      << "2000";
        ASSERT_TRUE(server.Start(arguments));
    }
    // Waits until the registers read fresh.
    bool Fresh(Client& c, int first, int count)
    {
        return Eventually([&] { return c.ReadHolding(first, count) == 0; });
    }

    ServerProcess server;
};

TEST_F(ModbusServer, ReadsByBothFunctionsGiveTheControllersValues)
{
    Serve({"--simulate"});
    Client c(server.port());
    ASSERT_TRUE(Fresh(c, 12, 18));
    std::vector<uint16_t> holding, input;
    ASSERT_EQ(c.ReadHolding(12, 18, &holding), 0);
    ASSERT_EQ(c.ReadInput(12, 18, &input), 0);
    EXPECT_EQ(holding, StartImage(12, 18));
    EXPECT_EQ(input, holding);
    ASSERT_EQ(c.ReadHolding(0, 1, &holding), 0);
    EXPECT_EQ(holding, StartImage(0, 1));
    // 1 lies between 0 and 2, which are read: no block holds it.
    EXPECT_EQ(c.ReadHolding(0, 3), 0x0B);
}

TEST_F(ModbusServer, AMultipleWriteReachesEveryRegisterAndReadsBack)
{
    Serve({"--simulate"});
    Client c(server.port());
    ASSERT_TRUE(Fresh(c, 20, 5));
    // 20 is an "S" write, 21 to 24 "M" writes, five driver writes in all.
    const std::vector<uint16_t> values = {2000, 2101, 2202, 2303, 2404};
    ASSERT_EQ(c.WriteRegisters(20, values), 0);
    std::vector<uint16_t> back;
    EXPECT_TRUE(Eventually([&] { return c.ReadHolding(20, 5, &back) == 0 && back == values; }))
        << "read back: " << (back.empty() ? 0 : back[0]);
    // Untouched beside them.
    ASSERT_EQ(c.ReadHolding(16, 1, &back), 0);
    EXPECT_EQ(back, StartImage(16, 1));
}

TEST_F(ModbusServer, ARefusedMultipleWriteWritesNothing)
{
    Serve({"--simulate"});
    Client c(server.port());
    ASSERT_TRUE(Fresh(c, 16, 9));
    ASSERT_EQ(c.WriteRegisters(16, {7, 7, 7, 7, 7}), 0x03);
    // Two full rounds of reads later the registers still hold the model's values.
    const long exchanges = CountOf(server.Counts(), "exchanges");
    ASSERT_TRUE(Eventually([&] { return CountOf(server.Counts(), "exchanges") >= exchanges + 6; }));
    std::vector<uint16_t> back;
    ASSERT_EQ(c.ReadHolding(16, 9, &back), 0);
    EXPECT_EQ(back, StartImage(16, 9));
}

TEST_F(ModbusServer, BinaryVariantServesWhatWasAcknowledged)
{
    Serve({"--simulate", "--variant", "binary"});
    Client c(server.port());
    // Nothing is read in this variant: a register is known once written.
    EXPECT_EQ(c.ReadHolding(5, 1), 0x0B);
    ASSERT_EQ(c.WriteRegister(5, 4321), 0);
    std::vector<uint16_t> back;
    ASSERT_EQ(c.ReadHolding(5, 1, &back), 0);
    EXPECT_EQ(back, std::vector<uint16_t>{4321});
}

TEST_F(ModbusServer, UnitMapServesAStationUnderAnotherUnit)
{
    Serve({"--simulate", "--station", "1,3", "--unit-map", "17=3"});
    Client mapped(server.port(), 17), own(server.port(), 3), first(server.port(), 1);
    ASSERT_TRUE(Fresh(mapped, 12, 4));
    EXPECT_EQ(own.ReadHolding(12, 4), 0x0A);
    EXPECT_TRUE(Fresh(first, 12, 4));
    // A write through the mapped unit reaches station 3 only.
    ASSERT_EQ(mapped.WriteRegister(20, 3333), 0);
    std::vector<uint16_t> three, one;
    EXPECT_TRUE(Eventually([&] { return mapped.ReadHolding(20, 1, &three) == 0 && three[0] == 3333; }));
    ASSERT_EQ(first.ReadHolding(20, 1, &one), 0);
    EXPECT_EQ(one, StartImage(20, 1));
}

// The simulator on a TCP port, killed while served.
class SimulatorKilled : public ModbusServer {
protected:
    void StartBoth(const QStringList& extra)
    {
        ASSERT_TRUE(sim.Start({"--tcp", "0"}));
        Serve(QStringList{"--tcp", sim.line(), "--timeout", "300"} + extra);
        client = std::make_unique<Client>(server.port());
        ASSERT_TRUE(Fresh(*client, 12, 18));
        // Counted before the kill: the loop may notice the loss before a
        // count asked for afterwards is answered.
        lostBefore = CountOf(server.Counts(), "times");
        ::kill(static_cast<pid_t>(sim.pid()), SIGKILL);
    }

    SimProcess sim;
    std::unique_ptr<Client> client;
    long lostBefore = 0;
};

TEST_F(SimulatorKilled, ReadsGoToGatewayTargetAndWritesToServerFailure)
{
    StartBoth({});
    EXPECT_TRUE(Eventually([&] { return client->ReadHolding(12, 18) == 0x0B; }));
    EXPECT_TRUE(Eventually([&] { return client->WriteRegister(20, 1500) == 0x04; }));
    EXPECT_EQ(client->ReadHolding(0, 1), 0x0B);
    EXPECT_GE(CountOf(server.Counts(), "times"), 1) << "the line loss is counted";
}

TEST_F(SimulatorKilled, ServeStaleAnswersTheLastValuesWithinItsBound)
{
    StartBoth({"--serve-stale", "600"});
    ASSERT_TRUE(Eventually([&] { return CountOf(server.Counts(), "times") > lostBefore; }));
    std::vector<uint16_t> values;
    ASSERT_EQ(client->ReadHolding(12, 18, &values), 0);
    EXPECT_EQ(values, StartImage(12, 18));
    EXPECT_EQ(client->WriteRegister(20, 1500), 0x04);
}

TEST_F(SimulatorKilled, ServingResumesWhenTheLineIsBack)
{
    StartBoth({});
    ASSERT_TRUE(Eventually([&] { return client->ReadHolding(12, 1) == 0x0B; }));
    const QString port = sim.line().section(':', -1);
    SimProcess again;
    ASSERT_TRUE(again.Start({"--tcp", port}));
    EXPECT_TRUE(Fresh(*client, 12, 18));
    EXPECT_EQ(client->WriteRegister(20, 1234), 0);
}

TEST_F(ModbusServer, AFloodOfClientsIsServedInFull)
{
    constexpr int kClients = 32, kReads = 100;
    Serve({"--simulate", "--max-clients", "32"});
    {
        Client probe(server.port());
        ASSERT_TRUE(Fresh(probe, 12, 18));
    }
    std::atomic<int> good{0}, bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kClients; ++t) {
        threads.emplace_back([&] {
            Client c(server.port());
            std::vector<uint16_t> values;
            for (int i = 0; i < kReads; ++i) {
                if (c.ReadHolding(12, 18, &values) == 0 && values == StartImage(12, 18))
                    ++good;
                else
                    ++bad;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(good, kClients * kReads);
    EXPECT_EQ(bad, 0);
}

TEST_F(ModbusServer, AClientOverMaxClientsTakesThePlaceOfTheLongestIdle)
{
    Serve({"--simulate", "--max-clients", "2"});
    Client a(server.port()), b(server.port());
    ASSERT_TRUE(Fresh(a, 12, 1));
    ASSERT_EQ(b.ReadHolding(12, 1), 0);
    Client third(server.port());
    EXPECT_EQ(third.ReadHolding(12, 1), 0);
    EXPECT_EQ(b.ReadHolding(12, 1), 0);
    EXPECT_EQ(a.ReadHolding(12, 1), -1) << "a was idle longest";
    const QString counts = server.Counts();
    EXPECT_EQ(CountOf(counts, "evicted"), 1) << counts.toStdString();
    EXPECT_EQ(CountOf(counts, "refused over --max-clients"), 0) << counts.toStdString();
}

TEST_F(ModbusServer, AClientOverMaxClientsIsRefusedWhileEveryOtherIsBusy)
{
    // A write the line never acknowledges keeps its client busy for a while.
    Serve({"--simulate", "--max-clients", "1", "--drop", "100%", "--retries", "0", "--timeout", "1000"});
    Client writer(server.port());
    std::atomic<int> written{-2};
    std::thread write([&] { written = writer.WriteRegister(20, 1500); });
    const QRegularExpression requests("requests (\\d+)");
    const bool writing = Eventually([&] { return requests.match(server.Counts()).captured(1) == "1"; }, 10000);
    EXPECT_TRUE(writing) << "the write never came";
    if (writing) {
        Client late(server.port());
        EXPECT_EQ(late.ReadHolding(12, 1), -1);
    }
    write.join();
    EXPECT_EQ(written, 0x0B);
    const QString counts = server.Counts();
    EXPECT_EQ(CountOf(counts, "refused over --max-clients"), 1) << counts.toStdString();
    EXPECT_EQ(CountOf(counts, "evicted"), 0) << counts.toStdString();
}

TEST_F(ModbusServer, AWriteWaitingForTheLineHoldsUpNoOtherClientAndItsClientsNextRequestComesAfterIt)
{
    // Every reply lost: a write waits a second for its acknowledgement, then is given up.
    Serve({"--simulate", "--drop", "100%", "--retries", "0", "--timeout", "1000"});
    Client other(server.port());
    ASSERT_TRUE(other.connected());
    ASSERT_EQ(other.ReadHolding(12, 1), 0x0B) << "served before the write";
    // A write of register 20 and a read right behind it, in one send().
    const int writer = RawConnect(server.port());
    ASSERT_GE(writer, 0);
    std::vector<uint8_t> both = {0, 1, 0, 0, 0, 6, 1, 0x06, 0, 20, 0x05, 0xDC};
    const std::vector<uint8_t> read = ReadRequest(2, 12, 1);
    both.insert(both.end(), read.begin(), read.end());
    ASSERT_EQ(send(writer, both.data(), both.size(), MSG_NOSIGNAL), ssize_t(both.size()));
    const QRegularExpression requests("requests (\\d+)");
    ASSERT_TRUE(Eventually([&] { return requests.match(server.Counts()).captured(1) == "2"; }, 10000))
        << "the write never came";
    // Meanwhile the other client is answered at once, again and again.
    QElapsedTimer served;
    served.start();
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(other.ReadHolding(12, 1), 0x0B);
    EXPECT_LT(served.elapsed(), 500) << "ms for ten reads while the write waited";
    pollfd p{writer, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "the writer was answered before the line gave the write up";
    // The write's answer first, then the read's, which waited behind it.
    const std::vector<uint8_t> first = RawReply(writer, 10000);
    const std::vector<uint8_t> second = RawReply(writer, 10000);
    EXPECT_EQ(first, (std::vector<uint8_t>{0, 1, 0, 0, 0, 3, 1, 0x86, 0x0B}));
    EXPECT_EQ(second, (std::vector<uint8_t>{0, 2, 0, 0, 0, 3, 1, 0x83, 0x0B}));
    close(writer);
}

TEST_F(ModbusServer, AClientOutsideAllowIsRefusedAtAccept)
{
    Serve({"--simulate", "--allow", "10.0.0.0/8"});
    Client c(server.port());
    EXPECT_EQ(c.ReadHolding(12, 1), -1);
    EXPECT_EQ(CountOf(server.Counts(), "refused outside --allow"), 1);
}

TEST_F(ModbusServer, BadClientsAreDisconnectedWithoutHoldingUpOthers)
{
    Serve({"--simulate", "--idle-timeout", "2"});
    Client good(server.port());
    ASSERT_TRUE(Fresh(good, 12, 1));

    // Garbage: no Modbus header at all.
    const int garbage = RawConnect(server.port());
    const char http[] = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(send(garbage, http, sizeof http - 1, 0), static_cast<ssize_t>(sizeof http - 1));
    EXPECT_TRUE(ClosedByServer(garbage, 10000));
    close(garbage);

    // Half a request, the connection kept open: the server stops waiting.
    const int half = RawConnect(server.port());
    const uint8_t start[] = {0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03};
    ASSERT_EQ(send(half, start, sizeof start, 0), static_cast<ssize_t>(sizeof start));
    // Meanwhile the others are served.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(good.ReadHolding(12, 1), 0);
    EXPECT_TRUE(ClosedByServer(half, 10000));
    close(half);

    // Half a request, then gone.
    const int gone = RawConnect(server.port());
    ASSERT_EQ(send(gone, start, sizeof start, 0), static_cast<ssize_t>(sizeof start));
    close(gone);

    // Nothing at all, past --idle-timeout.
    const int silent = RawConnect(server.port());
    EXPECT_TRUE(ClosedByServer(silent, 15000));
    close(silent);

    // The good client was silent meanwhile too: a new one is served.
    Client next(server.port());
    EXPECT_EQ(next.ReadHolding(12, 1), 0);
    const QString counts = server.Counts();
    EXPECT_EQ(CountOf(counts, "dropped for bad requests"), 2) << counts.toStdString();
    EXPECT_GE(CountOf(counts, "for silence"), 1) << counts.toStdString();
}

}  // namespace
}  // namespace tavkon::modbustest
