// The gateway's connection to the MQTT broker: libmosquitto with its own
// network thread, reconnecting with backoff; received messages wait in a
// bounded inbox for the gateway's thread, and what goes out is handed over
// only as fast as the connection takes it.
#ifndef TAVKON_TOOLS_GATEWAY_MQTT_CLIENT_H
#define TAVKON_TOOLS_GATEWAY_MQTT_CLIENT_H

#include "common/backoff.h"

#include <atomic>
#include <cstddef>
#include <deque>
#include <cstdint>
#include <functional>
#include <mutex>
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
    bool willRetain = true;
    // Set: the will's payload for each connection attempt, numbered from 0,
    // made anew before it (on the network thread) instead of willPayload.
    std::function<std::string(long attempt)> willForAttempt;
    // The largest packet taken. MQTT 5: the broker is told, and drops a
    // larger one instead of sending it. MQTT 3.1.1 has no such field: a
    // larger PUBLISH that comes is read past unbuffered, acknowledged and
    // counted as dropped.
    int maxPacketBytes = 0;  // 0: no limit
    // Received messages held for the gateway, at the most (those it took last
    // among them), and what they take together: their texts, and
    // kHeldOverheadBytes each for their record.
    size_t inboxMessages = 8192;
    size_t inboxBytes = 8 << 20;
};

struct MqttMessage {
    std::string topic;
    std::string payload;
    std::string correlation;  // MQTT 5 correlation data; empty when none came
    bool retained = false;    // from the broker's store, not sent just now
};

// What a message held in the inbox takes besides its texts: its record, and
// the allocator's headers and rounding of its topic and payload.
constexpr size_t kHeldOverheadBytes = sizeof(MqttMessage) + 64;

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

    // While one lives, what is published wakes the network thread once, as
    // it ends, instead of once a message. The publishing thread's own.
    class Batch {
    public:
        explicit Batch(MqttClient& client) : client_(client) { ++client_.batching_; }
        ~Batch()
        {
            if (--client_.batching_ == 0 && client_.wakePending_)
                client_.WakeNetworkThread();
        }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        MqttClient& client_;
    };

    // Waits up to `timeoutMs` until the broker has acknowledged every QoS 1
    // message published so far.
    void Flush(int timeoutMs);

    // At most kTakeBatch messages, the oldest. They count against the inbox's
    // bounds until the next call, so that a full inbox taken is not held
    // beside a second one filling meanwhile.
    static constexpr size_t kTakeBatch = 1024;
    std::vector<MqttMessage> TakeMessages();
    // An eventfd readable when a message, a connection or a refusal came
    // since the last TakeMessages, for the publishing thread to wait on.
    int arrivals() const { return arrived_; }
    // True once after each accepted connection: time to publish the retained state again.
    bool TakeConnected() { return newConnection_.exchange(false); }
    bool connected() const { return connected_; }
    // Set when the broker refused the login: retrying would not help.
    bool refused() const { return refused_; }
    std::string refusal() const;
    long connections() const { return connections_; }
    // The attempt number of the connection accepted last (see willForAttempt).
    long session() const { return session_; }
    // Ends the connection cleanly (no will) and makes a new one.
    void Reconnect() { reconnectRequested_ = true; }
    // Received messages the full inbox had no room for, and those larger than
    // maxPacketBytes, since the start.
    long dropped() const { return dropped_; }

