// Births, deaths, data and commands of the gateway's Sparkplug B edge node.
#include "gateway/sparkplug_node.h"

#include "common/clock.h"
#include "engine/protocol_facts.h"
#include "gateway/sparkplug_commands.h"
#include "gateway/sparkplug_metrics.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace tavkon::gateway::sparkplug {

namespace {

// Runs the edge node's life within MQTT sessions. Connected marks a birth as due, Serve makes it
// once session and host allow, and from then on RoundDone queues what each round changed. Messages
// get their seq on entering the queue, and Send drains it in that order as the client has room.
// Register writes from commands go to the write desk under a tag, and WriteEnded uses the tag to
// force the register into the next data.
constexpr int64_t kNodeCountsPeriodNs = 1000 * 1000 * 1000;

int64_t WallNowMs()
{
    // Wall time only stamps messages; periods are measured on the steady clock, which does not
    // jump when the system time is set.
    return QDateTime::currentMSecsSinceEpoch();
}

}  // namespace

SparkplugNode::SparkplugNode(const NodeSettings& settings, MqttClient& mqtt, tools::Rounds& rounds, LineCounts& counts,
                             std::function<void()> refreshCounts) :
    settings_(settings),
    topics_(settings.group, settings.edgeNode),
    mqtt_(mqtt),
    rounds_(rounds),
    counts_(counts),
    refreshCounts_(std::move(refreshCounts)),
    hostOnline_(settings.primaryHost.empty())
{
    // The order of the stations is kept, because one index serves the devices, the rounds' health
    // and the register books.
    for (const int station : settings_.stations)
        devices_.emplace_back(station);
}

std::vector<std::string> SparkplugNode::Subscriptions() const
{
    std::vector<std::string> filters{topics_.Node("NCMD"), topics_.DeviceCommandFilter()};
    if (!settings_.primaryHost.empty())
        filters.push_back(SparkplugTopics::State(settings_.primaryHost));
    return filters;
}

std::string SparkplugNode::Death(long attempt)
{
    Payload p;
    p.timestampMs = WallNowMs();
    // A death stands outside the seq count. The bdSeq is what ties it to its birth, so both derive
    // it from the same session number: 257 gives 1 in each.
    p.hasSeq = false;
    Metric m;
    m.name = kBdSeq;
    m.type = DataType::Int64;
    m.number = BdSeq(attempt);
    m.timestampMs = p.timestampMs;
    p.metrics.push_back(m);
    return Encode(p);
}

void SparkplugNode::Connected()
{
    bdSeq_ = BdSeq(mqtt_.session());
    sessionOpen_ = true;
    birthDue_ = true;
    // Holds RoundDone back until Births has run in the new session.
    born_ = false;
    queue_.clear();  // of the last session: its seq means nothing in this one
    for (SparkplugDevice& d : devices_)
        d.Died();
    if (!settings_.primaryHost.empty())
        hostOnline_ = false;  // until its STATE, retained, says so in this session
}

bool SparkplugNode::Online(size_t i) const
{
    // With the line down no station is online, so the next RoundDone lets every born device die.
    if (!lineUp_)
        return false;
    if (settings_.binary)
        return true;
    // One answer since the start is needed first: a station that has not been asked yet may have
    // no misses either.
    return devices_[i].answered() && rounds_.health(i).misses < tools::kSilentAfterPasses;
}

void SparkplugNode::Put(const std::string& topic, Payload payload)
{
    // The seq is fixed here and not on sending, and 255 is followed by 0. Dropping queued messages
    // therefore leaves a gap, which is why the queue is cleared only ahead of a new birth or at a
    // session's end.
    payload.seq = seq_;
    seq_ = (seq_ + 1) % 256;
    queue_.push_back({topic, Encode(payload)});
}

void SparkplugNode::Births()
{
    birthDue_ = false;
    born_ = true;
    // What waited belongs to the birth before this one. NBIRTH must be the first message put after
    // the reset, so that it carries seq 0.
    queue_.clear();
    seq_ = 0;
    refreshCounts_();
    const int64_t wallMs = WallNowMs();
    const int64_t steadyNs = tools::SteadyNowNs();
    Payload node;
    node.timestampMs = wallMs;
    node.metrics = NodeBirthMetrics(bdSeq_, counts_, wallMs);
    Put(topics_.Node("NBIRTH"), std::move(node));
    // The birth told every count, so later NDATA compare against this copy.
    toldCounts_ = counts_;
    countsNs_ = steadyNs;
    for (size_t i = 0; i < devices_.size(); ++i) {
        // On a rebirth a device may still count as born. Cleared first, one that is offline now is
        // left unborn, and RoundDone gives it a DBIRTH when it answers again.
        devices_[i].Died();
        if (!Online(i))
            continue;
        Payload device;
        device.timestampMs = wallMs;
        device.metrics = devices_[i].Birth(rounds_.host().book(i), wallMs, steadyNs);
        Put(topics_.Device("DBIRTH", devices_[i].station()), std::move(device));
    }
}

