// The gateway's loop: rounds of passes over the stations, the broker served
// between and during them.
#include "gateway/gateway.h"

#include "common/clock.h"
#include "common/interrupt.h"
#include "engine/protocol_facts.h"
#include "gateway/json_payloads.h"

#include <QDateTime>

#include <cstdio>
#include <poll.h>

namespace tavkon::gateway {

namespace {

// How often the broker's side is looked at when the client gives no signal of what came.
constexpr int kServeSliceMs = 50;
constexpr int kBusyServeSliceMs = 5;
// Requests are taken from the inbox only while fewer results than this wait
// for the broker: otherwise the inbox fills and drops what comes.
constexpr size_t kMaxResultsWaiting = 2048;
// The counts document changes every round: it goes out at most this often,
// and a change of the line's state at once (kMinGapNs after the last).
constexpr int64_t kCountsPeriodNs = StationPublisher::kValuePeriodNs;
// How long a clean stop waits for the broker to take the last messages.
constexpr int kStopFlushMs = 3000;

const char kOk[] = "ok";
const char kBusy[] = "busy";
const char kFailing[] = "failing";
const char kLost[] = "lost";

int64_t WallNowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

tools::RoundSettings RoundSettingsFor(const GatewayOptions& options)
{
    tools::RoundSettings r;
    r.intervalMs = options.intervalMs;
    r.rounds = options.rounds;
    return r;
}

}  // namespace

Gateway::Gateway(const GatewayOptions& options, tools::DriverApi& api, MqttClient& mqtt) :
    options_(options),
    mqtt_(mqtt),
    topics_(options.prefix),
    rounds_(api, options.line, options.host, RoundSettingsFor(options)),
    format_(std::make_unique<JsonPayloads>())
{
    // Nothing is read in the binary variant.
    for (const int station : options_.host.stations)
        stations_.emplace_back(station, options_.host.binary ? std::vector<int>{} : tools::CyclicKinds(), *format_);
    passes_.resize(stations_.size());
    std::array<size_t, tools::kImageRegisters> none;
    none.fill(kNoSlot);
    registerSlots_.assign(stations_.size(), none);
    stateSlots_.assign(stations_.size(), kNoSlot);
    if (!options_.sparkplugGroup.empty()) {
        sparkplug::NodeSettings node{options_.sparkplugGroup, options_.edgeNode, options_.primaryHost,
                                     options_.host.binary, options_.host.stations};
        sparkplug_ =
            std::make_unique<sparkplug::SparkplugNode>(node, mqtt_, rounds_, counts_, [this] { RefreshCounts(); });
        for (const std::string& filter : sparkplug_->Subscriptions())
            mqtt_.AddSubscription(filter);
        rounds_.desk().onOutcome = [this](const tools::WriteOutcome& o) { sparkplug_->WriteEnded(o); };
        return;
    }
    mqtt_.AddSubscription(topics_.SetFilter());
    rounds_.desk().onOutcome = [this](const tools::WriteOutcome& o) { WriteEnded(o); };
}

int Gateway::MaxPacketBytes(const GatewayOptions& options)
{
    if (!options.sparkplugGroup.empty())
        return static_cast<int>(sparkplug::kMaxCommandBytes + 3 * sparkplug::kMaxIdBytes) + 256;
    // Topic "<prefix>/NNN/register/NN/set", a payload of up to 1024 bytes,
    // correlation data and the packet's own fields.
    return static_cast<int>(options.prefix.size()) + 1024 + 1024 + 256;
}

int Gateway::Run()
{
    nextRefreshNs_ = tools::SteadyNowNs() + int64_t(options_.refreshS) * 1000 * tools::kNsPerMs;
    Serve();
    if (!tools::Interrupted() && !mqtt_.refused())
        rounds_.Run(*this);
    const int status = mqtt_.refused() ? kExitBrokerRefused : 0;
    if (status == kExitBrokerRefused)
        std::fprintf(stderr,
                     "tavkon-gateway: the broker %s:%d refused the login (%s): check the user name and "
                     "password of --credentials, and the broker's rights for the client id\n",
                     options_.mqtt.host.c_str(), options_.mqtt.port, mqtt_.refusal().c_str());
    SayStopped();
    mqtt_.Stop();
    return status;
}

void Gateway::LineOpened(bool again)
{
    lineUp_ = true;
    if (again)
        std::fprintf(stderr, "tavkon-gateway: reopened the line to %s\n", rounds_.line().description().c_str());
}

void Gateway::LineNotOpened(const std::string& report)
{
    lineUp_ = false;
    counts_.state = kLost;
    if (!report.empty())
        std::fprintf(stderr, "tavkon-gateway: %s\n", report.c_str());
}

void Gateway::LineLost()
{
    lineUp_ = false;
    counts_.state = kLost;
    std::fprintf(stderr, "tavkon-gateway: lost the line to %s; opening it again\n",
                 rounds_.line().description().c_str());
}

void Gateway::PassDone(long, size_t stationIndex, tools::PassEnd end, const tools::PassCounts& counts)
{
    if (end == tools::PassEnd::NoLine || end == tools::PassEnd::Resting)
        return;
    roundBusy_ = roundBusy_ || end == tools::PassEnd::LineBusy;
    PassSummary& summary = passes_[stationIndex];
    ++summary.number;
    summary.counts = counts;
    roundExchanges_ += counts.exchanges;
    roundAccepted_ += counts.accepted;
    if (sparkplug_)
        sparkplug_->PassDone(stationIndex, counts);
}

bool Gateway::RoundDone(long)
{
    ++counts_.cycles;
    roundsDone_ = true;
    JudgeRound(roundBusy_, roundExchanges_, roundAccepted_);
    roundBusy_ = false;
    roundExchanges_ = roundAccepted_ = 0;
    bool all = false;
    if (options_.refreshS > 0 && tools::SteadyNowNs() >= nextRefreshNs_) {
        all = true;
        nextRefreshNs_ = tools::SteadyNowNs() + int64_t(options_.refreshS) * 1000 * tools::kNsPerMs;
    }
    if (sparkplug_) {
        sparkplug_->RoundDone(lineUp_);
    } else {
        // A connection accepted since the last serve gets everything now,
        // not this round's changes and then everything again.
        all = mqtt_.TakeConnected() || all;
        PublishStations(all);
        PublishLine(all);
        // Out at once: the wait for the next round would hand them over
        // only after its first slice.
        outbox_.Send(mqtt_);
    }
    return !mqtt_.refused();
}

void Gateway::SayStopped()
{
    // Said by the gateway itself on a clean stop: the broker sends the last
    // will only when the connection breaks, and would keep the last values
    // retained as if they were live.
    lineUp_ = false;
    counts_.state = kLost;
    rounds_.host().LineLost();
    if (sparkplug_) {
        sparkplug_->Stop();
    } else {
        PublishStations(true);
        PublishLine(true);
    }
    const int64_t until = tools::SteadyNowNs() + int64_t(kStopFlushMs) * tools::kNsPerMs;
    while (mqtt_.connected() && !outbox_.empty() && tools::MsUntil(until) > 0) {
        outbox_.Send(mqtt_);
        ::poll(nullptr, 0, 5);
    }
    if (mqtt_.connected())
        mqtt_.Flush(tools::MsUntil(until) > 0 ? tools::MsUntil(until) : 0);
}

void Gateway::JudgeRound(bool busy, long exchanges, long accepted)
{
    // A binary line with nothing to write exchanges nothing and is as well
    // as it can be; a line that let no frame out is not.
    if (!lineUp_)
        counts_.state = kLost;
    else if (busy)
        counts_.state = kBusy;
    else if (exchanges > 0 && accepted == 0)
        counts_.state = kFailing;
    else
        counts_.state = kOk;
}

void Gateway::Serve()
{
    if (sparkplug_) {
        if (mqtt_.TakeConnected())
            sparkplug_->Connected();
        for (const MqttMessage& m : mqtt_.TakeMessages())
            sparkplug_->Take(m);
        sparkplug_->Serve();
        return;
    }
    if (mqtt_.TakeConnected()) {
        // A broker that restarted without its store has forgotten the
        // retained topics; one that kept them gets the same again.
        PublishStations(true);
        PublishLine(true);
    }
    if (outbox_.results() < kMaxResultsWaiting)
        for (const MqttMessage& m : mqtt_.TakeMessages())
            HandleRequest(m);
    outbox_.Send(mqtt_);
}

void Gateway::WaitUntil(int64_t untilNs)
{
    while (!tools::Interrupted() && !mqtt_.refused()) {
        const int left = tools::MsUntil(untilNs);
        if (left <= 0)
            return;
        // Woken by what comes from the broker; in slices while messages wait
        // for the connection to take them.
        int slice = outbox_.empty() && (!sparkplug_ || sparkplug_->empty()) ? left : kBusyServeSliceMs;
        if (mqtt_.arrivals() < 0 && slice > kServeSliceMs)
            slice = kServeSliceMs;
        // Not while too many results wait: the requests stay in the inbox.
        const int arrivals = outbox_.results() < kMaxResultsWaiting ? mqtt_.arrivals() : -1;
        pollfd p[2] = {{arrivals, POLLIN, 0}, {tools::InterruptFd(), POLLIN, 0}};
        ::poll(p, 2, left < slice ? left : slice);
        Serve();
    }
}

void Gateway::HandleRequest(const MqttMessage& message)
{
    std::string stationText, regText;
    if (!topics_.ParseSet(message.topic, &stationText, &regText))
        return;
    WriteResult r;
    r.topic = message.topic.substr(0, message.topic.size() - 3) + "result";
    r.correlation = message.correlation;
    r.request = ++nextRequest_;
    int station = -1, reg = -1;
    const bool stationOk = ParseLevelNumber(stationText, 255, &station);
    const bool regOk = ParseLevelNumber(regText, tools::kImageRegisters - 1, &reg);
    if (stationOk)
        r.station = station;
    if (regOk)
        r.reg = reg;
    const SetPayload payload = format_->ParseSet(message.payload);
    r.id = payload.id;
    if (payload.ok)
        r.value = payload.value;

    // What the topic and payload say; whether the write may go out is the desk's.
    std::string refusal;
    if (message.retained)
        refusal = "a retained write request is not taken: it would be written again at every connection";
    else if (!stationOk)
        refusal = "the station must be a number from 0 to 255 in decimal digits alone, without a leading zero";
    else if (!regOk)
        refusal = "the register must be a number from 0 to 99 in decimal digits alone, without a leading zero";
    else if (!payload.ok)
        refusal = payload.error;
    if (!refusal.empty()) {
        r.result = kError;
        r.reason = refusal;
        ++counts_.writesRefused;
        SendResult(r);
        return;
    }
    requests_[r.request] = r;
    rounds_.desk().Submit({station, reg, r.value, r.request}, tools::WriteDesk::Fold::NewerWins);
}

void Gateway::WriteEnded(const tools::WriteOutcome& outcome)
{
    const auto it = requests_.find(outcome.order.tag);
    if (it == requests_.end())
        return;
    WriteResult r = it->second;
    requests_.erase(it);
    r.reason = outcome.reason;
    if (outcome.code != 0)
        r.code = outcome.code;
    switch (outcome.end) {
    case tools::WriteEnd::Acknowledged:
        r.result = kAcknowledged;
        ++counts_.writesAcknowledged;
        break;
    case tools::WriteEnd::Refused:
        r.result = kError;
        ++counts_.writesRefused;
        break;
    case tools::WriteEnd::GivenUp:
        r.result = kGivenUp;
        ++counts_.writesGivenUp;
        break;
    case tools::WriteEnd::Superseded: {
        r.result = kSuperseded;
        r.supersededBy = outcome.supersededBy;
        const auto newer = requests_.find(outcome.supersededBy);
        if (newer != requests_.end())
            r.supersededById = newer->second.id;
        ++counts_.writesSuperseded;
        break;
    }
    }
    SendResult(r);
}

void Gateway::SendResult(const WriteResult& result)
{
    outbox_.PutResult(result.topic, format_->Result(result), result.correlation);
    outbox_.Send(mqtt_);
}

void Gateway::PublishStations(bool all)
{
    const int64_t steadyNs = tools::SteadyNowNs();
    int64_t wallMs = -1;  // read only when a document is built
    for (size_t i = 0; i < stations_.size(); ++i) {
        StationPublisher& s = stations_[i];
        const tools::RegisterBook& book = rounds_.host().book(i);
        for (const StationPublisher::Change& c : s.TakeChanges(book, all))
            outbox_.Put(RegisterSlot(i, c.reg), c.payload, 0);
        if (!s.DocumentDue(book, counts_.state, steadyNs, all))
            continue;
        if (wallMs < 0)
            wallMs = WallNowMs();
        if (stateSlots_[i] == kNoSlot)
            stateSlots_[i] = outbox_.SlotOf(topics_.State(s.station()));
        outbox_.Put(stateSlots_[i], s.StateDocument(book, passes_[i], counts_.state, wallMs, steadyNs), 1);
    }
}

size_t Gateway::RegisterSlot(size_t stationIndex, int reg)
{
    size_t& slot = registerSlots_[stationIndex][static_cast<size_t>(reg)];
    if (slot == kNoSlot)
        slot = outbox_.SlotOf(topics_.Register(stations_[stationIndex].station(), reg));
    return slot;
}

void Gateway::PublishLine(bool all)
{
    const int64_t nowNs = tools::SteadyNowNs();
    const int64_t since = nowNs - countsNs_;
    const bool lineChanged = counts_.state != countsLine_;
    const bool due = all || countsCycles_ < 0 || (lineChanged && since >= StationPublisher::kMinGapNs) ||
        (counts_.cycles != countsCycles_ && since >= kCountsPeriodNs);
    if (due) {
        RefreshCounts();
        if (countsSlot_ == kNoSlot)
            countsSlot_ = outbox_.SlotOf(topics_.Counts());
        outbox_.Put(countsSlot_, format_->Counts(counts_, WallNowMs()), 1);
        countsLine_ = counts_.state;
        countsNs_ = nowNs;
        countsCycles_ = counts_.cycles;
    }
    const char* status = Online() ? "online" : "offline";
    if (all || lastStatus_ != status) {
        outbox_.Put(topics_.Status(), status, 1);
        lastStatus_ = status;
    }
}

void Gateway::RefreshCounts()
{
    const tools::Stats& stats = rounds_.host().stats();
    const tools::LineCounts& line = rounds_.line().counts();
    counts_.exchanges = stats.exchanges;
    counts_.accepted = stats.accepted;
    counts_.retried = stats.retried;
    counts_.givenUp = stats.givenUp;
    counts_.badCheck = stats.badCheck;
    counts_.late = line.late;
    counts_.busy = line.busy;
    counts_.lineLost = line.losses;
    counts_.lineReopened = line.reopens;
    counts_.guardMs = rounds_.line().effectiveGuardMs();
    counts_.requestsDropped = mqtt_.dropped();
}

bool Gateway::Online() const
{
    return lineUp_ && roundsDone_ && counts_.state == kOk;
}

}  // namespace tavkon::gateway
