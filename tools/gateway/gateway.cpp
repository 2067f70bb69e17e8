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

}  // namespace

Gateway::Gateway(const GatewayOptions& options, tools::DriverApi& api, MqttClient& mqtt)
    : options_(options), mqtt_(mqtt), topics_(options.prefix), line_(options.line), host_(api, line_, options.host),
      format_(std::make_unique<JsonPayloads>())
{
    // Nothing is read in the binary variant.
    for (const int station : options_.host.stations)
        stations_.emplace_back(station, options_.host.binary ? std::vector<int>{} : tools::CyclicKinds(), *format_);
    passes_.resize(stations_.size());
    mqtt_.AddSubscription(topics_.SetFilter());
}

int Gateway::MaxPacketBytes(const std::string& prefix)
{
    // Topic "<prefix>/NNN/register/NN/set", a payload of up to 1024 bytes,
    // correlation data and the packet's own fields.
    return static_cast<int>(prefix.size()) + 1024 + 1024 + 256;
}

int Gateway::Run()
{
    host_.onWriteDone = [this](const tools::WriteRecord& w) {
        WriteResult outcome;
        if (!writes_.Finished(w, &outcome))
            return;
        if (lineLost_ && outcome.result == kGivenUp)
            outcome.reason = "the line was lost before the controller answered";
        if (outcome.result == kAcknowledged)
            ++counts_.writesAcknowledged;
        else
            ++counts_.writesGivenUp;
        SendResult(outcome);
    };
    std::string why;
    lineUp_ = line_.Open(&why);
    if (!lineUp_) {
        std::fprintf(stderr, "tavkon-gateway: cannot open the line %s: %s; trying again\n",
                     line_.description().c_str(), why.c_str());
        lineProblem_ = why;
    }
    host_.Start();

    int64_t nextRefreshNs = tools::SteadyNowNs() + int64_t(options_.refreshS) * 1000 * tools::kNsPerMs;
    int status = 0;
    for (;;) {
        Serve();
        if (tools::Interrupted())
            break;
        if (mqtt_.refused()) {
            status = kExitBrokerRefused;
            break;
        }
        const int64_t roundStart = tools::SteadyNowNs();
        if (!lineUp_) {
            WaitServing(roundStart + int64_t(backoff_.NextDelayMs()) * tools::kNsPerMs);
            if (tools::Interrupted() || mqtt_.refused())
                continue;
            // What the lost line changed and was held back by the documents' rate.
            PublishStations(false);
            PublishLine(false);
            if (!line_.Open(&why)) {
                if (why != lineProblem_)
                    std::fprintf(stderr, "tavkon-gateway: cannot open the line %s: %s; trying again\n",
                                 line_.description().c_str(), why.c_str());
                lineProblem_ = why;
                continue;
            }
            lineUp_ = true;
            lineProblem_.clear();
            backoff_.Reset();
            std::fprintf(stderr, "tavkon-gateway: the line %s is open again\n", line_.description().c_str());
        }

        long exchanges = 0, accepted = 0;
        bool busy = false;
        for (size_t i = 0; i < stations_.size() && lineUp_; ++i) {
            HandOverWrites();
            const tools::PassEnd end = host_.RunPass(i);
            if (end == tools::PassEnd::Interrupted)
                break;
            busy = busy || end == tools::PassEnd::LineBusy;
            const tools::PassCounts& pass = host_.lastPass();
            PassSummary& summary = passes_[i];
            ++summary.number;
            summary.counts = pass;
            exchanges += pass.exchanges;
            accepted += pass.accepted;
            if (end == tools::PassEnd::LinkLost)
                LineDown("lost");
            Serve();
        }
        if (tools::Interrupted())
            break;
        ++counts_.cycles;
        roundsDone_ = true;
        JudgeRound(busy, exchanges, accepted);
        bool all = false;
        if (options_.refreshS > 0 && tools::SteadyNowNs() >= nextRefreshNs) {
            all = true;
            nextRefreshNs = tools::SteadyNowNs() + int64_t(options_.refreshS) * 1000 * tools::kNsPerMs;
        }
        PublishStations(all);
        PublishLine(all);
        host_.ForgetFinishedWrites();  // their outcomes went out through onWriteDone
        if (options_.rounds > 0 && counts_.cycles >= options_.rounds)
            break;
        if (lineUp_)
            WaitServing(roundStart + int64_t(options_.intervalMs) * tools::kNsPerMs);
    }

    if (status == kExitBrokerRefused)
        std::fprintf(stderr, "tavkon-gateway: the broker %s:%d refused the login (%s): check the user name and "
                     "password of --credentials, and the broker's rights for the client id\n",
                     options_.mqtt.host.c_str(), options_.mqtt.port, mqtt_.refusal().c_str());
    SayStopped();
    mqtt_.Stop();
    return status;
}

