// tavkon-modbus under clients that hold on to its connections: idle ones
// that fill --max-clients, ones that never read their answers, more than a
// select() set holds, more than its open-file limit; and requests of
// functions it does not serve, or serves beside the registers (the device
// identification). Every test starts and stops its own server and clients,
// on loopback.
#include "modbus_runs.h"

#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavkon::modbustest {
namespace {

// Raw connections closed when the test ends, whatever its outcome.
class Connections {
public:
    ~Connections()
    {
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
    }
    // One more to `port`; false when it could not be made.
    bool Open(int port)
    {
        const int fd = RawConnect(port);
        fds.push_back(fd);
        return fd >= 0;
    }
    void Close(size_t i)
    {
        if (fds[i] >= 0)
            close(fds[i]);
        fds[i] = -1;
    }

    std::vector<int> fds;
};

// A read of register 12 on `fd` answered in full within `limitMs`.
bool Answered(int fd, uint16_t transaction, int limitMs)
{
    const std::vector<uint8_t> request = ReadRequest(transaction, 12, 1);
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return false;
    const std::vector<uint8_t> reply = RawReply(fd, limitMs);
    return reply.size() == 11 && reply[0] == transaction >> 8 && reply[1] == (transaction & 0xFF) && reply[7] == 0x03;
}

// The processor time of process `pid` so far, user and system, in ms.
long CpuMs(qint64 pid)
{
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QString text = QString::fromLatin1(stat.readAll());
    // The fields after the command's closing parenthesis: state is field 3,
    // utime 14 and stime 15.
    const QStringList fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const long ticks = fields[11].toLong() + fields[12].toLong();
    return ticks * 1000 / sysconf(_SC_CLK_TCK);
}

// The clients the server holds now, from its counts.
long ClientsNow(ServerProcess& server)
{
    return CountOf(server.Counts(), "now");
}

class ModbusConnections : public ::testing::Test {
protected:
    void Serve(QStringList arguments, const QStringList& wrapper = {})
    {
        arguments << "--simulate"
                  << "--timeout"
                  << "2000";
        ASSERT_TRUE(server.Start(arguments, wrapper));
        Client probe(server.port());
        ASSERT_TRUE(Eventually([&] { return probe.ReadHolding(12, 18) == 0; })) << "the registers never read fresh";
    }

