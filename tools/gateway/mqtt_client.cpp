// The gateway's libmosquitto client: connecting, publishing, subscribing, the received queue.
#include "gateway/mqtt_client.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

namespace tavkon::gateway {

namespace {

// A connection that ends sooner than this, several times in a row, was most
// likely closed for another client taking the same id.
constexpr int64_t kShortMs = 5000;
constexpr int kShortConnectionsForSameId = 3;
// A connection that lasted this long clears the diagnosis of another client
// with the same id.
constexpr int64_t kSteadyMs = 10000;
// A connection held this long, or longer than the delay the next attempt
// would wait, ends the backoff: the next attempt is quick. A broker that
// restarts every few seconds is then back for the gateway within a second,
// while connections thrown off at once (a wrong broker, another client with
// the same id) still back off.
constexpr int64_t kHeldMs = 3000;

int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// CONNACK codes after which a new attempt gets the same answer.
bool IsRefusal(int protocolVersion, int rc)
{
    if (protocolVersion == 5)
        return rc >= 128 && rc != MQTT_RC_SERVER_UNAVAILABLE && rc != MQTT_RC_SERVER_BUSY &&
               rc != MQTT_RC_QUOTA_EXCEEDED && rc != MQTT_RC_CONNECTION_RATE_EXCEEDED;
    return rc == 1 || rc == 2 || rc == 4 || rc == 5;  // 3: server unavailable, try again
}

// The error of a connection that failed before it was made, 0 while it
// stands or is still being made. The failed read that told the TLS
// handshake may have taken the socket's own error: a socket that hung up
// unconnected was refused.
int FailedConnection(int fd)
{
    if (fd < 0)
        return 0;
    int err = 0;
    socklen_t length = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) == 0 && err != 0)
        return err;
    pollfd p{fd, POLLOUT, 0};
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) &&
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 && errno == ENOTCONN)
        return ECONNREFUSED;
    return 0;
}

std::string LibraryError(int rc)
{
    if (rc == MOSQ_ERR_ERRNO)
        return std::strerror(errno);
    return mosquitto_strerror(rc);
}

}  // namespace

void MqttClient::InitLibrary()
{
    mosquitto_lib_init();
}

MqttClient::MqttClient(const MqttSettings& settings) : settings_(settings) {}

MqttClient::~MqttClient()
{
    Stop();
    if (mosq_)
        mosquitto_destroy(mosq_);
}

