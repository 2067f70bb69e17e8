// The gateway's libmosquitto client: connecting, publishing, subscribing, the received queue.
#include "gateway/mqtt_client.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace tavkon::gateway {

namespace {

// CONNACK codes after which a new attempt gets the same answer.
bool IsRefusal(int protocolVersion, int rc)
{
    if (protocolVersion == 5)
        return rc >= 128 && rc != MQTT_RC_SERVER_UNAVAILABLE && rc != MQTT_RC_SERVER_BUSY &&
               rc != MQTT_RC_QUOTA_EXCEEDED && rc != MQTT_RC_CONNECTION_RATE_EXCEEDED;
    return rc == 1 || rc == 2 || rc == 4 || rc == 5;  // 3: server unavailable, try again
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
    const auto nowMs = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    for (;;) {
        if (stopRequested_ && stopDeadlineMs < 0) {
            if (!connecting)
                return;
            mosquitto_disconnect(mosq_);
            stopDeadlineMs = nowMs() + 2000;
        }
        if (stopDeadlineMs >= 0 && nowMs() > stopDeadlineMs)
            return;
        if (!connecting) {
            const int rc = first ? mosquitto_connect_async(mosq_, settings_.host.c_str(), settings_.port,
                                                           settings_.keepAliveS)
                                 : mosquitto_reconnect_async(mosq_);
            first = false;
            if (rc != MOSQ_ERR_SUCCESS) {
                OnLog(mosq_, this, MOSQ_LOG_ERR,
                      ("cannot reach the broker " + settings_.host + ":" + std::to_string(settings_.port) + ": " +
                       LibraryError(rc) + "; trying again")
                          .c_str());
                WaitBeforeRetry(&delayS);
                continue;
            }
            connecting = true;
        }
        const int rc = mosquitto_loop(mosq_, 100, 1);
        if (resetDelay_.exchange(false))
            delayS = settings_.reconnectMinS;
        if (rc == MOSQ_ERR_SUCCESS)
            continue;
        connected_ = false;
        connecting = false;
        if (stopDeadlineMs >= 0)
            return;  // the disconnect went out
        if (rc != MOSQ_ERR_CONN_LOST && rc != MOSQ_ERR_NO_CONN)
            OnLog(mosq_, this, MOSQ_LOG_ERR,
                  ("the connection to the broker " + settings_.host + ":" + std::to_string(settings_.port) +
                   " failed: " + LibraryError(rc) + "; trying again")
                      .c_str());
        WaitBeforeRetry(&delayS);
    }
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

bool MqttClient::Publish(const std::string& topic, const std::string& payload, int qos, bool retain,
                         const std::string& correlation)
{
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
    client->lastLogged_.clear();
    client->resetDelay_ = true;
    for (const std::string& filter : client->subscriptions_)
        mosquitto_subscribe(mosq, nullptr, filter.c_str(), 1);
    ++client->connections_;
    client->connected_ = true;
    client->newConnection_ = true;
}

void MqttClient::OnDisconnect(mosquitto* mosq, void* self, int rc, const mosquitto_property*)
{
    auto* client = static_cast<MqttClient*>(self);
    const bool was = client->connected_.exchange(false);
    if (rc != 0 && was && !client->refused_)
        OnLog(mosq, self, MOSQ_LOG_ERR,
              ("lost the broker " + client->settings_.host + ":" + std::to_string(client->settings_.port) +
               "; connecting again")
                  .c_str());
}

void MqttClient::OnMessage(mosquitto*, void* self, const mosquitto_message* message, const mosquitto_property* props)
{
    auto* client = static_cast<MqttClient*>(self);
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
