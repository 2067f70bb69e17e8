// The gateway as a Sparkplug B edge node: its birth and death certificates
// (bdSeq per MQTT session, NDEATH as the will), one seq from 0 to 255 over
// every birth and data message, a device per station born when it answers
// and dead when it stops, commands (rebirth, register writes through the
// engine's write desk), and the primary host's STATE, without which nothing
// is born. What waits for the broker is at most one round's messages: data
// is made only once the last round's is out, from what changed since.
#ifndef TAVKON_TOOLS_GATEWAY_SPARKPLUG_NODE_H
#define TAVKON_TOOLS_GATEWAY_SPARKPLUG_NODE_H

#include "engine/rounds.h"
#include "gateway/mqtt_client.h"
#include "gateway/payloads.h"
#include "gateway/sparkplug_device.h"
#include "gateway/sparkplug_topics.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tavkon::gateway::sparkplug {

struct NodeSettings {
    std::string group;
    std::string edgeNode;
    std::string primaryHost;    // empty: none named, births at once
    bool binary = false;        // nothing is read: a station is online while the line is
    std::vector<int> stations;  // the devices, as the engine polls them
};

class SparkplugNode {
public:
    // `refreshCounts` brings `counts` up to date before they are published.
    SparkplugNode(const NodeSettings& settings, MqttClient& mqtt, tools::Rounds& rounds, LineCounts& counts,
                  std::function<void()> refreshCounts);

    const SparkplugTopics& topics() const { return topics_; }
    std::vector<std::string> Subscriptions() const;
    // The NDEATH of MQTT connection attempt `attempt`: the will of that attempt.
    static std::string Death(long attempt);
    static uint64_t BdSeq(long attempt) { return attempt < 0 ? 0 : static_cast<uint64_t>(attempt % 256); }

    // A new MQTT session: everything is born again in it.
    void Connected();
    // NCMD, DCMD and STATE messages.
    void Take(const MqttMessage& message);
    // Births when due, then what waits goes out.
    void Serve();
    void PassDone(size_t stationIndex, const tools::PassCounts& counts);
    void RoundDone(bool lineUp);
    void WriteEnded(const tools::WriteOutcome& outcome);
    // A clean stop: the NDEATH, since the broker drops the will then.
    void Stop();
    bool empty() const { return queue_.empty(); }

private:
    struct Message {
        std::string topic;
        std::string payload;
    };
    bool Online(size_t stationIndex) const;
    void Births();
    void Put(const std::string& topic, Payload payload);
    void Send();
    void TakeNodeCommand(const std::string& payload);
    void TakeDeviceCommand(int station, const std::string& payload);
    void TakeState(const std::string& payload);
    // The host went away: the node dies and comes back in a new session.
    void HostOffline();

    NodeSettings settings_;
    SparkplugTopics topics_;
    MqttClient& mqtt_;
    tools::Rounds& rounds_;
    LineCounts& counts_;
    std::function<void()> refreshCounts_;
    std::vector<SparkplugDevice> devices_;
    std::deque<Message> queue_;
    bool lineUp_ = false;
    bool sessionOpen_ = false;  // a connection was made and not yet given up
    bool birthDue_ = false;
    bool born_ = false;
    bool hostOnline_ = false;
    int64_t hostTimestamp_ = -1;  // of the last STATE taken
    uint64_t bdSeq_ = 0;
    uint64_t seq_ = 0;  // the next message's
    LineCounts toldCounts_;
    int64_t countsNs_ = 0;
    long nextTag_ = 0;
    std::map<long, std::pair<size_t, int>> writes_;  // with the desk: tag to station index and register
};

}  // namespace tavkon::gateway::sparkplug

#endif
