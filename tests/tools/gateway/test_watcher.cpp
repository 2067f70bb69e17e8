// The gateway tests' MQTT client.
#include "test_watcher.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cstdlib>
#include <time.h>

namespace tavkon::testing {

namespace {

// Records what an MQTT subscriber receives, for a test to wait on and look through. Connect starts
// the library's network thread, which calls OnConnect and OnMessage with the watcher as their user
// pointer. They fill subscribed_ and messages_ under mutex_ and wake the test's thread through
// changed_. Conditions given to WaitFor and Check run with that mutex held, so they must not call
// back into the watcher's locking methods. Publish needs the client that Connect creates.
int64_t NowNs()
{
    timespec t{};
    // A clock that is never set back, so two receive times can be subtracted; 2 s and 5 ns give
    // 2000000005.
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

TestWatcher::TestWatcher()
{
    mosquitto_lib_init();
}

TestWatcher::~TestWatcher()
{
    if (mosq_) {
        // The order matters: loop_stop without force waits for the network thread, which ends once
        // the client has disconnected. Only then can no callback use the client or this object any
        // more.
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
        mosquitto_destroy(mosq_);
    }
}

bool TestWatcher::Connect(int port, const std::string& filter, const std::string& user, const std::string& password,
                          const std::string& caFile, const std::string& certFile, const std::string& keyFile)
{
    filter_ = filter;
    // Without an id the library makes one up, which requires a clean session.
    mosq_ = mosquitto_new(nullptr, true, this);
    if (!mosq_)
        return false;
    // To be set before connecting. Correlation data and the no-local option exist only from MQTT 5
    // on.
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_message_v5_callback_set(mosq_, &TestWatcher::OnMessage);
    mosquitto_connect_v5_callback_set(mosq_, &TestWatcher::OnConnect);
    if (!user.empty())
        mosquitto_username_pw_set(mosq_, user.c_str(), password.c_str());
    if (!caFile.empty() &&
        mosquitto_tls_set(mosq_, caFile.c_str(), nullptr, certFile.empty() ? nullptr : certFile.c_str(),
                          keyFile.empty() ? nullptr : keyFile.c_str(), nullptr) != 0)
        return false;
    // With TLS the name given here is checked against the server's certificate.
    if (mosquitto_connect(mosq_, caFile.empty() ? "127.0.0.1" : "localhost", port, 30) != MOSQ_ERR_SUCCESS)
        return false;
    if (mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS)
        return false;
    std::unique_lock<std::mutex> lock(mutex_);
    // A refused login leaves subscribed_ false and ends here as a timeout. If OnConnect ran before
    // the wait began, the condition already holds and nothing is missed.
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return subscribed_; });
}

void TestWatcher::OnConnect(mosquitto* mosq, void* self, int rc, int, const mqtt5__property*)
{
    auto* watcher = static_cast<TestWatcher*>(self);
    if (rc != 0)
        return;
    // Subscribed again after a broker restart; retained messages come anew.
    // Not its own messages: a test's flood of requests would come back to it
    // whole, doubling what its one network thread must take while it sends.
    mosquitto_subscribe_v5(mosq, nullptr, watcher->filter_.c_str(), 1, MQTT_SUB_OPT_NO_LOCAL, nullptr);
    std::lock_guard<std::mutex> lock(watcher->mutex_);
    watcher->subscribed_ = true;
    watcher->changed_.notify_all();
}

void TestWatcher::OnMessage(mosquitto*, void* self, const mosquitto_message* message, const mqtt5__property* props)
{
    auto* watcher = static_cast<TestWatcher*>(self);
    Received r;
    r.topic = message->topic;
    // The message belongs to the library and is gone after the callback, so it is copied, by
    // length because a payload may hold zero bytes.
    r.payload.assign(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen));
    r.retained = message->retain;
    r.steadyNs = NowNs();
    void* data = nullptr;
    uint16_t length = 0;
    if (props && mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &data, &length, false)) {
        r.correlation.assign(static_cast<const char*>(data), length);
        // The library hands out a copy of the property made with malloc, which the caller has to
        // free.
        free(data);
    }
    // Locked only now, so a waiting test is held up for the append and not for the copying.
    std::lock_guard<std::mutex> lock(watcher->mutex_);
    watcher->messages_.push_back(std::move(r));
    watcher->changed_.notify_all();
}

bool TestWatcher::Publish(const std::string& topic, const std::string& payload, const std::string& correlation,
                          bool retain)
{
    mosquitto_property* props = nullptr;
    if (!correlation.empty())
        mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, correlation.data(),
                                      static_cast<uint16_t>(correlation.size()));
    // Success means the library took the message, with QoS 1, not that the broker has it yet. The
    // properties stay the caller's and are freed either way.
    const int rc = mosquitto_publish_v5(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                                        1, retain, props);
    mosquitto_property_free_all(&props);
    return rc == MOSQ_ERR_SUCCESS;
}

bool TestWatcher::WaitFor(const std::function<bool(const std::vector<Received>&)>& done,
                          std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tried at once and again after each message; on a timeout its last answer is
    // returned.
    return changed_.wait_for(lock, timeout, [&] { return done(messages_); });
}

bool TestWatcher::Check(const std::function<bool(const std::vector<Received>&)>& done)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return done(messages_);
}

std::vector<Received> TestWatcher::Messages()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

void TestWatcher::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.clear();
}

std::string LastIn(const std::vector<Received>& messages, const std::string& topic)
{
    // Messages are stored in order of arrival, so the first match from the back is the newest.
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
        if (it->topic == topic)
            return it->payload;
    return "<none>";
}

std::string TestWatcher::Last(const std::string& topic)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return LastIn(messages_, topic);
}

}  // namespace tavkon::testing
