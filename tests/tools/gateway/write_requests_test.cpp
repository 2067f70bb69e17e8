// Write requests: one per register with the host, outcomes to the right request.
#include "gateway/write_requests.h"

#include <gtest/gtest.h>

namespace tavkon::gateway {
namespace {

WriteResult Request(int reg, int value, const char* id)
{
    WriteResult r;
    r.station = 1;
    r.reg = reg;
    r.value = value;
    r.id = QString(id);
    return r;
}

TEST(WriteRequests, ASecondWriteToARegisterWaitsUntilTheFirstIsDone)
{
    WriteRequests requests;
    ASSERT_TRUE(requests.Add(Request(20, 1, "a")));
    ASSERT_TRUE(requests.Add(Request(20, 2, "b")));
    ASSERT_TRUE(requests.Add(Request(21, 3, "c")));
    std::vector<std::pair<int, int>> queued;  // host id, value
    int nextId = 10;
    auto queue = [&](const WriteResult& r) {
        queued.emplace_back(nextId, r.value);
        return nextId++;
    };
    requests.HandOver(queue);
    ASSERT_EQ(queued, (std::vector<std::pair<int, int>>{{10, 1}, {11, 3}}));
    requests.HandOver(queue);
    EXPECT_EQ(queued.size(), 2u) << "a second write to register 20 went to the host while the first was open";

    WriteResult outcome;
    EXPECT_FALSE(requests.Finished({99, 1, 20, 1, tools::WriteState::Acknowledged, 1}, &outcome)) << "not ours";
    ASSERT_TRUE(requests.Finished({10, 1, 20, 1, tools::WriteState::Acknowledged, 1}, &outcome));
    EXPECT_EQ(outcome.id.toString(), "a");
    EXPECT_EQ(outcome.result, kAcknowledged);
    requests.HandOver(queue);
    ASSERT_EQ(queued.size(), 3u);
    EXPECT_EQ(queued.back(), std::make_pair(12, 2));
    EXPECT_EQ(requests.open(), 2u);
}

TEST(WriteRequests, GiveUpsSayWhy)
{
    struct Case {
        tools::WriteState state;
        int code;
        const char* reason;
    } const cases[] = {
        {tools::WriteState::GivenUp, 41, "no reply"},
        {tools::WriteState::GivenUp, 71, "wrong reply length"},
        {tools::WriteState::Dropped, 41, "dropped when another request was given up (no reply)"},
    };
    for (const Case& c : cases) {
        WriteRequests requests;
        requests.Add(Request(20, 5, "x"));
        requests.HandOver([](const WriteResult&) { return 7; });
        WriteResult outcome;
        ASSERT_TRUE(requests.Finished({7, 1, 20, 5, c.state, c.code}, &outcome));
        EXPECT_EQ(outcome.result, kGivenUp);
        EXPECT_EQ(outcome.reason, c.reason);
        EXPECT_EQ(outcome.code, c.code);
    }
}

TEST(WriteRequests, WaitingOnesAreGivenUpTogetherAndTheOpenCountIsBounded)
{
    WriteRequests requests;
    for (size_t i = 0; i < WriteRequests::kMaxOpen; ++i)
        ASSERT_TRUE(requests.Add(Request(20, static_cast<int>(i), "n")));
    EXPECT_FALSE(requests.Add(Request(20, 1, "one too many")));
    const std::vector<WriteResult> given = requests.GiveUpWaiting("the line is down");
    ASSERT_EQ(given.size(), WriteRequests::kMaxOpen);
    EXPECT_EQ(given.front().reason, "the line is down");
    EXPECT_EQ(requests.open(), 0u);
}

}  // namespace
}  // namespace tavkon::gateway
