// tavkon-gateway as a Sparkplug B edge node against a real broker, every
// message read by the standard project's own payload library on node, and
// every command made by it.
#include "gateway_fixture.h"
#include "sparkplug_codec.h"

#include <QThread>

#include <csignal>
#include <functional>

namespace tavkon::testing {
namespace {

// Topics read namespace, group, message type, edge node and, for a device, its name. The group and
// node here must match the options StartNode passes. This constant comes first because the ones
// below are built from it during initialization.
const std::string kNode = "spBv1.0/plant/";
const std::string kNBirth = kNode + "NBIRTH/line1";
const std::string kNDeath = kNode + "NDEATH/line1";
const std::string kNData = kNode + "NDATA/line1";
const std::string kNCmd = kNode + "NCMD/line1";
const std::string kDBirth = kNode + "DBIRTH/line1/1";
const std::string kDDeath = kNode + "DDEATH/line1/1";
const std::string kDData = kNode + "DDATA/line1/1";
const std::string kDCmd = kNode + "DCMD/line1/1";
// The host's STATE lies outside the group and carries plain JSON, not a Sparkplug payload, so
// Messages does not hand it to the codec.
const std::string kState = "spBv1.0/STATE/scada";

// Aliases as the gateway gives them: station 1's registers from 2000, the node's counts by number.
int64_t RegisterAlias(int reg)
{
    return 2000 + reg;
}
// The counts of writes carried out and writes refused, which the tests follow through
// LastNodeValue.
constexpr int64_t kWritesAcknowledgedAlias = 14;
constexpr int64_t kWritesRefusedAlias = 16;

struct Decoded {
    std::string topic;
    QJsonObject payload;
};

// The metric named so, or aliased so when `name` is empty.
QJsonObject Metric(const QJsonObject& payload, const QString& name, int64_t alias = -1)
{
    // A given name decides alone and the alias is then ignored. The first match wins; no match, or
    // a payload without metrics, gives an empty object, which callers test with isEmpty. A metric
    // without an alias reads as 0, so the default of -1 matches none.
    for (const QJsonValue m : payload["metrics"].toArray()) {
        const QJsonObject o = m.toObject();
        if ((!name.isEmpty() && o["name"].toString() == name) ||
            (name.isEmpty() && static_cast<int64_t>(o["alias"].toDouble()) == alias))
            return o;
    }
    return {};
}

// Runs the gateway between a simulated station and a real broker, with a watcher subscribed to the
// whole namespace. Tests look only at what the watcher received: Messages decodes it, WaitFor
// polls it, and the other helpers search it. Each test gets its own fixture object, so message
// counts start from nothing.
class SparkplugTest : public GatewayTest {
protected:
    // A fatal failure here keeps the test body from running, so no test uses a codec that did not
    // start.
    void SetUp() override { ASSERT_TRUE(codec_.Start()) << "node did not start"; }

    // Call this before StartNode: tests that count births or follow seq from 0 need the very first
    // message.
    void WatchNode() { ASSERT_TRUE(watcher_.Connect(broker_.port(), "spBv1.0/#")) << "the watcher cannot connect"; }

    void StartNode(const QStringList& extra = {})
    {
        StartGateway(QStringList{"--sparkplug", "plant", "--edge-node", "line1"} + extra);
    }

    // Every message so far, each decoded once by the independent library.
    const std::vector<Decoded>& Messages()
    {
        // Entry i of decoded_ belongs to message i of the watcher, so only the tail beyond
        // decoded_.size() is new. STATE gets an empty object rather than being skipped, to keep
        // the two lists in step. A later call may grow the vector, so callers that hold on to
        // entries copy it.
        const std::vector<Received> all = watcher_.Messages();
        for (size_t i = decoded_.size(); i < all.size(); ++i)
            decoded_.push_back({all[i].topic, all[i].topic == kState ? QJsonObject{} : codec_.Decode(all[i].payload)});
        return decoded_;
    }