bool MqttClient::Start(std::string* error)
{
    mosq_ = mosquitto_new(settings_.clientId.empty() ? nullptr : settings_.clientId.c_str(), true, this);
    if (!mosq_) {
        *error = "cannot make an MQTT client: " + std::string(std::strerror(errno));
        return false;
    }
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION,
                         settings_.protocolVersion == 5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    // A round's messages are small and go out together: Nagle's algorithm would
    // hold the second back until the broker's delayed acknowledgement of the first.
    mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_v5_callback_set(mosq_, &MqttClient::OnConnect);
    mosquitto_disconnect_v5_callback_set(mosq_, &MqttClient::OnDisconnect);
    mosquitto_message_v5_callback_set(mosq_, &MqttClient::OnMessage);
    mosquitto_publish_v5_callback_set(mosq_, &MqttClient::OnPublish);
    mosquitto_log_callback_set(mosq_, &MqttClient::OnLog);

    int rc = MOSQ_ERR_SUCCESS;
    if (!settings_.username.empty()) {
        rc = mosquitto_username_pw_set(mosq_, settings_.username.c_str(),
                                       settings_.password.empty() ? nullptr : settings_.password.c_str());
        if (rc != MOSQ_ERR_SUCCESS) {
            *error = "the broker login is not usable: " + LibraryError(rc);
            return false;
        }
    }
    if (settings_.tls) {
        rc = mosquitto_tls_set(mosq_, settings_.caFile.empty() ? nullptr : settings_.caFile.c_str(),
                               settings_.caFile.empty() ? "/etc/ssl/certs" : nullptr,
                               settings_.certFile.empty() ? nullptr : settings_.certFile.c_str(),
                               settings_.keyFile.empty() ? nullptr : settings_.keyFile.c_str(), nullptr);
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_tls_opts_set(mosq_, 1, nullptr, nullptr);  // 1: the broker's certificate must verify
        if (rc != MOSQ_ERR_SUCCESS) {
            *error = "cannot set up TLS: " + LibraryError(rc) + " (check --ca-file, --cert-file and --key-file)";
            return false;
        }
    }
    if (!settings_.willTopic.empty()) {
        rc = mosquitto_will_set(mosq_, settings_.willTopic.c_str(), static_cast<int>(settings_.willPayload.size()),
                                settings_.willPayload.data(), 1, true);
        if (rc != MOSQ_ERR_SUCCESS) {
            *error = "cannot set the last will: " + LibraryError(rc);
            return false;
        }
    }
    if (settings_.protocolVersion == 5 && settings_.maxPacketBytes > 0) {
        // libmosquitto takes CONNECT properties only through its blocking
        // connect, and keeps them for every later connection: this call
        // stores them and stops at its check of the keepalive (1 is out of
        // range) before any connecting, which stays with the network thread.
        mosquitto_property* props = nullptr;
        mosquitto_property_add_int32(&props, MQTT_PROP_MAXIMUM_PACKET_SIZE,
                                     static_cast<uint32_t>(settings_.maxPacketBytes));
        rc = mosquitto_connect_bind_v5(mosq_, settings_.host.c_str(), settings_.port, 1, nullptr, props);
        mosquitto_property_free_all(&props);
        if (rc != MOSQ_ERR_INVAL) {
            *error = "cannot set the largest packet the broker may send: " + LibraryError(rc);
            return false;
        }
    }
    // The network thread is ours: libmosquitto's own gives up for good after
    // a first connection that failed or a TLS error.
    mosquitto_threaded_set(mosq_, true);
    started_ = true;
    thread_ = std::thread(&MqttClient::Run, this);
    return true;
}

void MqttClient::Run()
{
    int delayS = settings_.reconnectMinS;
    bool first = true;
    bool connecting = false;
    int64_t stopDeadlineMs = -1;
    for (;;) {
        if (stopRequested_ && stopDeadlineMs < 0) {
            if (!connecting)
                return;
            mosquitto_disconnect(mosq_);
            stopDeadlineMs = SteadyMs() + 2000;
        }
        if (stopDeadlineMs >= 0 && SteadyMs() > stopDeadlineMs)
            return;
        if (!connecting) {
            const int rc = first ? mosquitto_connect_async(mosq_, settings_.host.c_str(), settings_.port,
                                                           settings_.keepAliveS)
                                 : mosquitto_reconnect_async(mosq_);
            first = false;
            if (rc != MOSQ_ERR_SUCCESS) {
                Say("cannot reach the broker " + Where() + ": " + LibraryError(rc) + "; trying again");
                WaitBeforeRetry(&delayS);
                continue;
            }
            connecting = true;
            answered_ = false;
        }
        const int rc = mosquitto_loop(mosq_, 100, 1);
        if (rc == MOSQ_ERR_SUCCESS && settings_.tls && !answered_) {
            // libmosquitto starts the TLS handshake on a connection still
            // being made and, when that fails, waits a keepalive in silence.
            const int err = FailedConnection(mosquitto_socket(mosq_));
            if (err != 0) {
                Say("cannot reach the broker " + Where() + ": " + std::strerror(err) + "; trying again");
                connecting = false;
                WaitBeforeRetry(&delayS);
            }
            continue;
        }
        if (rc == MOSQ_ERR_SUCCESS)
            continue;
        const int64_t since = connectedAtMs_.exchange(0);
        connected_ = false;
        connecting = false;
        if (stopDeadlineMs >= 0)
            return;  // the disconnect went out
        if (since > 0) {
            const int64_t lasted = SteadyMs() - since;
            ConnectionEnded(disconnectReason_.exchange(0), lasted);
            if (lasted >= kHeldMs || lasted > int64_t(delayS) * 1000)
                delayS = settings_.reconnectMinS;
        } else if (!answered_) {
            // Refused outright, or closed without a word.
            const int err = errno;
            if (rc == MOSQ_ERR_ERRNO)
                Say("cannot reach the broker " + Where() + ": " + std::strerror(err) + "; trying again");
            else if (rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_PROTOCOL || rc == MOSQ_ERR_NO_CONN)
                Say("the broker " + Where() + " closed the connection without answering the login" +
                    (settings_.tls ? std::string() : std::string(" (a TLS port? it wants mqtts://)")) + " (" +
                    LibraryError(rc) + "); trying again");
            else
                Say("the connection to the broker " + Where() + " failed: " + LibraryError(rc) + "; trying again");
        } else if (rc != MOSQ_ERR_CONN_LOST && rc != MOSQ_ERR_NO_CONN) {
            Say("the connection to the broker " + Where() + " failed: " + LibraryError(rc) + "; trying again");
        }
        WaitBeforeRetry(&delayS);
    }
}

