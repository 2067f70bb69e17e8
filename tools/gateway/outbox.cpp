// Coalescing retained topics and queueing write results for the broker.
#include "gateway/outbox.h"

namespace tavkon::gateway {

// Keeps one slot per topic and a queue of slot indexes, so repeated Puts to a topic between two
// Sends merge into its newest payload. Results queue apart and are not merged. Send drains both
// queues, and an entry leaves its queue after Publish has taken it, so a refused one waits for the
// next call.
void Outbox::Put(const std::string& topic, const std::string& payload, int qos)
{
    Put(SlotOf(topic), payload, qos);
}

size_t Outbox::SlotOf(const std::string& topic)
{
    auto it = index_.find(topic);
    if (it == index_.end()) {
        it = index_.emplace(topic, slots_.size()).first;
        slots_.push_back(Slot{topic, std::string(), 0, false});
    }
    return it->second;
}

void Outbox::Put(size_t slotIndex, const std::string& payload, int qos)
{
    Slot& slot = slots_[slotIndex];
    slot.payload = payload;
    slot.qos = qos;
    if (!slot.waiting) {
        slot.waiting = true;
        order_.push_back(slotIndex);
    }
}

void Outbox::PutResult(const std::string& topic, const std::string& payload, const std::string& correlation)
{
    results_.push_back(Result{topic, payload, correlation});
}

void Outbox::Send(MqttClient& mqtt)
{
    if (empty())
        return;
    const MqttClient::Batch batch(mqtt);
    int room[2] = {mqtt.Room(0), mqtt.Room(1)};
    // Results first, but a flood of them leaves half the room to the state,
    // the counts and the status.
    int forResults = order_.empty() ? room[1] : (room[1] + 1) / 2;
    // With room for 64 and topics waiting, 32 results may go; with room for 1, rounding up still
    // lets one through.
    while (!results_.empty() && forResults-- > 0) {
        const Result& r = results_.front();
        if (!mqtt.Publish(r.topic, r.payload, 1, false, r.correlation))
            return;
        --room[1];
        results_.pop_front();
    }
    while (!order_.empty()) {
        Slot& slot = slots_[order_.front()];
        int& left = room[slot.qos > 0 ? 1 : 0];
        // A front slot without room also holds back slots behind it of the other QoS, which keeps
        // the order.
        if (left <= 0 || !mqtt.Publish(slot.topic, slot.payload, slot.qos, true))
            return;
        --left;
        slot.waiting = false;
        order_.pop_front();
    }
}

}  // namespace tavkon::gateway