void Gateway::SayStopped()
{
    // Said by the gateway itself on a clean stop: the broker sends the last
    // will only when the connection breaks, and would keep the last values
    // retained as if they were live.
    lineUp_ = false;
    counts_.state = kLost;
    host_.LineLost();
    PublishStations(true);
    PublishLine(true);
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

void Gateway::WaitServing(int64_t untilNs)
{
    while (!tools::Interrupted() && !mqtt_.refused()) {
        const int left = tools::MsUntil(untilNs);
        if (left <= 0)
            return;
        // Sooner while messages wait for the connection to take them.
        const int slice = outbox_.empty() ? kServeSliceMs : kBusyServeSliceMs;
        pollfd p{tools::InterruptFd(), POLLIN, 0};
        ::poll(&p, p.fd >= 0 ? 1 : 0, left < slice ? left : slice);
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

    std::string refusal;
    bool polled = false;
    for (const int s : options_.host.stations)
        polled = polled || s == station;
    if (message.retained)
        refusal = "a retained write request is not taken: it would be written again at every connection";
    else if (!stationOk)
        refusal = "the station must be a number from 0 to 255 in decimal digits alone, without a leading zero";
    else if (!polled)
        refusal = "station " + std::to_string(station) + " is not polled by this gateway";
    else if (!regOk)
        refusal = "the register must be a number from 0 to 99 in decimal digits alone, without a leading zero";
    else if (!payload.ok)
        refusal = payload.error;
    else
        refusal = tools::WriteRefusal(reg, options_.host.binary, options_.host.multiStation, "multi-station mode");
    if (!refusal.empty()) {
        r.result = kError;
        r.reason = refusal;
        ++counts_.writesRefused;
        SendResult(r);
        return;
    }
    if (!lineUp_) {
        r.result = kGivenUp;
        r.reason = "the line is down";
        ++counts_.writesGivenUp;
        SendResult(r);
        return;
    }
    WriteResult superseded;
    switch (writes_.Add(r, &superseded)) {
    case WriteRequests::Added::Waiting:
        break;
    case WriteRequests::Added::Superseding:
        ++counts_.writesSuperseded;
        SendResult(superseded);
        break;
    case WriteRequests::Added::Full:
        r.result = kError;
        r.reason = "too many writes open on the line (" + std::to_string(WriteRequests::kMaxOpen) + ")";
        ++counts_.writesRefused;
        SendResult(r);
        break;
    }
}

void Gateway::SendResult(const WriteResult& result)
{
    outbox_.PutResult(result.topic, format_->Result(result), result.correlation);
    outbox_.Send(mqtt_);
}

void Gateway::HandOverWrites()
{
    writes_.HandOver([this](const WriteResult& r) { return host_.QueueWrite(r.station, r.reg, r.value); });
}

void Gateway::LineDown(const std::string& why)
{
    lineUp_ = false;
    counts_.state = kLost;
    line_.Close();
    host_.LineLost();
    // A write the controller may or may not have got is not sent again
    // minutes later, when the line is back.
    lineLost_ = true;
    host_.GiveUpQueuedWrites();
    lineLost_ = false;
    std::fprintf(stderr, "tavkon-gateway: %s the line %s; opening it again\n", why.c_str(),
                 line_.description().c_str());
    for (const WriteResult& r : writes_.GiveUpWaiting("the line is down")) {
        ++counts_.writesGivenUp;
        SendResult(r);
    }
}

void Gateway::PublishStations(bool all)
{
    const int64_t steadyNs = tools::SteadyNowNs();
    int64_t wallMs = -1;  // read only when a document is built
    for (size_t i = 0; i < stations_.size(); ++i) {
        StationPublisher& s = stations_[i];
        const tools::RegisterBook& book = host_.book(i);
        for (const StationPublisher::Change& c : s.TakeChanges(book, all))
            outbox_.Put(topics_.Register(s.station(), c.reg), c.payload, 0);
        if (!s.DocumentDue(book, counts_.state, steadyNs, all))
            continue;
        if (wallMs < 0)
            wallMs = WallNowMs();
        outbox_.Put(topics_.State(s.station()), s.StateDocument(book, passes_[i], counts_.state, wallMs, steadyNs), 1);
    }
}

void Gateway::PublishLine(bool all)
{
    const int64_t nowNs = tools::SteadyNowNs();
    const int64_t since = nowNs - countsNs_;
    const bool lineChanged = counts_.state != countsLine_;
    const bool due = all || countsCycles_ < 0 || (lineChanged && since >= StationPublisher::kMinGapNs) ||
                     (counts_.cycles != countsCycles_ && since >= kCountsPeriodNs);
    if (due) {
        const tools::Stats& stats = host_.stats();
        const tools::LineCounts& line = line_.counts();
        counts_.exchanges = stats.exchanges;
        counts_.accepted = stats.accepted;
        counts_.retried = stats.retried;
        counts_.givenUp = stats.givenUp;
        counts_.badCheck = stats.badCheck;
        counts_.late = line.late;
        counts_.busy = line.busy;
        counts_.lineLost = line.losses;
        counts_.lineReopened = line.reopens;
        counts_.requestsDropped = mqtt_.dropped();
        outbox_.Put(topics_.Counts(), format_->Counts(counts_, WallNowMs()), 1);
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

bool Gateway::Online() const
{
    return lineUp_ && roundsDone_ && counts_.state == kOk;
}

}  // namespace tavkon::gateway