void SparkplugNode::Serve()
{
    // The flag stays set until all the conditions hold, so a birth that has to wait for the host's
    // STATE is made by a later call.
    if (birthDue_ && sessionOpen_ && hostOnline_ && mqtt_.connected())
        Births();
    Send();
}

void SparkplugNode::Send()
{
    if (queue_.empty())
        return;
    const MqttClient::Batch batch(mqtt_);
    int room = mqtt_.Room(0);
    while (!queue_.empty() && room-- > 0) {
        // A failed publish leaves the message at the front, so the next call goes on from it
        // without breaking the seq order.
        if (!mqtt_.Publish(queue_.front().topic, queue_.front().payload, 0, false))
            return;
        queue_.pop_front();
    }
}

void SparkplugNode::PassDone(size_t stationIndex, const tools::PassCounts& counts)
{
    devices_[stationIndex].PassDone(counts);
}

void SparkplugNode::RoundDone(bool lineUp)
{
    // Kept even when the round says nothing more, since a birth made later from Serve asks Online
    // too.
    lineUp_ = lineUp;
    // What the last round said is not out yet: this one's changes wait in
    // the books and go out together once it is.
    if (!born_ || !queue_.empty())
        return;
    const int64_t wallMs = WallNowMs();
    const int64_t steadyNs = tools::SteadyNowNs();
    for (size_t i = 0; i < devices_.size(); ++i) {
        SparkplugDevice& d = devices_[i];
        const bool online = Online(i);
        Payload p;
        p.timestampMs = wallMs;
        // At most one message per station and round: a death, a birth or data. A birth already
        // tells every register, so no data goes with it.
        if (d.born() && !online) {
            d.Died();
            Put(topics_.Device("DDEATH", d.station()), std::move(p));
        } else if (!d.born() && online) {
            p.metrics = d.Birth(rounds_.host().book(i), wallMs, steadyNs);
            Put(topics_.Device("DBIRTH", d.station()), std::move(p));
        } else if (d.born()) {
            p.metrics = d.Changes(rounds_.host().book(i), wallMs, steadyNs);
            // An empty change list must not reach Put, which would spend a seq on it.
            if (!p.metrics.empty())
                Put(topics_.Device("DDATA", d.station()), std::move(p));
        }
    }
    refreshCounts_();
    Payload node;
    node.timestampMs = wallMs;
    const bool stateChanged = counts_.state != toldCounts_.state;
    // With counts told at 5.0 s, a change at 5.4 s waits for the first round from 6.0 s on, unless
    // the line state changes. The told copy and the time move only when something is sent, so
    // changes held back are not lost.
    if (stateChanged || steadyNs - countsNs_ >= kNodeCountsPeriodNs)
        NodeChangedMetrics(counts_, toldCounts_, wallMs, &node.metrics);
    if (!node.metrics.empty()) {
        Put(topics_.Node("NDATA"), std::move(node));
        toldCounts_ = counts_;
        countsNs_ = steadyNs;
    }
    Send();
}

void SparkplugNode::Take(const MqttMessage& message)
{
    int station = -1;
    if (message.topic == topics_.Node("NCMD"))
        TakeNodeCommand(message.payload);
    else if (topics_.ParseDeviceCommand(message.topic, &station))
        TakeDeviceCommand(station, message.payload);
    else if (!settings_.primaryHost.empty() && message.topic == SparkplugTopics::State(settings_.primaryHost))
        TakeState(message.payload);
}

void SparkplugNode::TakeNodeCommand(const std::string& payload)
{
    const NodeCommand command = ReadNodeCommand(payload);
    if (!command.why.empty()) {
        std::fprintf(stderr, "tavkon-gateway: an NCMD was refused: %s\n", command.why.c_str());
        return;
    }
    // Only marks the birth, which the next Serve makes; a birth already due stays due.
    birthDue_ = birthDue_ || command.rebirth;
    for (const std::string& name : command.notTaken)
        std::fprintf(stderr, "tavkon-gateway: an NCMD metric '%s' was not taken: the node takes only %s true\n",
                     name.c_str(), kRebirth);
}

