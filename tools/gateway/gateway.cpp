// The gateway's loop: rounds of passes over the stations, the broker served
// between and during them.
#include "gateway/gateway.h"

#include "common/clock.h"
#include "common/interrupt.h"
#include "common/protocol_facts.h"

#include <QDateTime>

#include <cstdio>
#include <poll.h>

namespace tavkon::gateway {

namespace {

constexpr size_t kMaxUnsent = 1024;
constexpr int kServeSliceMs = 50;

int64_t WallNowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

}  // namespace

Gateway::Gateway(const GatewayOptions& options, tools::DriverApi& api, MqttClient& mqtt)
    : options_(options), mqtt_(mqtt), topics_(options.prefix), line_(options.line), host_(api, line_, options.host)
{
    // Nothing is read in the binary variant.
    for (const int station : options_.host.stations)
        stations_.emplace_back(station, options_.host.binary ? std::vector<int>{} : tools::CyclicKinds());
    passes_.resize(stations_.size());
    mqtt_.AddSubscription(topics_.SetFilter());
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
        for (size_t i = 0; i < stations_.size() && lineUp_; ++i) {
            HandOverWrites();
            const tools::PassEnd end = host_.RunPass(i);
            if (end == tools::PassEnd::Interrupted)
                break;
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
        // Online unless every exchange of the round failed; a binary line with
        // nothing to write exchanges nothing and is as well as it can be.
        roundsDone_ = true;
        lastRoundFailed_ = exchanges > 0 && accepted == 0;
        bool all = false;
        if (options_.refreshS > 0 && tools::SteadyNowNs() >= nextRefreshNs) {
            all = true;
            nextRefreshNs = tools::SteadyNowNs() + int64_t(options_.refreshS) * 1000 * tools::kNsPerMs;
        }
        PublishStations(all);
        PublishLine(all);
        if (lineUp_)
            WaitServing(roundStart + int64_t(options_.intervalMs) * tools::kNsPerMs);
    }

    if (status == kExitBrokerRefused)
        std::fprintf(stderr, "tavkon-gateway: the broker %s:%d refused the login (%s): check the user name and "
                     "password of --credentials, and the broker's rights for the client id\n",
                     options_.mqtt.host.c_str(), options_.mqtt.port, mqtt_.refusal().c_str());
    // Said by the gateway itself on a clean stop: the broker sends the last
    // will only when the connection breaks.
    lineUp_ = false;
    if (mqtt_.connected()) {
        PublishLine(false);
        mqtt_.Flush(3000);
    }
    mqtt_.Stop();
    return status;
}

void Gateway::Serve()
{
    if (mqtt_.TakeConnected()) {
        // A broker that restarted without its store has forgotten the
        // retained topics; one that kept them gets the same again.
        PublishStations(true);
        PublishLine(true);
    }
    for (const MqttMessage& m : mqtt_.TakeMessages())
        HandleRequest(m);
    while (!unsent_.empty() && mqtt_.connected()) {
        const WriteResult r = unsent_.front();
        if (!mqtt_.Publish(r.topic, ResultPayload(r), 1, false, r.correlation))
            break;
        unsent_.pop_front();
    }
}

void Gateway::WaitServing(int64_t untilNs)
{
    while (!tools::Interrupted() && !mqtt_.refused()) {
        const int left = tools::MsUntil(untilNs);
        if (left <= 0)
            return;
        pollfd p{tools::InterruptFd(), POLLIN, 0};
        ::poll(&p, p.fd >= 0 ? 1 : 0, left < kServeSliceMs ? left : kServeSliceMs);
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
    int station = -1, reg = -1;
    const bool stationOk = ParseLevelNumber(stationText, 255, &station);
    const bool regOk = ParseLevelNumber(regText, tools::kImageRegisters - 1, &reg);
    if (stationOk)
        r.station = station;
    if (regOk)
        r.reg = reg;
    const SetPayload payload = ParseSetPayload(message.payload);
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
        refusal = "the station must be a number from 0 to 255";
    else if (!polled)
        refusal = "station " + std::to_string(station) + " is not polled by this gateway";
    else if (!regOk)
        refusal = "the register must be a number from 0 to 99";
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
    if (!writes_.Add(r)) {
        r.result = kError;
        r.reason = "too many writes open (256)";
        ++counts_.writesRefused;
        SendResult(r);
    }
}

void Gateway::SendResult(const WriteResult& result)
{
    if (mqtt_.connected() && unsent_.empty() &&
        mqtt_.Publish(result.topic, ResultPayload(result), 1, false, result.correlation))
        return;
    if (unsent_.size() >= kMaxUnsent)
        unsent_.pop_front();
    unsent_.push_back(result);
}

void Gateway::HandOverWrites()
{
    writes_.HandOver([this](const WriteResult& r) { return host_.QueueWrite(r.station, r.reg, r.value); });
}

void Gateway::LineDown(const std::string& why)
{
    lineUp_ = false;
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
    const int64_t wallMs = WallNowMs();
    const int64_t steadyNs = tools::SteadyNowNs();
    for (size_t i = 0; i < stations_.size(); ++i) {
        StationPublisher& s = stations_[i];
        const tools::RegisterBook& book = host_.book(i);
        for (const StationPublisher::Change& c : s.TakeChanges(book, all))
            mqtt_.Publish(topics_.Register(s.station(), c.reg), c.fresh ? std::to_string(c.value) : std::string(), 0,
                          true);
        PublishRetained(topics_.State(s.station()), s.StateDocument(book, passes_[i], wallMs, steadyNs), 1);
    }
}

void Gateway::PublishLine(bool all)
{
    const tools::Stats& stats = host_.stats();
    const tools::LineCounts& line = line_.counts();
    counts_.lineUp = lineUp_;
    counts_.exchanges = stats.exchanges;
    counts_.accepted = stats.accepted;
    counts_.retried = stats.retried;
    counts_.givenUp = stats.givenUp;
    counts_.late = line.late;
    counts_.lineLost = line.losses;
    counts_.lineReopened = line.reopens;
    PublishRetained(topics_.Counts(), CountsPayload(counts_, WallNowMs()), 1);
    const std::string status = Online() ? "online" : "offline";
    if (all || status != lastStatus_)
        PublishRetained(topics_.Status(), status, 1);
    lastStatus_ = status;
}

void Gateway::PublishRetained(const std::string& topic, const std::string& payload, int qos)
{
    mqtt_.Publish(topic, payload, qos, true);
}

bool Gateway::Online() const
{
    return lineUp_ && roundsDone_ && !lastRoundFailed_;
}

}  // namespace tavkon::gateway
