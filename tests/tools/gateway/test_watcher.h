// The checking side of the gateway's tests: an MQTT client that records
// every message it gets under a filter (but those it sent itself), and can
// send write requests.
#ifndef TAVKON_TESTS_TOOLS_GATEWAY_TEST_WATCHER_H
#define TAVKON_TESTS_TOOLS_GATEWAY_TEST_WATCHER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

namespace tavkon::testing {

struct Received {
    std::string topic;
    std::string payload;
    std::string correlation;
    bool retained;
    int64_t steadyNs;
};

// The last payload on `topic` among `messages`, or "<none>".
std::string LastIn(const std::vector<Received>& messages, const std::string& topic);

class TestWatcher {
public:
    TestWatcher();
    ~TestWatcher();

    // Connects (MQTT 5) and subscribes to `filter`, without its own messages; false on failure.
    bool Connect(int port, const std::string& filter, const std::string& user = {}, const std::string& password = {},
                 const std::string& caFile = {}, const std::string& certFile = {}, const std::string& keyFile = {});
    bool Publish(const std::string& topic, const std::string& payload, const std::string& correlation = {},
                 bool retain = false);

    // Waits until `done` holds for the messages so far, up to `timeout`.
    bool WaitFor(const std::function<bool(const std::vector<Received>&)>& done, std::chrono::milliseconds timeout);
    std::vector<Received> Messages();
    // Whether `done` holds for the messages so far, looked at where they are:
    // a copy of many thousand would hold up the network thread meanwhile.
    bool Check(const std::function<bool(const std::vector<Received>&)>& done);
    void Clear();

    // The last payload seen on `topic`, or "<none>". Not inside a WaitFor
    // condition: that gets the messages as its argument, for LastIn.
    std::string Last(const std::string& topic);

private:
    static void OnMessage(mosquitto*, void*, const mosquitto_message*, const mqtt5__property*);
    static void OnConnect(mosquitto*, void*, int, int, const mqtt5__property*);

    mosquitto* mosq_ = nullptr;
    std::string filter_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Received> messages_;
    bool subscribed_ = false;
};

}  // namespace tavkon::testing

#endif