void SparkplugNode::TakeDeviceCommand(int station, const std::string& payload)
{
    // The device count as index means not found.
    size_t index = devices_.size();
    for (size_t i = 0; i < devices_.size(); ++i)
        if (devices_[i].station() == station)
            index = i;
    DeviceCommand command;
    if (index == devices_.size())
        command.why = "station " + std::to_string(station) + " is not polled here";
    else
        command = ReadDeviceCommand(station, payload);
    if (!command.why.empty()) {
        // A command refused as a whole counts once, however many metrics it holds.
        ++counts_.writesRefused;
        std::fprintf(stderr, "tavkon-gateway: a DCMD for station %d was refused: %s\n", station, command.why.c_str());
        return;
    }
    for (const RegisterWrite& w : command.writes) {
        const long tag = ++nextTag_;
        // Noted before the order is handed over, so that WriteEnded can find the tag however soon
        // the outcome comes.
        writes_[tag] = {index, w.reg};
        rounds_.desk().Submit({station, w.reg, w.value, tag}, tools::WriteDesk::Fold::NewerWins);
    }
    // Refused metrics do not hold back the others: the good writes of the same command are already
    // submitted.
    if (command.refused > 0) {
        counts_.writesRefused += command.refused;
        std::fprintf(stderr, "tavkon-gateway: a DCMD for station %d: %ld metric(s) refused, the first: %s\n", station,
                     command.refused, command.firstRefusal.c_str());
    }
}

void SparkplugNode::WriteEnded(const tools::WriteOutcome& outcome)
{
    const auto it = writes_.find(outcome.order.tag);
    // A tag not in the map is no open write of a DCMD, and is neither counted nor logged.
    if (it == writes_.end())
        return;
    // The next DDATA tells the register's value as it stands, whatever came of the write.
    devices_[it->second.first].Force(it->second.second);
    writes_.erase(it);
    const char* what = nullptr;
    switch (outcome.end) {
    // Acknowledged and superseded writes end quietly; the other two set a word for the log line
    // below.
    case tools::WriteEnd::Acknowledged: ++counts_.writesAcknowledged; return;
    case tools::WriteEnd::Superseded: ++counts_.writesSuperseded; return;
    case tools::WriteEnd::Refused:
        ++counts_.writesRefused;
        what = "refused";
        break;
    case tools::WriteEnd::GivenUp:
        ++counts_.writesGivenUp;
        what = "given up";
        break;
    }
    std::fprintf(stderr, "tavkon-gateway: a DCMD write of %d to register %d of station %d was %s: %s\n",
                 outcome.order.value, outcome.order.reg, outcome.order.station, what, outcome.reason.c_str());
}

void SparkplugNode::TakeState(const std::string& payload)
{
    // {"online": true|false, "timestamp": ms}; an older one than the last taken is not news.
    if (payload.size() > 4096)
        return;
    // Broken JSON yields an empty object, whose missing "online" is turned down next.
    const QJsonObject state = QJsonDocument::fromJson(QByteArray::fromStdString(payload)).object();
    if (!state.value("online").isBool())
        return;
    const QJsonValue stamp = state.value("timestamp");
    const int64_t timestamp = stamp.isDouble() ? static_cast<int64_t>(stamp.toDouble()) : 0;
    // An equal timestamp is taken: after a reconnect the retained STATE may come again unchanged,
    // and it must set the host online anew. A STATE without a timestamp counts as 0, so it is
    // dropped once a later one was taken.
    if (timestamp < hostTimestamp_)
        return;
    hostTimestamp_ = timestamp;
    const bool online = state.value("online").toBool();
    // Only a change acts, so a repeated STATE causes no second birth.
    if (online && !hostOnline_) {
        hostOnline_ = true;
        birthDue_ = true;
    } else if (!online && hostOnline_) {
        hostOnline_ = false;
        HostOffline();
    }
}

void SparkplugNode::HostOffline()
{
    std::fprintf(stderr, "tavkon-gateway: the primary host %s is offline: the node dies and connects again\n",
                 settings_.primaryHost.c_str());
    queue_.clear();
    if (born_)
        mqtt_.Publish(topics_.Node("NDEATH"), Death(mqtt_.session()), 1, false);
    born_ = false;
    birthDue_ = false;
    // Keeps Serve from making births in the session being given up; Connected opens the next one.
    // The NDEATH has to be published before the reconnect below.
    sessionOpen_ = false;
    for (SparkplugDevice& d : devices_)
        d.Died();
    mqtt_.Reconnect();
}

void SparkplugNode::Stop()
{
    queue_.clear();
    // After HostOffline the session counts as closed, so its NDEATH is not sent a second time.
    if (mqtt_.connected() && sessionOpen_)
        mqtt_.Publish(topics_.Node("NDEATH"), Death(mqtt_.session()), 1, false);
    born_ = false;
}

}  // namespace tavkon::gateway::sparkplug
