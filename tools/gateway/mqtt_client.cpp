// The gateway's libmosquitto client: connecting, publishing, subscribing, the received queue.
#include "gateway/mqtt_client.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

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
// How long the network thread waits with nothing to do: what needs it sooner
// wakes it, and a sign of life is due every 5 s at the most often.
constexpr int kIdleWaitMs = 1000;
// While acknowledgements are held, for their turn to be written.
constexpr int kHeldWaitMs = 100;

// A header cut in two comes whole within a round trip; one that does not is
// left to libmosquitto.
constexpr int64_t kHeaderWaitMs = 1000;
constexpr int kPublish = 3;  // the packet type in a fixed header's high nibble

// An MQTT fixed header at the start of `bytes`: 1 when it is whole, with the
// packet's type, the header's length and that of the rest; 0 while more of
// it must come; -1 when malformed.
int ReadFixedHeader(const unsigned char* bytes, int size, int* type, size_t* headerBytes, size_t* rest)
{
    size_t length = 0;
    size_t factor = 1;
    for (int i = 1; i < 5; ++i) {
        if (i >= size)
            return 0;
        length += size_t(bytes[i] & 0x7f) * factor;
        if ((bytes[i] & 0x80) == 0) {
            *type = bytes[0] >> 4;
            *headerBytes = size_t(i) + 1;
            *rest = length;
            return 1;
        }
        factor *= 128;
    }
    return -1;
}

size_t HeldBytes(const MqttMessage& m)
{
    return m.topic.size() + m.payload.size() + m.correlation.size() + kHeldOverheadBytes;
}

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

MqttClient::MqttClient(const MqttSettings& settings) :
    settings_(settings),
    qos1Open_(size_t(1) << 16, 0),
    wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
    arrived_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{}

MqttClient::~MqttClient()
{
    Stop();
    if (mosq_)
        mosquitto_destroy(mosq_);
    if (wake_ >= 0)
        close(wake_);
    if (arrived_ >= 0)
        close(arrived_);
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
    mosquitto_subscribe_v5_callback_set(mosq_, &MqttClient::OnSubscribe);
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
                                settings_.willPayload.data(), 1, settings_.willRetain);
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
    networkThread_ = std::this_thread::get_id();
    tools::Backoff delays(settings_.reconnectMinS * 1000, settings_.reconnectMaxS * 1000);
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
        if (connecting && reconnectRequested_.exchange(false) && connected_)
            mosquitto_disconnect(mosq_);
        if (!connecting) {
            if (!SetWillForAttempt()) {
                WaitBeforeRetry(delays);
                continue;
            }
            const int rc = first
                ? mosquitto_connect_async(mosq_, settings_.host.c_str(), settings_.port, settings_.keepAliveS)
                : mosquitto_reconnect_async(mosq_);
            first = false;
            if (rc != MOSQ_ERR_SUCCESS) {
                Say("cannot reach the broker " + Where() + ": " + LibraryError(rc) + "; trying again");
                WaitBeforeRetry(delays);
                continue;
            }
            connecting = true;
            answered_ = false;
            accepted_ = false;
            guarding_ = false;
            stream_ = Stream::Unknown;
            heldAcknowledgements_.clear();
        }
        const int rc = Loop();
        if (rc == MOSQ_ERR_SUCCESS && settings_.tls && !answered_) {
            // libmosquitto starts the TLS handshake on a connection still
            // being made and, when that fails, waits a keepalive in silence.
            const int err = FailedConnection(mosquitto_socket(mosq_));
            if (err != 0) {
                Say("cannot reach the broker " + Where() + ": " + std::strerror(err) + "; trying again");
                connecting = false;
                WaitBeforeRetry(delays);
            }
            continue;
        }
        if (rc == MOSQ_ERR_SUCCESS)
            continue;
        const int64_t since = connectedAtMs_.exchange(0);
        connected_ = false;
        connecting = false;
        accepted_ = false;
        guarding_ = false;
        if (stopDeadlineMs >= 0)
            return;  // the disconnect went out
        if (since > 0) {
            const int64_t lasted = SteadyMs() - since;
            ConnectionEnded(disconnectReason_.exchange(0), lasted);
            if (lasted >= kHeldMs || lasted > delays.peekMs())
                delays.Reset();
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
        WaitBeforeRetry(delays);
    }
}

