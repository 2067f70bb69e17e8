// tavkon-gateway where a plant running it for months takes it: a stalled
// broker, floods of requests and of bytes, access rules, a peer that never
// lets the line go quiet, and the start-up of a service.
#include "gateway_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tavkon::testing {
namespace {

using namespace std::chrono_literals;

// The gateway's memory is bounded in the Release build at what
// docs/gateway.md states; here, under AddressSanitizer with a small
// quarantine, as growth over its running level.
constexpr long kStalledGrowthKb = 24 * 1024;

// Freed memory that AddressSanitizer holds back still counts as resident, so with its usual large
// quarantine a busy gateway would seem to grow although it keeps nothing. The rest of the
// environment is passed on unchanged.
QProcessEnvironment SmallQuarantine()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // insert() replaces any ASAN_OPTIONS inherited from the shell, so the figures measured don't
    // depend on who starts the tests.
    environment.insert("ASAN_OPTIONS", "quarantine_size_mb=1:thread_local_quarantine_size_kb=64");
    return environment;
}

// Checks `done` on the messages so far every 200 ms, up to `timeout`: for
// conditions too costly to check at every one of many thousand messages.
bool Eventually(TestWatcher& watcher, const std::function<bool(const std::vector<Received>&)>& done,
                std::chrono::milliseconds timeout)
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The check comes before the look at the clock, so `done` runs at least once, and once
        // more after the last sleep. A call can therefore outlast `timeout` by one pause of 200 ms
        // plus the check itself.
        if (watcher.Check(done))
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(200ms);
    }
}

// Counts messages, not distinct payloads: a result delivered twice counts twice. The topic must
// match in full.
int CountOn(const std::vector<Received>& ms, const std::string& topic)
{
    int n = 0;
    for (const Received& m : ms)
        n += m.topic == topic;
    return n;
}

// The results on `topic`, by the request's id.
std::map<std::string, std::vector<QJsonObject>> ResultsById(const std::vector<Received>& ms, const std::string& topic)
{
    // The results of one id stay in order of arrival, so a caller can tell one answer from two. A
    // payload that is not a JSON object, or has no string id, lands under the empty id.
    std::map<std::string, std::vector<QJsonObject>> byId;
    for (const Received& m : ms)
        if (m.topic == topic)
            byId[Json(m.payload)["id"].toString().toStdString()].push_back(Json(m.payload));
    return byId;
}

// Takes the gateway's memory once it runs evenly, stops the broker while the polling goes on, and
// compares the highest sample with that level. The final state is then read through a client that
// saw nothing of the stall.
TEST_F(GatewayTest, AStalledBrokerCostsBoundedMemoryAndEveryTopicIsRightOnceItResumes)
{
    StartBroker();
    StartSim({});
    Watch();
    // The keepalive of 5 s is shorter than the 20 s pause below, so the gateway also meets a
    // broker that leaves its pings unanswered. Without a pause between cycles it has as much as
    // possible to publish meanwhile.
    StartGateway({"--interval", "0", "--keepalive", "5"}, SmallQuarantine());
    ASSERT_TRUE(WaitForLast(kPrefix + "/status", "online"));
    ASSERT_TRUE(watcher_.WaitFor(AllStaticValuesIn, kSettle));
    std::this_thread::sleep_for(3s);  // its running level
    const long before = GatewayMemoryKb("VmRSS");
    // GatewayMemoryKb() gives -1 for a process that is gone, which would make a meaningless
    // baseline.
    ASSERT_GT(before, 0);

    broker_.Pause();
    long most = before;
    // 40 samples 500 ms apart make a stall of 20 s. The highest one is kept because memory may be
    // given back before the end; a sample of -1 cannot raise it.
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(500ms);
        most = std::max(most, GatewayMemoryKb("VmRSS"));
    }
    broker_.Resume();
    EXPECT_LT(most - before, kStalledGrowthKb) << "from " << before << " kB to " << most << " kB";

    // A new subscriber gets the whole state from the broker's store.
    TestWatcher fresh;
    ASSERT_TRUE(fresh.Connect(broker_.port(), kPrefix + "/#"));
    EXPECT_TRUE(fresh.WaitFor(
        [](const std::vector<Received>& ms) {
            // Register 29 is among those sent as two digits, so its start value is 100 + 29 = 129.
            // The same number must stand in the state message and on the register's own topic,
            // which AllStaticValuesIn checks.
            return AllStaticValuesIn(ms) && LastIn(ms, kPrefix + "/status") == "online" &&
                Json(LastIn(ms, kPrefix + "/1/state"))["values"].toObject()["29"].toInt() == 129;
        },
        kSettle));
}