void MqttClient::ConnectionEnded(int rc, int64_t lastedMs)
{
    shortInARow_ = lastedMs < kShortMs ? shortInARow_ + 1 : 0;
    if (lastedMs >= kSteadyMs)
        saidSameId_ = false;
    // MQTT 5 brokers say so; a 3.1.1 broker just closes the older connection.
    if (rc == MQTT_RC_SESSION_TAKEN_OVER || shortInARow_ >= kShortConnectionsForSameId) {
        if (!saidSameId_)
            Say("the broker " + Where() + " keeps closing the connection within seconds: most likely another "
                "client with the same id ('" + settings_.clientId + "') is connected; give each gateway its own "
                "--client-id");
        saidSameId_ = true;
        return;
    }
    if (rc != 0 && !refused_)
        Say("lost the broker " + Where() + "; connecting again");
}

std::string MqttClient::Where() const
{
    return settings_.host + ":" + std::to_string(settings_.port);
}

void MqttClient::Say(const std::string& text)
{
    OnLog(mosq_, this, MOSQ_LOG_ERR, text.c_str());
}

void MqttClient::WaitBeforeRetry(int* delayS)
{
    for (int waited = 0; waited < *delayS * 1000 && !stopRequested_; waited += 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    *delayS = *delayS * 2 > settings_.reconnectMaxS ? settings_.reconnectMaxS : *delayS * 2;
}

void MqttClient::Stop()
{
    if (!started_)
        return;
    started_ = false;
    stopRequested_ = true;
    thread_.join();
    connected_ = false;
}

int MqttClient::Room(int qos) const
{
    if (!connected_)
        return 0;
    if (qos == 0)
        return mosquitto_want_write(mosq_) ? 0 : kQos0Batch;
    std::lock_guard<std::mutex> lock(unacknowledgedMutex_);
    const int open = static_cast<int>(unacknowledged_.size());
    return open < kQos1Window ? kQos1Window - open : 0;
}

bool MqttClient::Publish(const std::string& topic, const std::string& payload, int qos, bool retain,
                         const std::string& correlation)
{
    // libmosquitto would keep a QoS 1 message for a broker that is away, and
    // all of them, however long it stays away.
    if (!connected_)
        return false;
    mosquitto_property* props = nullptr;
    if (!correlation.empty() && settings_.protocolVersion == 5)
        mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, correlation.data(),
                                      static_cast<uint16_t>(correlation.size()));
    int mid = 0;
    // Held across the call, so that the acknowledgement cannot be counted before the message.
    std::lock_guard<std::mutex> lock(unacknowledgedMutex_);
    const int rc = mosquitto_publish_v5(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                        payload.data(), qos, retain, props);
    mosquitto_property_free_all(&props);
    if (rc == MOSQ_ERR_SUCCESS && qos > 0)
        unacknowledged_.insert(mid);
    return rc == MOSQ_ERR_SUCCESS;
}

