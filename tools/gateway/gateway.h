// tavkon-gateway's face on the engine's rounds: keeps the broker's topics in
// step with what each round read, and hands write requests from the broker
// to the engine's write desk and their outcomes back.
#ifndef TAVKON_TOOLS_GATEWAY_GATEWAY_H
#define TAVKON_TOOLS_GATEWAY_GATEWAY_H

#include "engine/driver_api.h"
#include "engine/host.h"
#include "engine/rounds.h"
#include "gateway/gateway_options.h"
#include "gateway/mqtt_client.h"
#include "gateway/outbox.h"
#include "gateway/payload_format.h"
#include "gateway/payloads.h"
#include "gateway/sparkplug_node.h"
#include "gateway/station_publisher.h"
#include "gateway/topics.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tavkon::gateway {

constexpr int kExitBrokerRefused = 3;

class Gateway : private tools::RoundsFace {
public:
    Gateway(const GatewayOptions& options, tools::DriverApi& api, MqttClient& mqtt);

    // Runs until interrupted or --count rounds are done (status 0) or the
    // broker refuses the login (kExitBrokerRefused).
    int Run();

    // The largest packet the broker may send: a write request (or a
    // Sparkplug B command) at its largest.
    static int MaxPacketBytes(const GatewayOptions& options);

private:
    // The engine's rounds.
    void Serve() override;  // the broker's side: requests, a new connection, what waits to go out
    void WaitUntil(int64_t untilNs) override;
    void LineOpened(bool again) override;
    void LineNotOpened(const std::string& report) override;
    void LineLost() override;
    void PassDone(long round, size_t stationIndex, tools::PassEnd end, const tools::PassCounts& counts) override;
    bool RoundDone(long round) override;

    void HandleRequest(const MqttMessage& message);
    void SendResult(const WriteResult& result);
    // A write's outcome from the desk, to the request it came from.
    void WriteEnded(const tools::WriteOutcome& outcome);
    // The line's state after a round: ok, busy, failing or lost.
    void JudgeRound(bool busy, long exchanges, long accepted);
    void PublishStations(bool all);
    // The outbox's slot of a station's register topic, named on first use.
    size_t RegisterSlot(size_t stationIndex, int reg);
    // The counts when due, and the status when it changed (or `all`).
    void PublishLine(bool all);
    // counts_ from the engine's and the broker's figures now.
    void RefreshCounts();
    // On a clean stop: every value stale, the line lost, all of it out.
    void SayStopped();
    bool Online() const;

    GatewayOptions options_;
    MqttClient& mqtt_;
    Topics topics_;
    tools::Rounds rounds_;
    std::unique_ptr<const PayloadFormat> format_;  // every body the gateway sends or takes
    // With --sparkplug: the edge node, which then publishes and takes in place of the JSON topics.
    std::unique_ptr<sparkplug::SparkplugNode> sparkplug_;
    std::vector<StationPublisher> stations_;
    std::vector<PassSummary> passes_;
    // The outbox's slots of the topics published round by round; kNoSlot until first used.
    static constexpr size_t kNoSlot = SIZE_MAX;
    std::vector<std::array<size_t, tools::kImageRegisters>> registerSlots_;
    std::vector<size_t> stateSlots_;
    size_t countsSlot_ = kNoSlot;
    std::map<long, WriteResult> requests_;  // with the desk, by request number
    Outbox outbox_;
    LineCounts counts_;
    long nextRequest_ = 0;
    bool lineUp_ = false;
    bool roundsDone_ = false;
    // The round so far.
    bool roundBusy_ = false;
    long roundExchanges_ = 0;
    long roundAccepted_ = 0;
    int64_t nextRefreshNs_ = 0;
    std::string lastStatus_;
    std::string countsLine_;  // the line's state in the last counts document
    int64_t countsNs_ = 0;    // when that was published
    long countsCycles_ = -1;
};

}  // namespace tavkon::gateway

#endif