    ServerProcess server;
};

TEST_F(ModbusConnections, IdleConnectionsAtMaxClientsMakeRoomForANewClient)
{
    Serve({"--max-clients", "16", "--idle-timeout", "60"});
    Connections idle;
    for (int i = 0; i < 16; ++i) {
        ASSERT_TRUE(idle.Open(server.port()));
        // Accepted in this order, so the first is idle the longest.
        ASSERT_TRUE(Eventually([&] { return ClientsNow(server) == i + 1; }, 10000));
    }
    Client good(server.port());
    ASSERT_TRUE(good.connected());
    EXPECT_EQ(good.ReadHolding(12, 1), 0);
    EXPECT_TRUE(ClosedByServer(idle.fds[0], 5000)) << "the longest idle made room";
    // Opened again, it takes the place of the next longest idle, not the
    // good client's, which was active since.
    idle.Close(0);
    ASSERT_TRUE(idle.Open(server.port()));
    EXPECT_TRUE(ClosedByServer(idle.fds[1], 5000));
    EXPECT_EQ(good.ReadHolding(12, 1), 0);
    EXPECT_TRUE(Answered(idle.fds.back(), 7, 10000)) << "the newest is served too";
    const QString counts = server.Counts();
    EXPECT_EQ(CountOf(counts, "evicted"), 2) << counts.toStdString();
    EXPECT_EQ(CountOf(counts, "refused over --max-clients"), 0) << counts.toStdString();
    EXPECT_EQ(server.Stop(), 0);
}

// Requests of functions the server does not serve, whatever their length:
// exception 01, and the connection stays open.
TEST_F(ModbusConnections, UnservedFunctionsAnswerIllegalFunctionOnAnOpenConnection)
{
    Serve({});
    Client c(server.port());
    ASSERT_TRUE(c.connected());
    struct Case {
        const char* name;
        std::vector<uint8_t> request;  // unit, function, data
    };
    std::vector<Case> cases = {
        {"08 diagnostics, return query data", {1, 0x08, 0x00, 0x00, 0x12, 0x34}},
        {"2B/0D encapsulated interface", {1, 0x2B, 0x0D, 0x00, 0x00}},
        {"07 read exception status, no data", {1, 0x07}},
        {"11 report server id", {1, 0x11}},
        {"14 read file record", {1, 0x14, 0x07, 0x06, 0x00, 0x04, 0x00, 0x01, 0x00, 0x02}},
        {"16 mask write register", {1, 0x16, 0x00, 0x14, 0x00, 0xF2, 0x00, 0x25}},
        {"17 read/write multiple registers", {1, 0x17, 0, 12, 0, 1, 0, 20, 0, 1, 2, 0, 7}},
        {"18 read FIFO queue", {1, 0x18, 0x04, 0xDE}},
        {"41, a user function, with nothing", {1, 0x41}},
        {"64 with 200 bytes", {1, 0x64}},
        {"80", {1, 0x80}},
        {"81 with data", {1, 0x81, 0, 12, 0, 1}},
        {"FF with 252 bytes, the most a request holds", {1, 0xFF}},
    };
    cases[9].request.resize(2 + 200, 0x55);
    cases[12].request.resize(2 + 252, 0xAA);
    std::vector<uint16_t> values;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<uint8_t> reply;
        ASSERT_TRUE(c.Raw(k.request, &reply)) << "no answer";
        const uint8_t function = k.request[1];
        // A function byte with the top bit set already cannot carry it again:
        // the exception answers with the request's own byte.
        const uint8_t answered = function >= 0x80 ? function : function | 0x80;
        EXPECT_EQ(reply, (std::vector<uint8_t>{0, 0, 0, 0, 0, 3, 1, answered, 0x01}));
        ASSERT_EQ(c.ReadHolding(12, 1, &values), 0) << "the connection is still served";
    }
    const QString counts = server.Counts();
    EXPECT_EQ(CountOf(counts, "dropped for bad requests"), 0) << counts.toStdString();
    EXPECT_TRUE(counts.contains(QString("01 %1").arg(cases.size()))) << counts.toStdString();
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(ModbusConnections, ReadDeviceIdentificationNamesTheServer)
{
    Serve({});
    Connections c;
    ASSERT_TRUE(c.Open(server.port()));
    const std::vector<uint8_t> request = {0, 9, 0, 0, 0, 5, 1, 0x2B, 0x0E, 0x01, 0x00};
    ASSERT_EQ(send(c.fds[0], request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    const std::vector<uint8_t> reply = RawReply(c.fds[0], 10000);
    ASSERT_GE(reply.size(), 14u);
    EXPECT_EQ(std::vector<uint8_t>(reply.begin(), reply.begin() + 14),
              (std::vector<uint8_t>{0, 9, 0, 0, reply[4], reply[5], 1, 0x2B, 0x0E, 0x01, 0x81, 0, 0, 3}));
    std::vector<std::string> objects;
    for (size_t at = 14; at + 2 <= reply.size() && objects.size() < 3; at += 2 + reply[at + 1]) {
        EXPECT_EQ(reply[at], objects.size());
        objects.emplace_back(reply.begin() + long(at) + 2,
                             reply.begin() + long(std::min(reply.size(), at + 2 + reply[at + 1])));
    }
    EXPECT_EQ(objects, (std::vector<std::string>{"Tavkon", "tavkon-modbus", TAVKON_VERSION}));
    EXPECT_TRUE(Answered(c.fds[0], 10, 10000)) << "the connection is still served";
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(ModbusConnections, MoreClientsThanASelectSetHoldsAreServed)
{
    constexpr int kRaw = 1020;
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlim_t want = 4096;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < want)
        GTEST_SKIP() << "the open-file limit's hard bound " << limit.rlim_max << " is below " << want;
    const rlimit before = limit;
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, want);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    struct Restore {
        rlimit limit;
        ~Restore() { setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{before};

    // The server inherits the raised limit.
    Serve({"--max-clients", "1024", "--idle-timeout", "120"});
    // This one waits with select(): made while its descriptor is low.
    Client early(server.port());
    ASSERT_TRUE(early.connected());
    Connections many;
    for (int i = 0; i < kRaw; ++i)
        ASSERT_TRUE(many.Open(server.port())) << "connection " << i;
    // Every one is served, the server's descriptors past FD_SETSIZE among them.
    int answered = 0;
    for (int i = 0; i < kRaw; ++i)
        answered += Answered(many.fds[size_t(i)], static_cast<uint16_t>(i), 10000);
    EXPECT_EQ(answered, kRaw);
    EXPECT_GE(ClientsNow(server), kRaw + 1);
    EXPECT_EQ(early.ReadHolding(12, 1), 0);
    EXPECT_EQ(server.Stop(), 0) << "it ends as asked, with every client still connected";
}

// Clients that send requests as fast as the server takes them and never
// read an answer, each on a thread of its own until the test ends or the
// server closes the connection.
class Flooders {
public:
    ~Flooders()
    {
        stop_ = true;
        for (std::thread& t : threads_)
            t.join();
    }
    // A connection whose receiving side holds little, so that the answers
    // left unread fill it soon.
    bool Start(int port)
    {
        if (!connections_.Open(port))
            return false;
        const int fd = connections_.fds.back();
        const int small = 4096;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        threads_.emplace_back([this, fd] { Flood(fd); });
        return true;
    }
    int fd(size_t i) const { return connections_.fds[i]; }

private:
    void Flood(int fd)
    {
        std::vector<uint8_t> burst;
        for (int i = 0; i < 1000; ++i) {
            const std::vector<uint8_t> r = ReadRequest(static_cast<uint16_t>(i), 10, 20);
            burst.insert(burst.end(), r.begin(), r.end());
        }
        size_t at = 0;
        while (!stop_) {
            const ssize_t n = send(fd, burst.data() + at, burst.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                at = (at + size_t(n)) % burst.size();
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return;  // closed by the server
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 100);
        }
    }

    Connections connections_;
    std::vector<std::thread> threads_;
    std::atomic<bool> stop_{false};
};

// The requests the server has taken so far.
long Requests(ServerProcess& server)
{
    const QRegularExpressionMatch m = QRegularExpression("requests (\\d+)").match(server.Counts());
    return m.hasMatch() ? m.captured(1).toLong() : -1;
}

// True once the server has taken no request for a second and a half while
// the flooders go on sending: every flooder's thread is then held in send().
bool AllHeld(ServerProcess& server)
{
    long last = -1;
    return Eventually(
        [&] {
            QThread::msleep(1500);
            const long now = Requests(server);
            const bool still = now > 0 && now == last;
            last = now;
            return still;
        },
        60000);
}

TEST_F(ModbusConnections, ClientsThatNeverReadTheirAnswersMakeRoomForAGoodOne)
{
    Serve({"--max-clients", "16", "--idle-timeout", "60"});
    Flooders flooders;
    for (int i = 0; i < 16; ++i)
        ASSERT_TRUE(flooders.Start(server.port()));
    ASSERT_TRUE(AllHeld(server)) << "the server went on taking requests";
    ASSERT_EQ(ClientsNow(server), 16);
    Client good(server.port());
    ASSERT_TRUE(good.connected());
    EXPECT_EQ(good.ReadHolding(12, 1), 0);
    EXPECT_EQ(good.ReadHolding(12, 1), 0);
    const QString counts = server.Counts();
    EXPECT_EQ(CountOf(counts, "evicted"), 1) << counts.toStdString();
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(ModbusConnections, AClientThatLeavesItsAnswersUntakenIsDisconnectedAfterTheIdleTimeout)
{
    Serve({"--idle-timeout", "2"});
    Flooders flooder;
    ASSERT_TRUE(flooder.Start(server.port()));
    ASSERT_TRUE(Eventually([&] { return ClientsNow(server) == 1; }, 10000));
    ASSERT_TRUE(Eventually([&] { return ClientsNow(server) == 0; }, 30000)) << "still connected";
    const QString counts = server.Counts();
    EXPECT_EQ(CountOf(counts, "for answers not taken"), 1) << counts.toStdString();
    EXPECT_EQ(CountOf(counts, "for silence"), 0) << counts.toStdString();
    EXPECT_TRUE(ClosedByServer(flooder.fd(0), 10000));
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(ModbusConnections, AtTheOpenFileLimitItWaitsWithoutSpinningAndServesOnceClientsLeave)
{
    // 64 descriptors, the hard bound too, so that the server cannot raise it.
    Serve({"--max-clients", "1024", "--interval", "500"}, {"prlimit", "--nofile=64:64", "--"});
    Connections clients;
    for (int i = 0; i < 80; ++i)
        ASSERT_TRUE(clients.Open(server.port())) << "connection " << i;
    // The first ones are accepted and served; the rest wait in the backlog.
    size_t served = 0;
    while (served < clients.fds.size() && Answered(clients.fds[served], 1, 3000))
        ++served;
    ASSERT_GT(served, 10u);
    ASSERT_LT(served, clients.fds.size()) << "the limit was never reached";
    // At the limit for three seconds: the server sleeps between its tries.
    const long cpuBefore = CpuMs(server.pid());
    QThread::msleep(3000);
    const long cpu = CpuMs(server.pid()) - cpuBefore;
    EXPECT_LT(cpu, 600) << "ms of processor time in 3 s at the open-file limit";
    // Once served clients leave, the waiting ones are accepted and served:
    // the first one's request sent above first.
    for (size_t i = 0; i < served; ++i)
        clients.Close(i);
    const std::vector<uint8_t> late = RawReply(clients.fds[served], 10000);
    EXPECT_EQ(late.size(), 11u) << "the request sent while at the limit is answered";
    for (size_t i = served; i < clients.fds.size() && i < served + 20; ++i)
        EXPECT_TRUE(Answered(clients.fds[i], 2, 10000)) << "waiting client " << i;
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
}  // namespace tavkon::modbustest