    bool WaitFor(const std::function<bool(const std::vector<Decoded>&)>& done,
                 std::chrono::milliseconds timeout = kSettle)
    {
        // The condition is tested before the clock, so it gets at least one try, and messages
        // already received satisfy it without a wait.
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (!done(Messages())) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            QThread::msleep(50);
        }
        return true;
    }

    // Waits for the `n`th message on `topic` (from 1); its payload, or an empty object.
    QJsonObject WaitForNth(const std::string& topic, int n)
    {
        // The count covers the whole test, not just what arrives after the call: after a restart
        // the new birth is number 2. If time runs out, this stays empty.
        QJsonObject found;
        WaitFor([&](const std::vector<Decoded>& ms) {
            int seen = 0;
            for (const Decoded& d : ms)
                if (d.topic == topic && ++seen == n) {
                    found = d.payload;
                    return true;
                }
            return false;
        });
        return found;
    }

    // The last value the node told of metric `alias` in its births and data.
    static double LastNodeValue(const std::vector<Decoded>& ms, int64_t alias)
    {
        // Stays -1 if the metric was never told, which no count can equal. Data holds only what
        // changed, so messages without the metric leave the last value standing.
        double value = -1;
        for (const Decoded& d : ms)
            if (d.topic == kNBirth || d.topic == kNData) {
                const QJsonObject m = Metric(d.payload, {}, alias);
                if (!m.isEmpty())
                    value = m["value"].toDouble();
            }
        return value;
    }

    // Whether register `reg` was told with `value` in a DDATA (by alias) or a DBIRTH.
    static bool Told(const std::vector<Decoded>& ms, int reg, int value, size_t from = 0)
    {
        // Starting at `from` lets a caller ignore values told before its command.
        for (size_t i = from; i < ms.size(); ++i) {
            const Decoded& d = ms[i];
            if (d.topic != kDData && d.topic != kDBirth)
                continue;
            // A DBIRTH is searched by name, a DDATA by alias, since data metrics carry no name.
            const QJsonObject m =
                Metric(d.payload, d.topic == kDBirth ? QString("register/%1").arg(reg) : QString(), RegisterAlias(reg));
            // A null would read as 0 through toInt and pass for a register told with 0, so it is
            // ruled out first.
            if (!m.isEmpty() && !m["isNull"].toBool() && m["value"].toInt() == value)
                return true;
        }
        return false;
    }

    void Command(const std::string& topic, const QJsonArray& metrics)
    {
        // JSON numbers are doubles; a millisecond clock is far below 2^53 and stays exact.
        const QJsonObject payload{{"timestamp", static_cast<double>(QDateTime::currentMSecsSinceEpoch())},
                                  {"metrics", metrics}};
        // A failure here returns from Command only; the test goes on and fails at its next wait.
        ASSERT_TRUE(watcher_.Publish(topic, codec_.Encode(payload)));
    }