TEST_F(GatewayTest, NumbersSpelledOtherwiseThanCanonicallyAreRefusedAndPassNoAccessRule)
{
    // Anonymous clients, the gateway among them, may do all under the prefix
    // but publish to station 1's register 20.
    BrokerOptions options;
    // In mosquitto a deny line wins over a broader grant, but it matches the topic as text.
    // `/01/register/20/set` is another topic to the broker and passes, though read as numbers it
    // means the same register.
    options.acl = "topic readwrite " + kPrefix + "/#\ntopic deny " + kPrefix + "/1/register/20/set\n";
    StartBroker(options);
    StartSim({});
    Watch();
    StartGateway();
    ASSERT_TRUE(WaitForLast(RegisterTopic(20), "1020"));

    Set(20, "{\"value\":5,\"id\":\"denied\"}");  // the broker drops it
    // The first two cases spell the denied register in ways the rule does not match; the last two
    // send a badly written number to register 22, which the rule leaves open.
    const struct {
        std::string topicTail;
        const char* payload;
        const char* reason;
    } cases[] = {
        {"/01/register/20/set", "{\"value\":1,\"id\":\"station 01\"}", "station must be"},
        {"/1/register/020/set", "{\"value\":2,\"id\":\"register 020\"}", "register must be"},
        {"/1/register/22/set", " 42 ", "decimal digits alone"},
        {"/1/register/22/set", "007", "decimal digits alone"},
    };
    for (const auto& c : cases)
        ASSERT_TRUE(watcher_.Publish(kPrefix + c.topicTail, c.payload));
    for (const auto& c : cases) {
        // Cuts the three letters of "set" and appends "result", so `/01/register/20/set` is
        // answered on `/01/register/20/result`: the refusal goes out under the spelling the sender
        // used.
        const std::string resultTopic = kPrefix + c.topicTail.substr(0, c.topicTail.size() - 3) + "result";
        EXPECT_TRUE(watcher_.WaitFor(
            [&](const std::vector<Received>& ms) {
                // Searches all messages, not just the last on the topic, since both register 22
                // cases are answered on the same one.
                for (const Received& m : ms)
                    if (m.topic == resultTopic && Json(m.payload)["result"] == "error" &&
                        Json(m.payload)["reason"].toString().contains(c.reason))
                        return true;
                return false;
            },
            kSettle))
            << c.topicTail << " " << c.payload << ": " << watcher_.Last(resultTopic);
    }
    // Nothing announces that a write did not happen, so a wrong one gets a second to show up in
    // the simulator's log.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(Count(sim_.Log(), "\">01S") + Count(sim_.Log(), "\">01M"), 0) << "a refused request was written";
    EXPECT_EQ(watcher_.Last(RegisterTopic(20) + "/result"), "<none>") << "the denied request reached the gateway";
    EXPECT_EQ(watcher_.Last(RegisterTopic(20)), "1020");
}

