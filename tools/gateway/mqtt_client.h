// The gateway's connection to the MQTT broker: libmosquitto with its own
// network thread, reconnecting with backoff; received messages wait in a
// bounded inbox for the gateway's thread, and what goes out is handed over
// only as fast as the connection takes it.
#ifndef TAVKON_TOOLS_GATEWAY_MQTT_CLIENT_H
#define TAVKON_TOOLS_GATEWAY_MQTT_CLIENT_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct mosquitto;
struct mosquitto_message;
typedef struct mqtt5__property mosquitto_property;

namespace tavkon::gateway {

struct MqttSettings {
    std::string host = "127.0.0.1";
    int port = 1883;
    bool tls = false;
    int protocolVersion = 5;  // 5, or 4 for MQTT 3.1.1
    std::string clientId;
    std::string caFile;    // TLS: the authority the broker's certificate is checked against
    std::string certFile;  // TLS: the gateway's own certificate and key, when the broker asks for one
    std::string keyFile;
    std::string username;  // from the credentials file; empty: no login
    std::string password;
    int keepAliveS = 30;
    int reconnectMinS = 1;
    int reconnectMaxS = 30;
    std::string willTopic;  // empty: no last will
    std::string willPayload;
    // MQTT 5: the broker sends no larger packet (it drops it instead).
    int maxPacketBytes = 0;  // 0: no limit asked for
    size_t inboxMessages = 8192;  // received messages waiting for the gateway, at the most
    size_t inboxBytes = 8 << 20;  // and their payloads together
};

struct MqttMessage {
    std::string topic;
    std::string payload;
    std::string correlation;  // MQTT 5 correlation data; empty when none came
    bool retained = false;    // from the broker's store, not sent just now
};

class MqttClient {
public:
    // Once per process, before any client.
    static void InitLibrary();

    explicit MqttClient(const MqttSettings& settings);
    ~MqttClient();
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // QoS 0 messages handed over while the connection has nothing left to
    // write, at the most; QoS 1 messages the broker has not acknowledged.
    static constexpr int kQos0Batch = 256;
    static constexpr int kQos1Window = 64;

    // Filters subscribed at QoS 1 on every connection (MQTT 5: with the
    // retain flag as published, so that a retained request can be told).
    void AddSubscription(const std::string& filter) { subscriptions_.push_back(filter); }

    // Starts the network thread, which connects and keeps reconnecting.
    // False with the reason for settings the library refuses (a TLS file
    // that cannot be read, an empty client id...).
    bool Start(std::string* error);
    // Disconnects cleanly (the broker drops the last will) and stops the thread.
    void Stop();

    // How many messages of `qos` may be published now: none while the broker
    // is away; for QoS 0 none while earlier ones are not written out yet.
    int Room(int qos) const;
    // QoS 0 or 1. False when not connected or the library refused it; a
    // QoS 1 message taken is sent again after a reconnection until the
    // broker acknowledges it.
    bool Publish(const std::string& topic, const std::string& payload, int qos, bool retain,
                 const std::string& correlation = std::string());

    // Waits up to `timeoutMs` until the broker has acknowledged every QoS 1
    // message published so far.
    void Flush(int timeoutMs);

    std::vector<MqttMessage> TakeMessages();
    // True once after each accepted connection: time to publish the retained state again.
    bool TakeConnected() { return newConnection_.exchange(false); }
    bool connected() const { return connected_; }
    // Set when the broker refused the login: retrying would not help.
    bool refused() const { return refused_; }
    std::string refusal() const;
    long connections() const { return connections_; }
    // Received messages the full inbox had no room for, since the start.
    long dropped() const { return dropped_; }

private:
    static void OnConnect(mosquitto*, void* self, int rc, int flags, const mosquitto_property* props);
    static void OnDisconnect(mosquitto*, void* self, int rc, const mosquitto_property* props);
    static void OnPublish(mosquitto*, void* self, int mid, int rc, const mosquitto_property* props);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message, const mosquitto_property* props);
    static void OnLog(mosquitto*, void* self, int level, const char* text);
    // The network thread: connects, runs the client, and after a failure
    // connects again after delays doubling from reconnectMinS to reconnectMaxS.
    void Run();
    void WaitBeforeRetry(int* delayS);
    void Say(const std::string& text);  // network thread only
    std::string Where() const;
    // A connection ended after `lastedMs`: tells another client with the same
    // id from a broker that went away.
    void ConnectionEnded(int rc, int64_t lastedMs);

    MqttSettings settings_;
    mosquitto* mosq_ = nullptr;
    bool started_ = false;
    std::thread thread_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<int64_t> connectedAtMs_{0};  // steady clock of the accepted connection, 0 when none
    std::atomic<int> disconnectReason_{0};    // the broker's reason (MQTT 5) or the library's error
    bool answered_ = false;   // network thread only: this attempt got a CONNACK
    int shortInARow_ = 0;     // network thread only: connections that lasted under kShortMs
    bool saidSameId_ = false;
    std::atomic<long> dropped_{0};
    std::vector<std::string> subscriptions_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> newConnection_{false};
    std::atomic<bool> refused_{false};
    std::atomic<long> connections_{0};
    mutable std::mutex unacknowledgedMutex_;
    std::set<int> unacknowledged_;  // ids of QoS 1 messages the broker has not acknowledged yet
    mutable std::mutex mutex_;  // guards the two below
    std::vector<MqttMessage> inbox_;
    size_t inboxBytes_ = 0;
    std::string refusal_;
    std::string lastLogged_;  // network thread only: each distinct error printed once in a row
};

}  // namespace tavkon::gateway

#endif
