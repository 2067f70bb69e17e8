// Seeded fault injection: each fault does what it says, and a seed gives the
// same faults again.
#include "sim/faults.h"
#include "sim/simulator.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using tavkon::sim::FaultInjector;
using tavkon::sim::FaultSettings;

const QByteArray kReply("A03F203F303F403F5CC\r");

TEST(Faults, EachFaultAtCertainty)
{
    FaultSettings drop;
    drop.drop = 1;
    QByteArray reply = kReply;
    EXPECT_EQ(FaultInjector(drop).Apply(reply), 0);
    EXPECT_TRUE(reply.isEmpty());

    FaultSettings corrupt;
    corrupt.corrupt = 1;
    reply = kReply;
    FaultInjector(corrupt).Apply(reply);
    ASSERT_EQ(reply.size(), kReply.size());
    int changed = 0;
    for (int i = 0; i < reply.size(); ++i)
        changed += reply[i] != kReply[i];
    EXPECT_EQ(changed, 1);

    FaultSettings cut;
    cut.cut = 1;
    reply = kReply;
    FaultInjector(cut).Apply(reply);
    EXPECT_GE(reply.size(), 1);
    EXPECT_LT(reply.size(), kReply.size());
    EXPECT_EQ(reply, kReply.left(reply.size()));

    FaultSettings delay;
    delay.delay = 1;
    delay.delayMs = 250;
    reply = kReply;
    EXPECT_EQ(FaultInjector(delay).Apply(reply), 250);
    EXPECT_EQ(reply, kReply);
}

TEST(Faults, NoneAtProbabilityZero)
{
    FaultSettings none;
    FaultInjector injector(none);
    for (int i = 0; i < 100; ++i) {
        QByteArray reply = kReply;
        EXPECT_EQ(injector.Apply(reply), 0);
        EXPECT_EQ(reply, kReply);
    }
}

std::vector<QByteArray> Replies(uint64_t seed, int replies)
{
    FaultSettings settings;
    settings.drop = 0.2;
    settings.corrupt = 0.2;
    settings.seed = seed;
    FaultInjector injector(settings);
    std::vector<QByteArray> out;
    for (int i = 0; i < replies; ++i) {
        QByteArray reply = kReply;
        injector.Apply(reply);
        out.push_back(reply);
    }
    return out;
}

TEST(Faults, TheSameSeedGivesTheSameFaults)
{
    EXPECT_EQ(Replies(7, 200), Replies(7, 200));
    EXPECT_NE(Replies(7, 200), Replies(8, 200));
}

TEST(Faults, RatesComeCloseToTheirProbabilities)
{
    FaultSettings settings;
    settings.drop = 0.2;
    settings.seed = 11;
    FaultInjector injector(settings);
    for (int i = 0; i < 5000; ++i) {
        QByteArray reply = kReply;
        injector.Apply(reply);
    }
    // 1000 expected; four standard deviations are about 113.
    EXPECT_GT(injector.dropped, 880);
    EXPECT_LT(injector.dropped, 1120);
}

TEST(Faults, OnlyTheFirstRepliesWhenLimited)
{
    FaultSettings settings;
    settings.drop = 1;
    settings.onlyFirst = 3;
    FaultInjector injector(settings);
    int empty = 0;
    for (int i = 0; i < 10; ++i) {
        QByteArray reply = kReply;
        injector.Apply(reply);
        empty += reply.isEmpty();
    }
    EXPECT_EQ(empty, 3);
}

TEST(Faults, ADelayedReplyIsDueOnlyAfterItsDelay)
{
    tavkon::sim::SimSettings settings;
    settings.faults.delay = 1;
    settings.faults.delayMs = 300;
    tavkon::sim::Simulator simulator(settings);
    simulator.Receive(">01tD5\r", 7, 1000);
    EXPECT_EQ(simulator.NextDue(), 1300);
    QByteArray out;
    simulator.TakeDue(1299, out);
    EXPECT_TRUE(out.isEmpty());
    simulator.TakeDue(1300, out);
    EXPECT_EQ(out, QByteArray("A666C\r"));
}

}  // namespace