TEST_F(GatewayTest, AFloodOfWritesToOneRegisterIsSupersededAndHoldsUpNoOtherRegister)
{
    StartBroker();
    StartSim({});
    Watch();
    StartGateway();
    ASSERT_TRUE(WaitForLast(RegisterTopic(20), "1020"));

    // Each value equals its place in the flood and its id is "f" plus that number, so a final
    // value of 4999 proves that the newest request, f4999, won.
    constexpr int kFlood = 5000;
    for (int i = 0; i < kFlood; ++i) {
        Set(20, "{\"value\":" + std::to_string(i) + ",\"id\":\"f" + std::to_string(i) + "\"}");
        // Sent right after f2500, with half of the flood still to come, so it has to get past a
        // register that stays under load.
        if (i == kFlood / 2)
            Set(22, "{\"value\":77,\"id\":\"other\"}");
    }
    // WaitForResult() returns an empty object on timeout, which reads as an empty result here and
    // fails the comparison.
    EXPECT_EQ(WaitForResult(22, "other")["result"].toString(), "acknowledged");
    // Waits for at least kFlood results rather than exactly that many, so that a surplus one does
    // not spoil the wait; the check for one result per id finds it below.
    ASSERT_TRUE(Eventually(
        watcher_, [&](const std::vector<Received>& ms) { return CountOn(ms, RegisterTopic(20) + "/result") >= kFlood; },
        60s))
        << CountOn(watcher_.Messages(), RegisterTopic(20) + "/result") << " of " << kFlood << " results";
    // Leaves time for a second answer to some request to arrive before the answers are counted by
    // id.
    std::this_thread::sleep_for(500ms);
    const auto byId = ResultsById(watcher_.Messages(), RegisterTopic(20) + "/result");
    int acknowledged = 0;
    for (const auto& [id, results] : byId) {
        ASSERT_EQ(results.size(), 1u) << id;
        const QJsonObject& r = results.front();
        if (r["result"] == "acknowledged") {
            ++acknowledged;
            continue;
        }
        ASSERT_EQ(r["result"].toString(), "superseded") << id << ": " << r["reason"].toString().toStdString();
        // Named the request that took its place, a later one of the flood.
        const QJsonObject by = r["supersededBy"].toObject();
        // Fails also when the numbers are absent: both would read as 0, and 0 is not greater than
        // 0.
        EXPECT_GT(by["request"].toInt(), r["request"].toInt()) << id;
        // Ids of the flood begin with "f", so the request "other" for register 22 cannot be named
        // as the one that took over.
        EXPECT_TRUE(by["id"].toString().startsWith("f")) << id;
    }
    EXPECT_GE(acknowledged, 1);
    EXPECT_EQ(byId.at("f" + std::to_string(kFlood - 1)).front()["result"].toString(), "acknowledged")
        << "the newest request must be written";
    EXPECT_TRUE(WaitForLast(RegisterTopic(20), std::to_string(kFlood - 1)));
    EXPECT_TRUE(WaitForLast(RegisterTopic(22), "77"));
    // A superseded request must leave no trace on the line, so the simulator's log holds as many
    // of these frames as the flood had acknowledged requests.
    EXPECT_EQ(Count(sim_.Log(), "\">01S"), acknowledged);
}

