// The gateway's MQTT client against a real mosquitto broker: what it holds
// of the messages it receives.
#include "gateway/mqtt_client.h"

#include "test_broker.h"
#include "test_watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tavkon::gateway {
namespace {

using namespace std::chrono_literals;

bool Within(std::chrono::milliseconds timeout, const std::function<bool()>& done)
{
    for (const auto until = std::chrono::steady_clock::now() + timeout; !done();) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class MqttClientInbox : public ::testing::Test {
protected:
    // A client of a broker of its own whose inbox holds `messages`, subscribed
    // to inbox/#, and a sender.
    void Connect(size_t messages)
    {
        MqttClient::InitLibrary();
        std::string error;
        ASSERT_TRUE(broker_.Start({}, &error)) << error;
        MqttSettings settings;
        settings.port = broker_.port();
        settings.clientId = "inbox-test";
        settings.inboxMessages = messages;
        client_ = std::make_unique<MqttClient>(settings);
        client_->AddSubscription("inbox/#");
        ASSERT_TRUE(client_->Start(&error)) << error;
        ASSERT_TRUE(Within(20s, [&] { return client_->connected(); }));
        ASSERT_TRUE(sender_.Connect(broker_.port(), "unrelated/#"));
        // The subscription is made on the connection; a message goes through
        // once it stands, the last probe sent after all the others.
        ASSERT_TRUE(Within(20s, [&] {
            sender_.Publish("inbox/probe", "p");
            std::this_thread::sleep_for(20ms);
            return !client_->TakeMessages().empty();
        }));
        client_->TakeMessages();
        dropped_ = client_->dropped();
    }
    void TearDown() override
    {
        if (client_)
            client_->Stop();
    }
    // Sends `count` messages on inbox/`topic`, numbered from 0.
    void Send(const std::string& topic, int count)
    {
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(sender_.Publish("inbox/" + topic, std::to_string(i)));
    }
    long Dropped() const { return client_->dropped() - dropped_; }

    testing::TestBroker broker_;
    testing::TestWatcher sender_;
    std::unique_ptr<MqttClient> client_;
    long dropped_ = 0;
};

// The gateway takes what waited while it polled the line and works through
// it; what comes meanwhile must not fill a second inbox beside the one
// taken: the bound is on all it holds.
TEST_F(MqttClientInbox, MessagesTakenCountAgainstTheBoundUntilTheNextAreTaken)
{
    Connect(100);
    if (HasFatalFailure())
        return;
    Send("a", 150);
    ASSERT_TRUE(Within(20s, [&] { return Dropped() == 50; })) << Dropped();
    const std::vector<MqttMessage> taken = client_->TakeMessages();
    ASSERT_EQ(taken.size(), 100u);
    EXPECT_EQ(taken.front().payload, "0");
    EXPECT_EQ(taken.back().payload, "99");

    // Held still: whatever comes finds the inbox full.
    Send("b", 30);
    EXPECT_TRUE(Within(10s, [&] { return Dropped() == 80; }))
        << Dropped() << " dropped: the batch taken was held beside a new inbox";

    // Taking again lets those go: room for the next.
    EXPECT_TRUE(client_->TakeMessages().empty());
    Send("c", 10);
    std::vector<MqttMessage> next;
    EXPECT_TRUE(Within(20s, [&] {
        for (MqttMessage& m : client_->TakeMessages())
            next.push_back(std::move(m));
        return next.size() == 10;
    })) << next.size();
    EXPECT_EQ(Dropped(), 80);
}

// One take is at most a batch, so that the results of what is taken at once
// stay near their bound however much waited.
TEST_F(MqttClientInbox, ATakeIsAtMostABatchTheOldestFirst)
{
    const int waiting = int(MqttClient::kTakeBatch) + 500;
    Connect(size_t(waiting));
    if (HasFatalFailure())
        return;
    Send("a", waiting + 1);
    ASSERT_TRUE(Within(20s, [&] { return Dropped() == 1; })) << Dropped();
    const std::vector<MqttMessage> first = client_->TakeMessages();
    ASSERT_EQ(first.size(), MqttClient::kTakeBatch);
    EXPECT_EQ(first.front().payload, "0");
    const std::vector<MqttMessage> second = client_->TakeMessages();
    ASSERT_EQ(second.size(), 500u);
    EXPECT_EQ(second.front().payload, std::to_string(MqttClient::kTakeBatch));
    EXPECT_EQ(second.back().payload, std::to_string(waiting - 1));
}

}  // namespace
}  // namespace tavkon::gateway