private:
    static void OnConnect(mosquitto*, void* self, int rc, int flags, const mosquitto_property* props);
    static void OnDisconnect(mosquitto*, void* self, int rc, const mosquitto_property* props);
    static void OnPublish(mosquitto*, void* self, int mid, int rc, const mosquitto_property* props);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message, const mosquitto_property* props);
    static void OnSubscribe(mosquitto*, void* self, int mid, int count, const int* granted, const mosquitto_property*);
    static void OnLog(mosquitto*, void* self, int level, const char* text);
    // The network thread: connects, runs the client, and after a failure
    // connects again after delays doubling from reconnectMinS to reconnectMaxS.
    void Run();
    void WaitBeforeRetry(tools::Backoff& delays);
    // The will of the attempt about to be made, where it changes per attempt.
    bool SetWillForAttempt();
    void WakeNetworkThread();
    void SignalArrival();
    void Say(const std::string& text);  // network thread only
    std::string Where() const;
    // A connection ended after `lastedMs`: tells another client with the same
    // id from a broker that went away.
    void ConnectionEnded(int rc, int64_t lastedMs);
    void Take(const mosquitto_message* message, const mosquitto_property* props);

    // The packet guard, network thread only. libmosquitto reads a whole
    // packet into memory before it hands it on, however large its header
    // says it is; it reads exactly one packet's bytes at a time. So where a
    // packet has just been read (each kind the broker sends has a callback,
    // or for PINGRESP a log line) the stream's next bytes are a fixed
    // header, and a PUBLISH larger than maxPacketBytes is read past here
    // before libmosquitto sees it.
    enum class Stream {
        Unknown,     // where libmosquitto stands in the stream is not known: nothing is looked at
        AtBoundary,  // libmosquitto has read up to the end of a packet, and no further since mark_
        Checked,     // the packet libmosquitto reads next, or is reading, was looked at and is small
    };
    struct Mark {
        uint64_t read = 0;  // plain: the stream's bytes read from the socket; TLS: the bytes OpenSSL read
        int pending = 0;    // TLS: the bytes OpenSSL holds decrypted
    };
    // mosquitto_loop; once a connection is accepted, one wait on the socket
    // and the wake-up, where the guard can look at what came.
    int Loop();
    void PacketRead();  // a callback that ends the read of a packet
    // `here`: where the stream stands, taken just now; null: taken here.
    void CheckNextPacket(const Mark* here);
    bool DropPublish(unsigned char first, size_t headerBytes, size_t rest);
    bool TakeMark(Mark* mark) const;
    int Peek(unsigned char* to, int size) const;
    bool Read(unsigned char* to, size_t size, int64_t untilMs);
    bool Skip(size_t size, int64_t untilMs);
    bool WaitFor(bool write, int64_t untilMs) const;
    void SendHeldAcknowledgements();
    void BreakConnection(const std::string& why);
    void* Tls() const;
    MqttSettings settings_;
    mosquitto* mosq_ = nullptr;
    bool started_ = false;
    std::thread thread_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<int64_t> connectedAtMs_{0};  // steady clock of the accepted connection, 0 when none
    std::atomic<int> disconnectReason_{0};   // the broker's reason (MQTT 5) or the library's error
    bool answered_ = false;                  // network thread only: this attempt got a CONNACK
    int shortInARow_ = 0;                    // network thread only: connections that lasted under kShortMs
    bool saidSameId_ = false;
    std::atomic<long> dropped_{0};
    std::vector<std::string> subscriptions_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> newConnection_{false};
    std::atomic<bool> refused_{false};
    std::atomic<long> connections_{0};
    long attempt_ = -1;  // network thread only: the attempt being made
    std::atomic<long> session_{-1};
    std::atomic<bool> reconnectRequested_{false};
    mutable std::mutex unacknowledgedMutex_;  // guards the two below
    // Per message id, 1 while it is a QoS 1 message the broker has not
    // acknowledged yet. A table, not a set: no allocation a message.
    std::vector<uint8_t> qos1Open_;
    int openQos1_ = 0;
    mutable std::mutex mutex_;  // guards the two below
    std::deque<MqttMessage> inbox_;
    size_t inboxBytes_ = 0;     // what the inbox's messages take
    size_t takenMessages_ = 0;  // taken last, counted against the bounds until the next take
    size_t takenBytes_ = 0;
    std::string refusal_;
    std::string lastLogged_;              // network thread only: each distinct error printed once in a row
    int wake_ = -1;                       // an eventfd: something was queued for the network thread to write
    int arrived_ = -1;                    // an eventfd: see arrivals()
    std::atomic<bool> signalled_{false};  // set after each signal on arrived_, cleared by the take
    int batching_ = 0;                    // publishing thread only: Batches alive
    bool wakePending_ = false;            // publishing thread only: published in a batch, the thread not woken yet
    std::thread::id networkThread_;
    bool accepted_ = false;  // network thread only, from here on: this connection got its CONNACK
    bool guarding_ = false;  // a connection accepted under 3.1.1 with a limit set
    Stream stream_ = Stream::Unknown;
    Mark mark_;
    std::vector<uint16_t> heldAcknowledgements_;  // of PUBLISH packets read past, QoS 1
    std::vector<unsigned char> scratch_;
};

}  // namespace tavkon::gateway

#endif