// A peer that talks all the time: nothing can be sent to it.
class FloodingPeer {
public:
    // The listener is bound and its port known before the thread starts, so port() is valid as
    // soon as the constructor returns and the thread finds a finished socket.
    FloodingPeer()
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The address was zeroed, so its port is 0 and the system picks a free one; getsockname()
        // below reads back which.
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 4);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                // Waits at most 50 ms at a time so that stop_ is noticed. A bare accept() with no
                // client would block for good, and the destructor's join() with it.
                pollfd p{listener_, POLLIN, 0};
                if (poll(&p, 1, 50) != 1)
                    continue;
                const int fd = accept(listener_, nullptr, nullptr);
                // MSG_NOSIGNAL turns a connection closed by the gateway into a failed send(),
                // which ends the loop; otherwise SIGPIPE would end the whole test process. The
                // pause of 5 ms is well below the 20 ms guard time the test sets, so no quiet gap
                // of that length is intended.
                while (!stop_ && send(fd, "A00\r", 4, MSG_NOSIGNAL) == 4)
                    std::this_thread::sleep_for(5ms);
                close(fd);
            }
        });
    }
    ~FloodingPeer()
    {
        // The order matters: the thread must have ended before the listener is closed, or it could
        // poll a descriptor number already given to something else.
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
    // Written by the destructor and read by the thread, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(GatewayTest, ALineThatNeverGoesQuietIsBusyAndOfflineAndTheBusySettlesAreCounted)
{
    StartBroker();
    FloodingPeer peer;
    Watch();
    QStringList arguments = GatewayArguments({"--timeout", "200", "--guard", "20"});
    // No simulator runs in this test, so the argument list holds port 0 after --tcp; the peer's
    // port takes its place.
    arguments[arguments.indexOf("--tcp") + 1] = QString("127.0.0.1:%1").arg(peer.port());
    // Kept in gateway_ and logged to gateway.log like one from StartGateway(), so TearDown() stops
    // it and prints its output on failure.
    gateway_ = std::make_unique<QProcess>();
    gateway_->setStandardErrorFile(logDir_.filePath("gateway.log"), QIODevice::Append);
    gateway_->start(kGateway, arguments);
    ASSERT_TRUE(gateway_->waitForStarted(10000));
    EXPECT_TRUE(watcher_.WaitFor(
        [](const std::vector<Received>& ms) {
            const QJsonObject counts = Json(LastIn(ms, kPrefix + "/counts"));
            // The counts and the station's state are separate messages, so the wait ends only when
            // the latest of both say "busy".
            return counts["line"] == "busy" && counts["busy"].toInt() > 0 &&
                Json(LastIn(ms, kPrefix + "/1/state"))["line"] == "busy";
        },
        kSettle))
        << watcher_.Last(kPrefix + "/counts");
    // Goes through the whole history, because an "online" that was soon replaced by "offline"
    // would not show in the last message.
    for (const Received& m : watcher_.Messages())
        EXPECT_FALSE(m.topic == kPrefix + "/status" && m.payload == "online") << "online while nothing went out";
    EXPECT_EQ(Json(watcher_.Last(kPrefix + "/counts"))["exchanges"].toInt(), 0);
}

TEST_F(GatewayTest, ACleanStopLeavesNoValueRetainedAsIfItWereLive)
{
    StartBroker();
    StartSim({});
    Watch();
    StartGateway();
    ASSERT_TRUE(watcher_.WaitFor(AllStaticValuesIn, kSettle));
    // Gives -1 for a crash, so 0 means an orderly exit. It also clears gateway_, which leaves
    // TearDown() nothing to stop.
    EXPECT_EQ(StopGateway(), 0);

    // watcher_ has seen the live values and cannot tell which of them the broker kept. A client
    // that connects after the gateway has ended gets only what is retained.
    TestWatcher after;
    ASSERT_TRUE(after.Connect(broker_.port(), kPrefix + "/#"));
    ASSERT_TRUE(after.WaitFor(
        [](const std::vector<Received>& ms) { return LastIn(ms, kPrefix + "/status") == "offline"; }, kSettle));
    std::this_thread::sleep_for(500ms);  // whatever else the store holds
    const std::vector<Received> kept = after.Messages();
    for (const int reg : kPolledRegisters) {
        const std::string last = LastIn(kept, RegisterTopic(reg));
        // No message at all and an empty one both mean that nothing is kept: in MQTT an empty
        // retained payload deletes the stored value.
        EXPECT_TRUE(last == "<none>" || last.empty()) << "register " << reg << " kept " << last;
    }
    const QJsonObject state = Json(LastIn(kept, kPrefix + "/1/state"));
    EXPECT_EQ(state["line"].toString(), "lost");
    // Every polled register must be listed as stale: 0, 2 and 10 to 29, which makes 22.
    EXPECT_EQ(state["stale"].toArray().size(), static_cast<int>(kPolledRegisters.size()));
    EXPECT_EQ(Json(LastIn(kept, kPrefix + "/counts"))["line"].toString(), "lost");
}

TEST_F(GatewayTest, ARetainedRequestIsRefusedAlsoWhenItComesLive)
{
    StartBroker();
    StartSim({});
    Watch();
    StartGateway();
    ASSERT_TRUE(WaitForLast(RegisterTopic(20), "1020"));
    // The gateway is already subscribed here. A broker normally clears the retain flag when it
    // forwards to an existing subscriber, unless the subscription asks to keep it, so this case
    // differs from a request found in the store at start-up.
    ASSERT_TRUE(watcher_.Publish(RegisterTopic(20) + "/set", "{\"value\":9,\"id\":\"live\"}", {}, true));
    const QJsonObject result = WaitForResult(20, "live");
    EXPECT_EQ(result["result"].toString(), "error");
    EXPECT_TRUE(result["reason"].toString().contains("retained")) << result["reason"].toString().toStdString();
    ASSERT_TRUE(watcher_.Publish(RegisterTopic(20) + "/set", "", {}, true));  // out of the broker's store
    // Covers the empty clearing message as well: neither it nor the refused request may lead to a
    // write.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(Count(sim_.Log(), "\">01S"), 0);
    EXPECT_EQ(watcher_.Last(RegisterTopic(20)), "1020");
}

TEST_F(GatewayTest, ABareCredentialNameIsTakenFromTheFolderSystemdHandsOver)
{
    StartBroker({"gateway", "s3cret-Pa55", false, false, {}});
    StartSim({});
    Watch("gateway", "s3cret-Pa55");
    QTemporaryDir credentials;
    const QString file = credentials.filePath("mqtt-login");
    QFile login(file);
    ASSERT_TRUE(login.open(QIODevice::WriteOnly));
    login.write("gateway\ns3cret-Pa55\n");
    login.close();
    chmod(file.toLocal8Bit().constData(), 0400);  // as systemd leaves it
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // systemd names the folder of a service's credentials in this variable. It is set for the
    // gateway's process alone, and the option below gives just the file's name, without a path.
    environment.insert("CREDENTIALS_DIRECTORY", credentials.path());
    StartGateway({"--credentials", "mqtt-login"}, environment);
    EXPECT_TRUE(WaitForLast(kPrefix + "/status", "online")) << GatewayLog();
}

TEST_F(GatewayTest, ACredentialsPathThatIsAFifoIsRefusedAtOnce)
{
    StartBroker();
    StartSim({});
    QTemporaryDir dir;
    const QString fifo = dir.filePath("login");
    // Opening a FIFO for reading blocks until someone opens it for writing, and nobody does here.
    // A gateway that opened it in the plain way would hang until the wait below runs out.
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    QProcess gateway;
    // A process of the test's own, not gateway_, so that its stderr stays in the pipe and can be
    // read after it has ended.
    gateway.start(kGateway, GatewayArguments({"--credentials", fifo}));
    ASSERT_TRUE(gateway.waitForFinished(10000)) << "start-up blocked on the FIFO";
    EXPECT_EQ(gateway.exitCode(), 2);
    EXPECT_NE(gateway.readAllStandardError().indexOf("not a regular file"), -1);
}

TEST_F(GatewayTest, AHugePayloadIsNeverBufferedAndAFloodFillsOnlyABoundedInbox)
{
    StartBroker();
    StartSim({});
    Watch();
    StartGateway({}, SmallQuarantine());
    ASSERT_TRUE(WaitForLast(kPrefix + "/status", "online"));
    std::this_thread::sleep_for(2s);
    // VmHWM is the peak the kernel records, so a short spike counts even if no sample falls on it.
    // The peak reached during start-up is already in `before`.
    const long before = GatewayMemoryKb("VmHWM");
    ASSERT_GT(before, 0);

    // 64 MB on a set topic: over MQTT 5 the broker does not send it at all.
    ASSERT_TRUE(watcher_.Publish(RegisterTopic(20) + "/set", std::string(64 << 20, '7')));
    // A flood of 1 KB requests to a station the gateway does not poll: each
    // gets its error, or is dropped by the full inbox and counted.
    constexpr int kFlood = 50000;
    // Each body is 1019 bytes, so 50000 of them held at once would take about 48 MB, twice the
    // growth allowed below.
    const std::string body = "{\"value\":1,\"id\":\"" + std::string(1000, 'x') + "\"}";
    for (int i = 0; i < kFlood; ++i)
        ASSERT_TRUE(watcher_.Publish(kPrefix + "/9/register/20/set", body));
    int results = 0;
    long dropped = 0;
    // The sum must be exact: less means a request vanished without a trace, more means one was
    // counted twice. The numbers are kept outside the lambda so that the failure message can show
    // the last ones seen.
    const auto counted = [&](const std::vector<Received>& ms) {
        results = CountOn(ms, kPrefix + "/9/register/20/result");
        dropped = Json(LastIn(ms, kPrefix + "/counts"))["writes"].toObject()["dropped"].toInt();
        return results + dropped == kFlood;
    };
    EXPECT_TRUE(Eventually(watcher_, counted, 120s)) << results << " results and " << dropped << " dropped";
    const long most = GatewayMemoryKb("VmHWM");
    EXPECT_LT(most - before, kStalledGrowthKb) << "peak from " << before << " kB to " << most << " kB";
    EXPECT_EQ(watcher_.Last(RegisterTopic(20) + "/result"), "<none>");
    EXPECT_EQ(Count(sim_.Log(), "\">01S"), 0);
}

class GatewayOversizedRequestTest : public GatewayTest {
protected:
    // An ASSERT that fails in here returns from Check() only, not from the test that called it, so
    // a step added after the call would still run.
    void Check(bool tls)
    {
        StartBroker({"", "", tls, false, {}});
        StartSim({});
        Watch();
        QStringList arguments{"--mqtt-version", "3.1.1"};
        if (tls)
            arguments << "--ca-file" << broker_.caFile();
        StartGateway(arguments, SmallQuarantine());
        ASSERT_TRUE(WaitForLast(RegisterTopic(20), "1020"));
        std::this_thread::sleep_for(2s);
        const long before = GatewayMemoryKb("VmHWM");
        ASSERT_GT(before, 0);

        constexpr size_t kHuge = 48 << 20;
        ASSERT_TRUE(watcher_.Publish(RegisterTopic(20) + "/set", std::string(kHuge, '7')));
        EXPECT_TRUE(watcher_.WaitFor(
            [](const std::vector<Received>& ms) {
                return Json(LastIn(ms, kPrefix + "/counts"))["writes"].toObject()["dropped"].toInt() == 1;
            },
            kSettle))
            << watcher_.Last(kPrefix + "/counts");
        // The same connection takes the next request.
        Set(20, "{\"value\":1500,\"id\":\"after\"}");
        // Shows that exactly the oversized packet was skipped: a few bytes too many or too few
        // would leave the gateway reading the next packet from the wrong place.
        EXPECT_EQ(WaitForResult(20, "after")["result"].toString(), "acknowledged");
        const long most = GatewayMemoryKb("VmHWM");
        // The limit is 48 MB / 3 = 16384 kB, so even a single full copy of the payload would
        // exceed it threefold.
        EXPECT_LT(most - before, long(kHuge / 1024 / 3)) << "peak from " << before << " kB to " << most << " kB";

        // Back to back, so that the broker's packets follow each other in one
        // read: every tenth request too large, each of the others answered.
        constexpr int kBurst = 300;
        // Numbers 9, 19 and so on up to 299 are too large: 30 of the 300. That leaves 270 results,
        // and the dropped count goes from 1 to 31.
        for (int i = 0; i < kBurst; ++i)
            ASSERT_TRUE(watcher_.Publish(kPrefix + "/9/register/20/set",
                                         i % 10 == 9 ? std::string(4000, '7')
                                                     : "{\"value\":1,\"id\":\"b" + std::to_string(i) + "\"}"));
        EXPECT_TRUE(Eventually(
            watcher_,
            [](const std::vector<Received>& ms) {
                return CountOn(ms, kPrefix + "/9/register/20/result") == kBurst - kBurst / 10 &&
                    Json(LastIn(ms, kPrefix + "/counts"))["writes"].toObject()["dropped"].toInt() == 1 + kBurst / 10;
            },
            kSettle))
            << CountOn(watcher_.Messages(), kPrefix + "/9/register/20/result") << " results, counts "
            << watcher_.Last(kPrefix + "/counts");
        // Any line that mentions the broker is taken as a sign of trouble with the connection,
        // which has to survive all the dropped requests.
        EXPECT_EQ(GatewayLog().find("broker"), std::string::npos) << GatewayLog();
        // The one result belongs to "after"; the 48 MB request gets none and shows only in the
        // dropped count.
        EXPECT_EQ(CountOn(watcher_.Messages(), RegisterTopic(20) + "/result"), 1);
        EXPECT_EQ(Count(sim_.Log(), "\">01S"), 1);
    }
};

// MQTT 3.1.1 cannot tell the broker the largest packet the gateway takes:
// the broker sends all 48 MB of the request, which libmosquitto would read
// into memory whole, twice, before the gateway sees it.
TEST_F(GatewayOversizedRequestTest, UnderMqtt311IsDroppedUnreadCountedAndTheConnectionKept)
{
    Check(false);
}

TEST_F(GatewayOversizedRequestTest, UnderMqtt311OverTlsIsDroppedUnreadCountedAndTheConnectionKept)
{
    // Over TLS the bytes on the socket are encrypted records with their own overhead, so their
    // number is not the length MQTT states for the packet.
    Check(true);
}

// With `nobody` set no broker is started, and tlsBroker has no effect.
struct Diagnosis {
    const char* name;
    bool tlsBroker;      // a TLS listener where the gateway is sent
    const char* scheme;  // the gateway's URL scheme
    bool nobody;         // a port nobody listens on
    const char* says;
};

TEST_F(GatewayTest, ABrokerThatCannotBeUsedIsNamedWithWhatItAnswered)
{
    const Diagnosis cases[] = {
        {"TlsToNobody", false, "mqtts", true, "Connection refused"},
        {"PlainToATlsPort", true, "mqtt", false, "closed the connection without answering the login (a TLS port?"},
    };
    StartSim({});
    for (const Diagnosis& c : cases) {
        TestBroker broker;
        std::string error;
        if (!c.nobody) {
            ASSERT_TRUE(broker.Start({"", "", c.tlsBroker, false, {}}, &error)) << error;
        }
        const int port = c.nobody ? FreePort() : broker.port();
        QProcess gateway;
        QStringList arguments = GatewayArguments({});
        // broker_ is not started in this test, so the URL from GatewayArguments() is replaced by
        // one for the case's own port and scheme.
        arguments[arguments.indexOf("--broker") + 1] = QString("%1://127.0.0.1:%2").arg(c.scheme).arg(port);
        gateway.start(kGateway, arguments);
        ASSERT_TRUE(gateway.waitForStarted(10000));
        // Leaves time for repeats: the text must appear exactly once, neither missing nor printed
        // again and again.
        std::this_thread::sleep_for(4s);
        gateway.terminate();
        ASSERT_TRUE(gateway.waitForFinished(20000));
        const std::string said = gateway.readAllStandardError().toStdString();
        EXPECT_EQ(Count(said, c.says), 1) << c.name << ": " << said;
    }
}

TEST_F(GatewayTest, TwoGatewaysWithOneClientIdAreToldSo)
{
    StartBroker();
    StartSim({});
    // An MQTT broker that gets a second connection with a client id in use closes the first, so
    // the two gateways push each other out.
    StartGateway({"--client-id", "twice"});
    QProcess other;
    other.start(kGateway, GatewayArguments({"--client-id", "twice"}));
    ASSERT_TRUE(other.waitForStarted(10000));
    const auto until = std::chrono::steady_clock::now() + kSettle;
    // Watches only the first gateway's log, as the other's stderr is read once it has ended. If
    // the time runs out, the check below still accepts the message from either of them.
    while (GatewayLog().find("another client with the same id ('twice')") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(200ms);
    other.terminate();
    other.waitForFinished(20000);
    const std::string said = GatewayLog() + other.readAllStandardError().toStdString();
    EXPECT_NE(said.find("another client with the same id ('twice')"), std::string::npos) << said;
}

TEST_F(GatewayTest, EachOptionIsCheckedAgainstItsOwnRules)
{
    // 70000 characters exceed both limits; 65535 is the longest string MQTT's two-byte length can
    // express. In the second case the escape \x01 ends at the "n", which is no hexadecimal digit;
    // a letter from a to f there would become part of it.
    const struct {
        const char* name;
        QStringList arguments;
        const char* says;
    } cases[] = {
        {"LongPrefix", {"--prefix", QString(70000, 'p')}, "--prefix: the prefix is longer than 1024 bytes"},
        {"ControlCharacterInPrefix", {"--prefix", "plant/li\x01ne"}, "--prefix: the prefix holds a control character"},
        {"EmptyClientId", {"--client-id", ""}, "--client-id must not be empty"},
        {"LongClientId", {"--client-id", QString(70000, 'c')}, "--client-id is longer than 65535 bytes"},
    };
    for (const auto& c : cases) {
        QProcess gateway;
        // No broker or line is started: a wrong option has to end the gateway by itself, with
        // status 2.
        gateway.start(kGateway, QStringList{"--tcp", "127.0.0.1:1"} + c.arguments);
        ASSERT_TRUE(gateway.waitForFinished(20000)) << c.name;
        const std::string said = gateway.readAllStandardError().toStdString();
        EXPECT_EQ(gateway.exitCode(), 2) << c.name << ": " << said;
        // The output is cut to 300 characters in the failure message, in case it repeats a value
        // of 70000.
        EXPECT_NE(said.find(c.says), std::string::npos) << c.name << ": " << said.substr(0, 300);
    }
}

}  // namespace
}  // namespace tavkon::testing
