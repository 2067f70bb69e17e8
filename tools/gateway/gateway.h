// tavkon-gateway's loop: polls the line's stations through the host, keeps
// the broker's topics in step with what was read, and hands write requests
// from the broker to the host and their outcomes back.
#ifndef TAVKON_TOOLS_GATEWAY_GATEWAY_H
#define TAVKON_TOOLS_GATEWAY_GATEWAY_H

#include "common/driver_api.h"
#include "common/host.h"
#include "common/line.h"
#include "gateway/gateway_options.h"
#include "gateway/mqtt_client.h"
#include "gateway/payloads.h"
#include "gateway/station_publisher.h"
#include "gateway/topics.h"
#include "gateway/write_requests.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace tavkon::gateway {

constexpr int kExitBrokerRefused = 3;

class Gateway {
public:
    Gateway(const GatewayOptions& options, tools::DriverApi& api, MqttClient& mqtt);

    // Runs until interrupted (status 0) or the broker refuses the login
    // (kExitBrokerRefused).
    int Run();

private:
    void Serve();  // the broker's side: requests, a new connection, results kept back
    void WaitServing(int64_t untilNs);
    void HandleRequest(const MqttMessage& message);
    void SendResult(const WriteResult& result);
    void HandOverWrites();
    void LineDown(const std::string& why);
    void PublishStations(bool all);
    // The counts, and the status when it changed (or `all`).
    void PublishLine(bool all);
    void PublishRetained(const std::string& topic, const std::string& payload, int qos);
    bool Online() const;

    GatewayOptions options_;
    MqttClient& mqtt_;
    Topics topics_;
    tools::Line line_;
    tools::Host host_;
    tools::Backoff backoff_;
    std::vector<StationPublisher> stations_;
    std::vector<PassSummary> passes_;
    WriteRequests writes_;
    std::deque<WriteResult> unsent_;  // results that found the broker away
    LineCounts counts_;
    bool lineUp_ = false;
    bool lineLost_ = false;  // the host gives up what the lost line left open
    bool roundsDone_ = false;
    bool lastRoundFailed_ = false;
    bool republish_ = false;
    std::string lastStatus_;
    std::string lineProblem_;  // the last reason the line was down, said once
};

}  // namespace tavkon::gateway

#endif
