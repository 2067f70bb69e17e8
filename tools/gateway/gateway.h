// tavkon-gateway's loop: polls the line's stations through the host, keeps
// the broker's topics in step with what was read, and hands write requests
// from the broker to the host and their outcomes back.
#ifndef TAVKON_TOOLS_GATEWAY_GATEWAY_H
#define TAVKON_TOOLS_GATEWAY_GATEWAY_H

#include "engine/driver_api.h"
#include "engine/host.h"
#include "engine/line.h"
#include "gateway/gateway_options.h"
#include "gateway/mqtt_client.h"
#include "gateway/outbox.h"
#include "gateway/payload_format.h"
#include "gateway/payloads.h"
#include "gateway/station_publisher.h"
#include "gateway/topics.h"
#include "gateway/write_requests.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavkon::gateway {

constexpr int kExitBrokerRefused = 3;

class Gateway {
public:
    Gateway(const GatewayOptions& options, tools::DriverApi& api, MqttClient& mqtt);

    // Runs until interrupted or --count rounds are done (status 0) or the
    // broker refuses the login (kExitBrokerRefused).
    int Run();

    // The largest packet the broker may send: a write request at its largest.
    static int MaxPacketBytes(const std::string& prefix);

private:
    void Serve();  // the broker's side: requests, a new connection, what waits to go out
    void WaitServing(int64_t untilNs);
    void HandleRequest(const MqttMessage& message);
    void SendResult(const WriteResult& result);
    void HandOverWrites();
    void LineDown(const std::string& why);
    // The line's state after a round: ok, busy, failing or lost.
    void JudgeRound(bool busy, long exchanges, long accepted);
    void PublishStations(bool all);
    // The counts when due, and the status when it changed (or `all`).
    void PublishLine(bool all);
    // On a clean stop: every value stale, the line lost, all of it out.
    void SayStopped();
    bool Online() const;

    GatewayOptions options_;
    MqttClient& mqtt_;
    Topics topics_;
    tools::Line line_;
    tools::Host host_;
    tools::Backoff backoff_;
    std::unique_ptr<const PayloadFormat> format_;  // every body the gateway sends or takes
    std::vector<StationPublisher> stations_;
    std::vector<PassSummary> passes_;
    WriteRequests writes_;
    Outbox outbox_;
    LineCounts counts_;
    long nextRequest_ = 0;
    bool lineUp_ = false;
    bool lineLost_ = false;  // the host gives up what the lost line left open
    bool roundsDone_ = false;
    std::string lastStatus_;
    std::string countsLine_;  // the line's state in the last counts document
    int64_t countsNs_ = 0;    // when that was published
    long countsCycles_ = -1;
    std::string lineProblem_;  // the last reason the line was down, said once
};

}  // namespace tavkon::gateway

#endif