void MqttClient::Flush(int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs && connected_; waited += 10) {
        {
            std::lock_guard<std::mutex> lock(unacknowledgedMutex_);
            if (unacknowledged_.empty())
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void MqttClient::OnPublish(mosquitto*, void* self, int mid, int, const mosquitto_property*)
{
    auto* client = static_cast<MqttClient*>(self);
    std::lock_guard<std::mutex> lock(client->unacknowledgedMutex_);
    client->unacknowledged_.erase(mid);
}

std::vector<MqttMessage> MqttClient::TakeMessages()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<MqttMessage> taken;
    taken.swap(inbox_);
    inboxBytes_ = 0;
    return taken;
}

std::string MqttClient::refusal() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return refusal_;
}

void MqttClient::OnConnect(mosquitto* mosq, void* self, int rc, int, const mosquitto_property*)
{
    auto* client = static_cast<MqttClient*>(self);
    if (rc != 0) {
        client->answered_ = true;
        const std::string why =
            client->settings_.protocolVersion == 5 ? mosquitto_reason_string(rc) : mosquitto_connack_string(rc);
        if (IsRefusal(client->settings_.protocolVersion, rc)) {
            std::lock_guard<std::mutex> lock(client->mutex_);
            client->refusal_ = why;
            client->refused_ = true;
        } else {
            OnLog(mosq, self, MOSQ_LOG_ERR, ("broker: " + why).c_str());
        }
        return;
    }
    client->answered_ = true;
    client->lastLogged_.clear();
    const int options = client->settings_.protocolVersion == 5 ? MQTT_SUB_OPT_RETAIN_AS_PUBLISHED : 0;
    for (const std::string& filter : client->subscriptions_)
        mosquitto_subscribe_v5(mosq, nullptr, filter.c_str(), 1, options, nullptr);
    client->connectedAtMs_ = SteadyMs();
    ++client->connections_;
    client->connected_ = true;
    client->newConnection_ = true;
}

void MqttClient::OnDisconnect(mosquitto*, void* self, int rc, const mosquitto_property*)
{
    auto* client = static_cast<MqttClient*>(self);
    client->connected_ = false;
    // Told by the network thread once the loop has ended, with how long the connection lasted.
    if (rc != 0 && client->disconnectReason_ == 0)
        client->disconnectReason_ = rc;
}

void MqttClient::OnMessage(mosquitto*, void* self, const mosquitto_message* message, const mosquitto_property* props)
{
    auto* client = static_cast<MqttClient*>(self);
    const size_t size = message->payloadlen > 0 ? static_cast<size_t>(message->payloadlen) : 0;
    {
        // Checked before anything is copied: a flood must not grow the inbox.
        std::lock_guard<std::mutex> lock(client->mutex_);
        if (client->inbox_.size() >= client->settings_.inboxMessages ||
            client->inboxBytes_ + size > client->settings_.inboxBytes) {
            ++client->dropped_;
            return;
        }
    }
    MqttMessage m;
    m.topic = message->topic;
    m.retained = message->retain;
    if (message->payloadlen > 0)
        m.payload.assign(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen));
    void* data = nullptr;
    uint16_t length = 0;
    if (props && mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &data, &length, false)) {
        m.correlation.assign(static_cast<const char*>(data), length);
        free(data);
    }
    std::lock_guard<std::mutex> lock(client->mutex_);
    client->inboxBytes_ += m.payload.size();
    client->inbox_.push_back(std::move(m));
}

void MqttClient::OnLog(mosquitto*, void* self, int level, const char* text)
{
    // Only errors, each once until the next good connection: a broker that
    // stays away must not fill the journal.
    if (!(level & MOSQ_LOG_ERR))
        return;
    auto* client = static_cast<MqttClient*>(self);
    if (client->lastLogged_ == text)
        return;
    client->lastLogged_ = text;
    std::fprintf(stderr, "tavkon-gateway: %s\n", text);
}

}  // namespace tavkon::gateway