    SparkplugCodec codec_;
    std::vector<Decoded> decoded_;
};

QJsonObject Write(const QString& name, const QString& type, const QJsonValue& value, int64_t alias = -1)
{
    // An empty name and a negative alias are left out of the metric. Write({}, "UInt16", 7, 2022)
    // thus gives a type, a value and an alias, and the gateway has to find the register by alias
    // alone.
    QJsonObject m{{"type", type}, {"value", value}};
    if (!name.isEmpty())
        m["name"] = name;
    if (alias >= 0)
        m["alias"] = static_cast<double>(alias);
    return m;
}

TEST_F(SparkplugTest, BirthsNameEveryMetricWithItsAliasTypeAndValue)
{
    StartBroker();
    StartSim();
    WatchNode();
    StartNode();
    const QJsonObject node = WaitForNth(kNBirth, 1);
    ASSERT_FALSE(node.isEmpty()) << "no NBIRTH";
    // The default of -1 tells a missing seq from a true 0.
    EXPECT_EQ(node["seq"].toInt(-1), 0);
    // 1.6e12 milliseconds is September 2020; a clock sent in seconds would fall far below it.
    EXPECT_GT(node["timestamp"].toDouble(), 1.6e12);
    const QJsonObject bdSeq = Metric(node, "bdSeq");
    EXPECT_EQ(bdSeq["type"].toString(), "Int64");
    EXPECT_EQ(bdSeq["value"].toInt(-1), 0);
    const QJsonObject rebirth = Metric(node, "Node Control/Rebirth");
    EXPECT_EQ(rebirth["type"].toString(), "Boolean");
    // Compared as a JSON value because toBool would also give false for a metric without a value.
    EXPECT_EQ(rebirth["value"], QJsonValue(false));
    EXPECT_EQ(Metric(node, "Line/State")["type"].toString(), "String");
    EXPECT_EQ(Metric(node, "Line/Guard ms")["type"].toString(), "UInt64");

    const QJsonObject device = WaitForNth(kDBirth, 1);
    ASSERT_FALSE(device.isEmpty()) << "no DBIRTH";
    // The device birth continues the node's count: NBIRTH is 0, this is 1.
    EXPECT_EQ(device["seq"].toInt(-1), 1);
    EXPECT_EQ(Metric(device, "Online")["value"], QJsonValue(true));
    // Every register is a metric; those read hold the controller's values, with the time they were read.
    for (int reg = 0; reg < 100; ++reg) {
        const QJsonObject m = Metric(device, QString("register/%1").arg(reg));
        ASSERT_FALSE(m.isEmpty()) << "register/" << reg << " is not in the DBIRTH";
        EXPECT_EQ(m["type"].toString(), "UInt16") << reg;
        EXPECT_EQ(static_cast<int64_t>(m["alias"].toDouble()), RegisterAlias(reg)) << reg;
        EXPECT_LE(m["timestamp"].toDouble(), device["timestamp"].toDouble()) << reg;
    }
    for (const auto& [reg, value] : StaticStartImage()) {
        const QJsonObject m = Metric(device, QString("register/%1").arg(reg));
        EXPECT_FALSE(m["isNull"].toBool()) << reg;
        EXPECT_EQ(m["value"].toInt(), value) << reg;
        EXPECT_GT(m["timestamp"].toDouble(), 1.6e12) << reg;
    }
    // Never read (not polled): null, not a made-up value.
    EXPECT_TRUE(Metric(device, "register/50")["isNull"].toBool());
    // No two metrics of the node share an alias.
    std::set<int64_t> aliases;
    // Every alias is counted here and also put in the set. One used twice raises the count by two
    // and the set by one, so the sizes differ.
    size_t aliased = 0;
    for (const QJsonObject& p : {node, device})
        for (const QJsonValue m : p["metrics"].toArray())
            if (m.toObject().contains("alias")) {
                ++aliased;
                aliases.insert(static_cast<int64_t>(m.toObject()["alias"].toDouble()));
            }
    EXPECT_EQ(aliases.size(), aliased);
}

TEST_F(SparkplugTest, DataCarriesOnlyTheRegistersThatChangedByAlias)
{
    StartBroker();
    StartSim();  // --live: 2, 10 and 11 move, the rest stands still
    WatchNode();
    StartNode();
    // Ten messages give an unchanged register several chances to be sent again by mistake.
    ASSERT_TRUE(WaitFor([](const std::vector<Decoded>& ms) {
        int data = 0;
        for (const Decoded& d : ms)
            data += d.topic == kDData;
        return data >= 10;
    })) << "fewer than 10 DDATA";
    std::set<int64_t> moving;
    for (const Decoded& d : Messages()) {
        if (d.topic != kDData)
            continue;
        for (const QJsonValue v : d.payload["metrics"].toArray()) {
            const QJsonObject m = v.toObject();
            EXPECT_FALSE(m.contains("name")) << "a DDATA metric is named, not aliased";
            const int64_t alias = static_cast<int64_t>(m["alias"].toDouble());
            // Keeps aliases 2000 to 2099, the registers; other device metrics may appear in data
            // without failing the test.
            if (alias >= RegisterAlias(0) && alias < RegisterAlias(100))
                moving.insert(alias - RegisterAlias(0));
        }
    }
    // Equality works both ways: no still register may appear, and all three moving ones must.
    EXPECT_EQ(moving, (std::set<int64_t>{2, 10, 11})) << "a register that did not change was sent again";
}

TEST_F(SparkplugTest, SeqRunsWithoutGapOrRepeatAcrossThreeHundredMessagesAndWraps)
{
    StartBroker();
    StartSim();
    WatchNode();
    StartNode({"--interval", "20"});
    // seq has 256 values, so 300 messages are enough to pass the wrap: message 256 is 0 again and
    // message 299 is 43.
    ASSERT_TRUE(WaitFor([](const std::vector<Decoded>& ms) { return ms.size() >= 300; }, std::chrono::seconds(120)));
    const std::vector<Decoded> ms = Messages();
    ASSERT_EQ(ms.front().topic, kNBirth);
    int expected = 0;
    bool wrapped = false;
    for (size_t i = 0; i < ms.size(); ++i) {
        // An NDEATH has no seq and would also mean that the session broke.
        ASSERT_NE(ms[i].topic, kNDeath);
        const int seq = ms[i].payload["seq"].toInt(-1);
        ASSERT_EQ(seq, expected) << "message " << i << " on " << ms[i].topic;
        wrapped = wrapped || (i > 0 && seq == 0);
        expected = (expected + 1) % 256;
    }
    EXPECT_TRUE(wrapped);
}

TEST_F(SparkplugTest, ABrokerThatStallsLosesNoSeqAndTheDataAfterItIsCurrent)
{
    StartBroker();
    StartSim();
    WatchNode();
    StartNode({"--interval", "20"});
    ASSERT_FALSE(WaitForNth(kDBirth, 1).isEmpty());
    // Three seconds at an interval of 20 ms span about 150 polls while the broker takes nothing.
    broker_.Pause();
    QThread::msleep(3000);
    broker_.Resume();
    const size_t after = Messages().size();
    ASSERT_TRUE(WaitFor([&](const std::vector<Decoded>& ms) { return ms.size() >= after + 50; }));
    const std::vector<Decoded> ms = Messages();
    int births = 0;
    for (size_t i = 0; i < ms.size(); ++i) {
        births += ms[i].topic == kNBirth;
        if (i > 0) {
            // Each seq is checked against the one before it, with 255 followed by 0, so a message
            // lost in the stall shows as a jump.
            ASSERT_EQ(ms[i].payload["seq"].toInt(-1), (ms[i - 1].payload["seq"].toInt(-1) + 1) % 256)
                << "message " << i << " on " << ms[i].topic;
        }
    }
    // A new session would start its own seq, so the count of births shows that the first one
    // survived.
    EXPECT_EQ(births, 1) << "the stall cost the session";
}

TEST_F(SparkplugTest, KilledNodeDiesByItsWillWithTheBirthsBdSeq)
{
    StartBroker();
    StartSim();
    WatchNode();
    StartNode();
    const QJsonObject birth = WaitForNth(kNBirth, 1);
    ASSERT_FALSE(birth.isEmpty());
    ASSERT_FALSE(WaitForNth(kDBirth, 1).isEmpty());
    // With no chance to publish, the NDEATH can come only from the will the gateway left with the
    // broker when it connected.
    gateway_->kill();  // SIGKILL: nothing of the gateway's own says goodbye
    gateway_->waitForFinished(10000);
    gateway_.reset();
    const QJsonObject death = WaitForNth(kNDeath, 1);
    ASSERT_FALSE(death.isEmpty()) << "the broker sent no NDEATH";
    // The defaults differ, -1 and -2, so two missing values cannot pass as equal. A host pairs a
    // death with its birth by this number.
    EXPECT_EQ(Metric(death, "bdSeq")["value"].toInt(-1), Metric(birth, "bdSeq")["value"].toInt(-2));
    EXPECT_FALSE(death.contains("seq"));

    // A clean stop says the death itself, with the same bdSeq as its birth.
    StartNode();
    const QJsonObject second = WaitForNth(kNBirth, 2);
    ASSERT_FALSE(second.isEmpty());
    EXPECT_EQ(StopGateway(), 0);
    const QJsonObject stopped = WaitForNth(kNDeath, 2);
    ASSERT_FALSE(stopped.isEmpty()) << "no NDEATH on a clean stop";
    EXPECT_EQ(Metric(stopped, "bdSeq")["value"].toInt(-1), Metric(second, "bdSeq")["value"].toInt(-2));
}

TEST_F(SparkplugTest, RebirthCommandBringsAFreshNodeBirthAndEveryDeviceBirth)
{
    StartBroker();
    StartSim();
    WatchNode();
    StartNode();
    const QJsonObject first = WaitForNth(kNBirth, 1);
    ASSERT_FALSE(WaitForNth(kDBirth, 1).isEmpty());
    // A false one asks for nothing.
    Command(kNCmd, {Write("Node Control/Rebirth", "Boolean", false)});
    // Sent right after the false one, so a birth made by either command would raise the same
    // count; the end of the test tells them apart.
    Command(kNCmd, {Write("Node Control/Rebirth", "Boolean", true)});
    const QJsonObject again = WaitForNth(kNBirth, 2);
    ASSERT_FALSE(again.isEmpty()) << "no second NBIRTH";
    EXPECT_EQ(again["seq"].toInt(-1), 0);
    // seq starts again at 0 but bdSeq stays, because a rebirth happens within the same session and
    // the will still holds the old number.
    EXPECT_EQ(Metric(again, "bdSeq")["value"].toInt(-1), Metric(first, "bdSeq")["value"].toInt(-2));
    const QJsonObject device = WaitForNth(kDBirth, 2);
    ASSERT_FALSE(device.isEmpty());
    EXPECT_EQ(device["seq"].toInt(-1), 1);
    EXPECT_EQ(Metric(device, "register/29")["value"].toInt(), 129);
    // The second birth ends the wait above, so a third one could still be on its way; this second
    // gives it time to show.
    QThread::msleep(1000);
    int births = 0;
    for (const Decoded& d : Messages())
        births += d.topic == kNBirth;
    EXPECT_EQ(births, 2) << "the false rebirth made a birth too";
}

TEST_F(SparkplugTest, DeviceCommandsWriteThroughTheEngineAndDataTellsTheOutcome)
{
    StartBroker();
    StartSim();
    WatchNode();
    StartNode();
    ASSERT_FALSE(WaitForNth(kDBirth, 1).isEmpty());
    // By name and by alias, in one command.
    Command(kDCmd, {Write("register/20", "UInt16", 1500), Write({}, "UInt16", 7, RegisterAlias(22))});
    ASSERT_TRUE(WaitFor([](const std::vector<Decoded>& ms) { return Told(ms, 20, 1500) && Told(ms, 22, 7); }))
        << "the written values did not come back in DDATA";
    // Both metrics of the command are counted one by one.
    ASSERT_TRUE(
        WaitFor([](const std::vector<Decoded>& ms) { return LastNodeValue(ms, kWritesAcknowledgedAlias) == 2; }));
    // 05DC is 1500 in hexadecimal.
    EXPECT_EQ(Count(sim_.Log(), "\">01S05DC"), 1) << "the write of 1500 to register 20 went out other than once";

    // Register 12 cannot be written in the ASCII variant: the gate refuses it,
    // and the next data tells its real value again.
    const size_t from = Messages().size();
    Command(kDCmd, {Write("register/12", "UInt16", 5)});
    ASSERT_TRUE(WaitFor([](const std::vector<Decoded>& ms) { return LastNodeValue(ms, kWritesRefusedAlias) == 1; }));
    // The register never changed, yet it must be told again, so that a host showing the 5 it asked
    // for is set right.
    EXPECT_TRUE(WaitFor([&](const std::vector<Decoded>& ms) { return Told(ms, 12, 1012, from); }));
    EXPECT_EQ(Count(sim_.Log(), "\">01S0C"), 0);
    EXPECT_NE(GatewayLog().find("refused"), std::string::npos) << "the refusal was not logged";
}

TEST_F(SparkplugTest, MalformedCommandsAreRefusedWithoutHarm)
{
    StartBroker();
    StartSim();
    WatchNode();
    StartNode();
    ASSERT_FALSE(WaitForNth(kDBirth, 1).isEmpty());
    ASSERT_TRUE(watcher_.Publish(kDCmd, "not protobuf"));
    // The length reads as 4294967295 and no byte follows it.
    ASSERT_TRUE(watcher_.Publish(kDCmd, std::string("\x12\xff\xff\xff\xff\x0f", 6)));  // a metric longer than the body
    // Wrong types and names, one command each, every metric refused.
    const QJsonArray wrong{
        Write("register/20", "String", "1500"), Write("register/20", "Boolean", true),
        Write("register/20", "Float", 1.5),     Write("register/20", "UInt32", 70000),
        Write("register/20", "Int32", -1),      Write("register/200", "UInt16", 1),
        Write("register/020", "UInt16", 1),     Write("Online", "UInt16", 1),
        Write({}, "UInt16", 1, 5000),
    };
    // All nine travel in one body, and each is refused for its own reason: 70000 is above 65535,
    // register/200 does not exist, register/020 has a leading zero, and alias 5000 belongs to no
    // register of the station.
    Command(kDCmd, wrong);
    // 100k metrics: more than the broker passes on to the gateway; 1000: more than it takes.
    QJsonArray many, some;
    for (int i = 0; i < 100000; ++i)
        many.append(Write({}, "UInt16", 1, RegisterAlias(20)));
    for (int i = 0; i < 1000; ++i)
        some.append(Write({}, "UInt16", 1, RegisterAlias(20)));
    Command(kDCmd, many);
    Command(kDCmd, some);
    // The refusals counted: two bodies, the nine metrics, the 1000 as one; the broker drops the largest.
    ASSERT_TRUE(WaitFor([&](const std::vector<Decoded>& ms) {
        // With nine metrics in `wrong` this is 2 + 9 + 1 = 12. A body that cannot be decoded
        // counts once, however many metrics it holds.
        return LastNodeValue(ms, kWritesRefusedAlias) == 2 + wrong.size() + 1;
    })) << "refused: "
        << LastNodeValue(Messages(), kWritesRefusedAlias);
    // Both write forms are searched for in the simulator's log, so nothing may have reached the
    // station.
    EXPECT_EQ(Count(sim_.Log(), "\">01S") + Count(sim_.Log(), "\">01M"), 0) << "a malformed command was written";
    // Still serving: a good command after them is written.
    Command(kDCmd, {Write("register/20", "UInt16", 321)});
    EXPECT_TRUE(WaitFor([](const std::vector<Decoded>& ms) { return Told(ms, 20, 321); }));
    EXPECT_EQ(gateway_->state(), QProcess::Running);
}

TEST_F(SparkplugTest, StationThatGoesAwayDiesAndIsBornAgainWhenItReturns)
{
    StartBroker();
    StartSim();
    WatchNode();
    // A short timeout and no retries let the gateway notice the lost station quickly.
    StartNode({"--timeout", "300", "--retries", "0"});
    ASSERT_FALSE(WaitForNth(kDBirth, 1).isEmpty());
    // Read before the kill and reused below, as the gateway keeps calling the port it was started
    // with.
    const int port = sim_.port();
    sim_.Kill();
    const QJsonObject death = WaitForNth(kDDeath, 1);
    ASSERT_FALSE(death.isEmpty()) << "no DDEATH after the station went away";
    // A DDEATH comes from the living node and takes part in its seq, unlike an NDEATH.
    EXPECT_GE(death["seq"].toInt(-1), 0);
    ASSERT_TRUE(sim_.Start({"--live"}, port));
    const QJsonObject birth = WaitForNth(kDBirth, 2);
    ASSERT_FALSE(birth.isEmpty()) << "no DBIRTH after the station came back";
    EXPECT_EQ(Metric(birth, "register/29")["value"].toInt(), 129);
    // The node itself stayed alive throughout.
    for (const Decoded& d : Messages())
        EXPECT_NE(d.topic, kNDeath);
}

TEST_F(SparkplugTest, BirthsWaitForThePrimaryHostAndTheNodeDiesWhenItGoesOffline)
{
    StartBroker();
    StartSim();
    WatchNode();
    StartNode({"--primary-host", "scada"});
    // That nothing is born can be shown only by waiting; the simulator and broker are already up,
    // so the missing host is what holds the birth back.
    QThread::msleep(2000);
    for (const Decoded& d : Messages())
        ASSERT_NE(d.topic, kNBirth) << "born before the primary host was online";
    const auto state = [](bool online, double at) {
        return QJsonDocument(QJsonObject{{"online", online}, {"timestamp", at}})
            .toJson(QJsonDocument::Compact)
            .toStdString();
    };
    // All STATE times are offsets from this one reading: now, now - 10000, now + 1, now + 2. Their
    // order is thus fixed, however long the waits between them take.
    const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
    ASSERT_TRUE(watcher_.Publish(kState, state(true, now), {}, true));
    const QJsonObject birth = WaitForNth(kNBirth, 1);
    ASSERT_FALSE(birth.isEmpty()) << "not born once the primary host was online";
    ASSERT_FALSE(WaitForNth(kDBirth, 1).isEmpty());
    // An older STATE is not news.
    ASSERT_TRUE(watcher_.Publish(kState, state(false, now - 10000), {}, false));
    ASSERT_TRUE(watcher_.Publish(kState, state(false, now + 1), {}, true));
    const QJsonObject death = WaitForNth(kNDeath, 1);
    ASSERT_FALSE(death.isEmpty()) << "no NDEATH when the primary host went offline";
    EXPECT_EQ(Metric(death, "bdSeq")["value"].toInt(-1), Metric(birth, "bdSeq")["value"].toInt(-2));
    // Ends as the index of the last NDEATH, from which births are counted below.
    size_t deathAt = 0;
    for (size_t i = 0; i < Messages().size(); ++i)
        if (Messages()[i].topic == kNDeath)
            deathAt = i;
    // Back online: born again in a new session, with the next bdSeq.
    ASSERT_TRUE(watcher_.Publish(kState, state(true, now + 2), {}, true));
    const QJsonObject again = WaitForNth(kNBirth, 2);
    ASSERT_FALSE(again.isEmpty()) << "not born again when the primary host came back";
    // A new session takes the next number, so a first birth with 0 is followed by 1; the rebirth
    // command, by contrast, keeps it.
    EXPECT_EQ(Metric(again, "bdSeq")["value"].toInt(-1), Metric(birth, "bdSeq")["value"].toInt(-2) + 1);
    int birthsBetween = 0;
    for (size_t i = deathAt; i < Messages().size(); ++i)
        birthsBetween += Messages()[i].topic == kNBirth;
    // Coming back online must bring exactly one birth after the death.
    EXPECT_EQ(birthsBetween, 1);
}

}  // namespace
}  // namespace tavkon::testing