bool MqttClient::SetWillForAttempt()
{
    if (!settings_.willForAttempt || settings_.willTopic.empty())
        return true;
    attempt_ = attempt_ + 1;
    const std::string payload = settings_.willForAttempt(attempt_);
    const int rc = mosquitto_will_set(mosq_, settings_.willTopic.c_str(), static_cast<int>(payload.size()),
                                      payload.data(), 1, settings_.willRetain);
    if (rc != MOSQ_ERR_SUCCESS)
        Say("cannot set the last will: " + LibraryError(rc) + "; trying again");
    return rc == MOSQ_ERR_SUCCESS;
}

void MqttClient::ConnectionEnded(int rc, int64_t lastedMs)
{
    shortInARow_ = lastedMs < kShortMs ? shortInARow_ + 1 : 0;
    if (lastedMs >= kSteadyMs)
        saidSameId_ = false;
    // MQTT 5 brokers say so; a 3.1.1 broker just closes the older connection.
    if (rc == MQTT_RC_SESSION_TAKEN_OVER || shortInARow_ >= kShortConnectionsForSameId) {
        if (!saidSameId_)
            Say("the broker " + Where() +
                " keeps closing the connection within seconds: most likely another "
                "client with the same id ('" +
                settings_.clientId +
                "') is connected; give each gateway its own "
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

void MqttClient::WaitBeforeRetry(tools::Backoff& delays)
{
    const int delayMs = delays.NextDelayMs();
    for (int waited = 0; waited < delayMs && !stopRequested_; waited += 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void MqttClient::Stop()
{
    if (!started_)
        return;
    started_ = false;
    stopRequested_ = true;
    const uint64_t one = 1;
    if (write(wake_, &one, sizeof one) < 0) {
        // The loop sees the request within its next wait anyway.
    }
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
    return openQos1_ < kQos1Window ? kQos1Window - openQos1_ : 0;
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
    const int rc = mosquitto_publish_v5(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                                        qos, retain, props);
    mosquitto_property_free_all(&props);
    if (rc == MOSQ_ERR_SUCCESS && qos > 0) {
        uint8_t& open = qos1Open_[static_cast<uint16_t>(mid)];
        openQos1_ += open == 0;
        open = 1;
    }
    if (rc == MOSQ_ERR_SUCCESS) {
        if (batching_ > 0)
            wakePending_ = true;
        else
            WakeNetworkThread();
    }
    return rc == MOSQ_ERR_SUCCESS;
}

void MqttClient::WakeNetworkThread()
{
    wakePending_ = false;
    // The network thread may be waiting in its own poll, which libmosquitto's
    // wake-up does not reach.
    const uint64_t one = 1;
    if (write(wake_, &one, sizeof one) < 0) {
        // Full: a wake-up is pending already.
    }
}

void MqttClient::Flush(int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs && connected_; waited += 10) {
        {
            std::lock_guard<std::mutex> lock(unacknowledgedMutex_);
            if (openQos1_ == 0)
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void MqttClient::OnPublish(mosquitto*, void* self, int mid, int, const mosquitto_property*)
{
    auto* client = static_cast<MqttClient*>(self);
    bool acknowledged = false;
    {
        std::lock_guard<std::mutex> lock(client->unacknowledgedMutex_);
        uint8_t& open = client->qos1Open_[static_cast<uint16_t>(mid)];
        acknowledged = open == 1;
        client->openQos1_ -= acknowledged;
        open = 0;
    }
    // A QoS 0 message written out is told here too, between no two packets read.
    if (acknowledged)
        client->PacketRead();
}

void MqttClient::OnSubscribe(mosquitto*, void* self, int, int, const int*, const mosquitto_property*)
{
    static_cast<MqttClient*>(self)->PacketRead();
}

std::vector<MqttMessage> MqttClient::TakeMessages()
{
    // Cleared before the take: what comes after it signals again. The flag
    // is set after each signal, so the eventfd is read only when it holds one.
    uint64_t signals = 0;
    if (signalled_.exchange(false) && read(arrived_, &signals, sizeof signals) < 0) {
        // Taken by an earlier read.
    }
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<MqttMessage> taken;
    const size_t n = inbox_.size() < kTakeBatch ? inbox_.size() : kTakeBatch;
    taken.reserve(n);
    takenBytes_ = 0;
    for (size_t i = 0; i < n; ++i) {
        takenBytes_ += HeldBytes(inbox_.front());
        taken.push_back(std::move(inbox_.front()));
        inbox_.pop_front();
    }
    takenMessages_ = n;
    inboxBytes_ -= takenBytes_;
    if (!inbox_.empty())
        SignalArrival();  // more than a batch waited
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
            client->SignalArrival();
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
    client->session_ = client->attempt_;
    ++client->connections_;
    client->connected_ = true;
    client->newConnection_ = true;
    client->SignalArrival();
    client->accepted_ = true;
    // MQTT 5 told the broker the largest packet taken, and it must send no
    // larger: only 3.1.1 needs the stream looked at.
    client->guarding_ = client->settings_.maxPacketBytes > 0 && client->settings_.protocolVersion != 5;
    client->PacketRead();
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
    client->Take(message, props);
    client->PacketRead();
}

void MqttClient::Take(const mosquitto_message* message, const mosquitto_property* props)
{
    // Its correlation data, at most 1024 bytes, is counted once it is read.
    const size_t size =
        std::strlen(message->topic) + (message->payloadlen > 0 ? size_t(message->payloadlen) : 0) + kHeldOverheadBytes;
    {
        // Checked before anything is copied: a flood must not grow the inbox.
        std::lock_guard<std::mutex> lock(mutex_);
        if (inbox_.size() + takenMessages_ >= settings_.inboxMessages ||
            inboxBytes_ + takenBytes_ + size > settings_.inboxBytes) {
            ++dropped_;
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
    {
        std::lock_guard<std::mutex> lock(mutex_);
        inboxBytes_ += HeldBytes(m);
        inbox_.push_back(std::move(m));
    }
    SignalArrival();
}

void MqttClient::SignalArrival()
{
    const uint64_t one = 1;
    if (write(arrived_, &one, sizeof one) < 0) {
        // Full: the signal is pending already.
    }
    signalled_ = true;
}

void MqttClient::OnLog(mosquitto*, void* self, int level, const char* text)
{
    auto* client = static_cast<MqttClient*>(self);
    // The one packet from the broker that has no callback of its own.
    if ((level & MOSQ_LOG_DEBUG) && std::strstr(text, " received PINGRESP"))
        client->PacketRead();
    // Only errors, each once until the next good connection: a broker that
    // stays away must not fill the journal.
    if (!(level & MOSQ_LOG_ERR))
        return;
    if (client->lastLogged_ == text)
        return;
    client->lastLogged_ = text;
    std::fprintf(stderr, "tavkon-gateway: %s\n", text);
}

void* MqttClient::Tls() const
{
    return settings_.tls ? mosquitto_ssl_get(mosq_) : nullptr;
}

int MqttClient::Loop()
{
    const int fd = mosquitto_socket(mosq_);
    if (!accepted_ || fd < 0)
        return mosquitto_loop(mosq_, 100, 1);
    auto* ssl = static_cast<SSL*>(Tls());
    // While acknowledgements are held nothing is read, so that they go out
    // before those of the messages read after the one dropped.
    const bool holding = !heldAcknowledgements_.empty();
    bool readable = !holding && ssl && SSL_pending(ssl) > 0;
    if (!readable) {
        const short events = static_cast<short>((holding ? 0 : POLLIN) | (mosquitto_want_write(mosq_) ? POLLOUT : 0));
        pollfd p[2] = {{fd, events, 0}, {wake_, POLLIN, 0}};
        // Everything that needs the thread sooner wakes it, but held
        // acknowledgements that wait for it alone.
        ::poll(p, 2, holding ? kHeldWaitMs : kIdleWaitMs);
        uint64_t woken = 0;
        if ((p[1].revents & POLLIN) && read(wake_, &woken, sizeof woken) < 0) {
            // Taken by an earlier read.
        }
        readable = !holding && (p[0].revents & (POLLIN | POLLHUP | POLLERR));
    }
    if (guarding_) {
        SendHeldAcknowledgements();
        if (heldAcknowledgements_.empty() && stream_ == Stream::AtBoundary) {
            Mark now;
            if (TakeMark(&now) && now.read == mark_.read && now.pending == mark_.pending)
                CheckNextPacket(&now);
            else
                stream_ = Stream::Unknown;  // libmosquitto read on since: until its next packet ends
            SendHeldAcknowledgements();
        }
        if (!heldAcknowledgements_.empty()) {
            const int rc = mosquitto_want_write(mosq_) ? mosquitto_loop_write(mosq_, 1) : MOSQ_ERR_SUCCESS;
            return rc != MOSQ_ERR_SUCCESS ? rc : mosquitto_loop_misc(mosq_);
        }
    }
    // What mosquitto_loop would do, without its second wait on the socket
    // and its read of the wake-up byte each publish leaves: the poll above
    // told what the socket is ready for, and our own wake-up stands for theirs.
    // Their pipe is left to fill: once full, a publish's byte fails as cheaply.
    if (readable) {
        const int rc = mosquitto_loop_read(mosq_, 1);
        if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(mosq_) < 0)
            return rc;
    }
    if (mosquitto_want_write(mosq_)) {
        const int rc = mosquitto_loop_write(mosq_, 1);
        if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(mosq_) < 0)
            return rc;
    }
    return mosquitto_loop_misc(mosq_);
}

void MqttClient::PacketRead()
{
    if (!guarding_ || std::this_thread::get_id() != networkThread_)
        return;
    stream_ = Stream::AtBoundary;
    CheckNextPacket(nullptr);
}

void MqttClient::CheckNextPacket(const Mark* here)
{
    for (;;) {
        unsigned char head[5];
        int type = 0;
        size_t headerBytes = 0, rest = 0;
        int seen = Peek(head, sizeof head);
        int whole = seen > 0 ? ReadFixedHeader(head, seen, &type, &headerBytes, &rest) : 0;
        for (const int64_t until = SteadyMs() + kHeaderWaitMs; seen > 0 && whole == 0 && SteadyMs() < until;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            seen = Peek(head, sizeof head);
            whole = ReadFixedHeader(head, seen, &type, &headerBytes, &rest);
        }
        if (seen <= 0) {
            // Nothing came yet: looked at when it comes, unless libmosquitto
            // reads first. A mark taken just before the peek still holds:
            // bytes that come meanwhile are not read yet.
            if (here)
                mark_ = *here;
            stream_ = here || TakeMark(&mark_) ? Stream::AtBoundary : Stream::Unknown;
            errno = EAGAIN;  // what a read here would say: libmosquitto reads no further now
            return;
        }
        if (whole != 1) {
            stream_ = Stream::Unknown;  // libmosquitto judges it
            return;
        }
        if (headerBytes + rest <= static_cast<size_t>(settings_.maxPacketBytes)) {
            stream_ = Stream::Checked;
            return;
        }
        if (type != kPublish) {
            BreakConnection("the broker sent a packet of " + std::to_string(headerBytes + rest) + " bytes");
            return;
        }
        if (!DropPublish(head[0], headerBytes, rest))
            return;
        here = nullptr;  // The next packet starts here.
    }
}

bool MqttClient::DropPublish(unsigned char first, size_t headerBytes, size_t rest)
{
    // It comes at the connection's pace: it must have come whole within a keepalive.
    const int64_t until = SteadyMs() + int64_t(settings_.keepAliveS) * 1000;
    const int qos = (first >> 1) & 3;
    unsigned char field[2];
    if (!Skip(headerBytes, until) || !Read(field, 2, until)) {
        BreakConnection("a message larger than the gateway takes did not come whole in time");
        return false;
    }
    const size_t topicBytes = size_t(field[0]) << 8 | field[1];
    const size_t idBytes = qos > 0 ? 2 : 0;
    if (rest < 2 + topicBytes + idBytes || qos > 1) {
        BreakConnection("the broker sent a malformed message");
        return false;
    }
    if (!Skip(topicBytes, until) || (qos > 0 && !Read(field, 2, until)) ||
        !Skip(rest - 2 - topicBytes - idBytes, until)) {
        BreakConnection("a message larger than the gateway takes did not come whole in time");
        return false;
    }
    if (qos == 1)
        heldAcknowledgements_.push_back(static_cast<uint16_t>(field[0] << 8 | field[1]));
    ++dropped_;
    return true;
}

bool MqttClient::TakeMark(Mark* mark) const
{
    if (auto* ssl = static_cast<SSL*>(Tls())) {
        mark->read = BIO_number_read(SSL_get_rbio(ssl));
        mark->pending = SSL_pending(ssl);
        return true;
    }
    // What came minus what waits: what has been read. Taken again when a
    // byte came between the two looks.
    const int fd = mosquitto_socket(mosq_);
    for (int attempt = 0; attempt < 3; ++attempt) {
        tcp_info before{}, after{};
        socklen_t length = sizeof before;
        int waiting = 0;
        if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &before, &length) != 0 || ioctl(fd, FIONREAD, &waiting) != 0 ||
            getsockopt(fd, IPPROTO_TCP, TCP_INFO, &after, &length) != 0)
            return false;
        if (before.tcpi_bytes_received == after.tcpi_bytes_received) {
            mark->read = before.tcpi_bytes_received - static_cast<uint64_t>(waiting);
            mark->pending = 0;
            return true;
        }
    }
    return false;
}

int MqttClient::Peek(unsigned char* to, int size) const
{
    if (auto* ssl = static_cast<SSL*>(Tls())) {
        const int n = SSL_peek(ssl, to, size);
        if (n <= 0)
            ERR_clear_error();  // libmosquitto's next call must find only its own errors
        return n > 0 ? n : 0;
    }
    // An error or the end: libmosquitto's read finds it.
    const ssize_t n = recv(mosquitto_socket(mosq_), to, static_cast<size_t>(size), MSG_PEEK | MSG_DONTWAIT);
    return n > 0 ? static_cast<int>(n) : 0;
}

bool MqttClient::WaitFor(bool write, int64_t untilMs) const
{
    const int64_t left = untilMs - SteadyMs();
    if (left <= 0 || stopRequested_)
        return false;
    pollfd p{mosquitto_socket(mosq_), static_cast<short>(write ? POLLOUT : POLLIN), 0};
    return ::poll(&p, 1, left < 100 ? static_cast<int>(left) : 100) >= 0;
}

bool MqttClient::Read(unsigned char* to, size_t size, int64_t untilMs)
{
    auto* ssl = static_cast<SSL*>(Tls());
    while (size > 0) {
        const int chunk = size < (1 << 20) ? static_cast<int>(size) : (1 << 20);
        int n = 0;
        bool write = false;
        if (ssl) {
            n = SSL_read(ssl, to, chunk);
            if (n <= 0) {
                const int error = SSL_get_error(ssl, n);
                ERR_clear_error();
                if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
                    return false;
                write = error == SSL_ERROR_WANT_WRITE;
                n = 0;
            }
        } else {
            const ssize_t got = recv(mosquitto_socket(mosq_), to, static_cast<size_t>(chunk), MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return false;
            n = got > 0 ? static_cast<int>(got) : 0;
        }
        if (n == 0 && !WaitFor(write, untilMs))
            return false;
        to += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool MqttClient::Skip(size_t size, int64_t untilMs)
{
    if (scratch_.empty())
        scratch_.resize(64 * 1024);
    while (size > 0) {
        const size_t chunk = size < scratch_.size() ? size : scratch_.size();
        if (!Read(scratch_.data(), chunk, untilMs))
            return false;
        size -= chunk;
    }
    return true;
}

void MqttClient::SendHeldAcknowledgements()
{
    // Only while nothing of libmosquitto's waits to be written, so that
    // none of its packets is half out: these go between two of them.
    if (heldAcknowledgements_.empty() || mosquitto_want_write(mosq_))
        return;
    std::vector<unsigned char> bytes;
    for (const uint16_t id : heldAcknowledgements_)
        bytes.insert(bytes.end(), {0x40, 0x02, static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id)});
    heldAcknowledgements_.clear();
    auto* ssl = static_cast<SSL*>(Tls());
    const int64_t until = SteadyMs() + int64_t(settings_.keepAliveS) * 1000;
    for (size_t done = 0; done < bytes.size();) {
        int n = 0;
        bool write = true;
        if (ssl) {
            n = SSL_write(ssl, bytes.data() + done, static_cast<int>(bytes.size() - done));
            if (n <= 0) {
                const int error = SSL_get_error(ssl, n);
                ERR_clear_error();
                if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
                    BreakConnection("cannot acknowledge a message dropped for its size");
                    return;
                }
                write = error == SSL_ERROR_WANT_WRITE;
                n = 0;
            }
        } else {
            const ssize_t sent =
                send(mosquitto_socket(mosq_), bytes.data() + done, bytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                BreakConnection("cannot acknowledge a message dropped for its size");
                return;
            }
            n = sent > 0 ? static_cast<int>(sent) : 0;
        }
        if (n == 0 && !WaitFor(write, until)) {
            BreakConnection("cannot acknowledge a message dropped for its size");
            return;
        }
        done += static_cast<size_t>(n);
    }
}

void MqttClient::BreakConnection(const std::string& why)
{
    // Where the stream stands is lost: libmosquitto finds the connection
    // closed and the network thread connects again.
    stream_ = Stream::Unknown;
    guarding_ = false;
    heldAcknowledgements_.clear();
    Say(why + "; connecting to the broker " + Where() + " again");
    shutdown(mosquitto_socket(mosq_), SHUT_RDWR);
}

}  // namespace tavkon::gateway
