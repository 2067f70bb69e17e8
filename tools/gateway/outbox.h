// What waits for the broker: the newest payload of each retained topic (a
// newer one replaces a payload not yet sent) and the write results, each of
// which must arrive. Handed to the connection only as fast as it takes
// them, so that a broker that stalls costs no more memory than a topic each.
#ifndef TAVKON_TOOLS_GATEWAY_OUTBOX_H
#define TAVKON_TOOLS_GATEWAY_OUTBOX_H

#include "gateway/mqtt_client.h"

#include <cstddef>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavkon::gateway {

class Outbox {
public:
    // A retained message on `topic`, replacing one not yet sent there.
    void Put(const std::string& topic, const std::string& payload, int qos);
    // The same by the topic's slot, which stays its own for the outbox's
    // life: a topic published every round is named and looked up once.
    size_t SlotOf(const std::string& topic);
    void Put(size_t slot, const std::string& payload, int qos);
    // A write result's body, QoS 1, sent in the order they came.
    void PutResult(const std::string& topic, const std::string& payload, const std::string& correlation);
    // Hands over what the connection takes now: the results first, with
    // at most half of the room while topics wait too.
    void Send(MqttClient& mqtt);

    bool empty() const { return order_.empty() && results_.empty(); }
    size_t results() const { return results_.size(); }
    size_t topics() const { return slots_.size(); }

private:
    struct Slot {
        std::string topic;
        std::string payload;
        int qos = 0;
        bool waiting = false;
    };
    struct Result {
        std::string topic;
        std::string payload;
        std::string correlation;
    };

    std::vector<Slot> slots_;  // one per topic ever published: a bounded set
    std::unordered_map<std::string, size_t> index_;
    std::deque<size_t> order_;  // the slots waiting, in the order they first waited
    std::deque<Result> results_;
};

}  // namespace tavkon::gateway

#endif
