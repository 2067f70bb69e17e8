// Write requests: one per register with the host, outcomes to the right request.
#include "gateway/write_requests.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace tavkon::gateway {
namespace {

// Exercises WriteRequests from both sides: the tests add requests as clients would, and a callback
// stands for the host that takes them. HandOver gives the callback what may go out and gets a host
// id back; Finished uses that id to find the request an outcome belongs to. Request builds the
// input with a fresh number, and HostQueue records what was handed over and in which order.
WriteResult Request(int reg, int value, const char* id, int station = 1)
{
    // Counts on through all tests of the process, so a test compares with the number of a request
    // it kept, not with a fixed one.
    static long number = 0;
    WriteResult r;
    r.station = station;
    r.reg = reg;
    r.value = value;
    r.id = QString(id);
    r.request = ++number;
    return r;
}

// Its ids start at 10, so the first write handed over is 10, the next 11.
struct HostQueue {
    std::vector<std::pair<int, int>> queued;  // host id, value
    int nextId = 10;
    std::function<int(const WriteResult&)> Queue()
    {
        // The function holds a pointer to this object, which must outlive it.
        return [this](const WriteResult& r) {
            queued.emplace_back(nextId, r.value);
            return nextId++;
        };
    }
};

TEST(WriteRequests, ASecondWriteToARegisterWaitsUntilTheFirstIsDone)
{
    WriteRequests requests;
    WriteResult superseded;
    HostQueue host;
    ASSERT_EQ(requests.Add(Request(20, 1, "a"), &superseded), WriteRequests::Added::Waiting);
    requests.HandOver(host.Queue());
    ASSERT_EQ(requests.Add(Request(20, 2, "b"), &superseded), WriteRequests::Added::Waiting);
    ASSERT_EQ(requests.Add(Request(21, 3, "c"), &superseded), WriteRequests::Added::Waiting);
    requests.HandOver(host.Queue());
    // Register 20 is still open with "a", so "b" stays behind while "c" for register 21 passes it
    // and gets id 11.
    ASSERT_EQ(host.queued, (std::vector<std::pair<int, int>>{{10, 1}, {11, 3}}))
        << "a second write to register 20 went to the host while the first was open";

    WriteResult outcome;
    // Id 99 was never given out; the other fields match "a", which shows that the id decides.
    EXPECT_FALSE(requests.Finished({99, 1, 20, 1, tools::WriteState::Acknowledged, 1}, &outcome)) << "not ours";
    ASSERT_TRUE(requests.Finished({10, 1, 20, 1, tools::WriteState::Acknowledged, 1}, &outcome));
    EXPECT_EQ(outcome.id.toString(), "a");
    EXPECT_EQ(outcome.result, kAcknowledged);
    requests.HandOver(host.Queue());
    ASSERT_EQ(host.queued.size(), 3u);
    // "a" is done, so "b" may go: the ids 10 and 11 are used, it gets 12 with its value 2. Open
    // are now "b" and "c", both with the host.
    EXPECT_EQ(host.queued.back(), std::make_pair(12, 2));
    EXPECT_EQ(requests.open(), 2u);
}

TEST(WriteRequests, ANewerRequestSupersedesTheOneWaitingAndNamesItself)
{
    WriteRequests requests;
    WriteResult superseded;
    HostQueue host;
    requests.Add(Request(20, 1, "sent"), &superseded);
    requests.HandOver(host.Queue());
    requests.Add(Request(20, 2, "waits"), &superseded);
    const WriteResult newer = Request(20, 3, "newer");
    // Only the request still waiting can be replaced; "sent" is with the host already and keeps
    // its place.
    ASSERT_EQ(requests.Add(newer, &superseded), WriteRequests::Added::Superseding);
    EXPECT_EQ(superseded.id.toString(), "waits");
    EXPECT_EQ(superseded.result, kSuperseded);
    EXPECT_EQ(superseded.supersededBy, newer.request);
    EXPECT_EQ(superseded.supersededById.toString(), "newer");
    // "sent" and "newer"; the superseded one no longer counts.
    EXPECT_EQ(requests.open(), 2u);

    WriteResult outcome;
    ASSERT_TRUE(requests.Finished({10, 1, 20, 1, tools::WriteState::Acknowledged, 1}, &outcome));
    requests.HandOver(host.Queue());
    ASSERT_EQ(host.queued.size(), 2u);
    EXPECT_EQ(host.queued.back().second, 3) << "the newest value goes out, the superseded one never";
}

TEST(WriteRequests, AFloodOnOneRegisterLeavesRoomForTheOthersAndTheLineIsCapped)
{
    WriteRequests requests;
    WriteResult superseded;
    requests.Add(Request(20, 0, "first"), &superseded);
    requests.HandOver([](const WriteResult&) { return 1; });
    for (int i = 1; i <= 5000; ++i)
        ASSERT_NE(requests.Add(Request(20, i % 65536, "flood"), &superseded), WriteRequests::Added::Full) << i;
    // The first of the flood waits behind "first", and each later one replaces the one before it:
    // one with the host, one waiting.
    EXPECT_EQ(requests.open(), 2u);
    // Distinct registers (binary variant: any of 0 to 99, at any station) fill the line.
    size_t added = requests.open();
    // Station 1's register 20 is passed over because a request already waits there and would be
    // superseded. The --added undoes the loop's own increment, so the count stays equal to the
    // open requests.
    for (int station = 0; added < WriteRequests::kMaxOpen; ++station)
        for (int reg = 0; reg < 100 && added < WriteRequests::kMaxOpen; ++reg, ++added)
            if (!(station == 1 && reg == 20))
                ASSERT_EQ(requests.Add(Request(reg, 1, "fill", station), &superseded), WriteRequests::Added::Waiting);
            else
                --added;
    EXPECT_EQ(requests.open(), WriteRequests::kMaxOpen);
    // Full is the answer only if register 50 of station 9 is not waiting yet. Starting from 2,
    // stations 0 to 8 bring the count to 901 and registers 0 to 49 of station 9 to 951, so this
    // holds while kMaxOpen is at most 951.
    EXPECT_EQ(requests.Add(Request(50, 1, "one too many", 9), &superseded), WriteRequests::Added::Full);
    // A register already waiting still takes a newer value: it holds no further place.
    EXPECT_EQ(requests.Add(Request(20, 7, "newer"), &superseded), WriteRequests::Added::Superseding);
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
    // The same code 41 reads differently by state: "no reply" for the write that was given up, a
    // longer text for one dropped along with another request. The result is kGivenUp for both.
    for (const Case& c : cases) {
        WriteRequests requests;
        WriteResult superseded;
        requests.Add(Request(20, 5, "x"), &superseded);
        requests.HandOver([](const WriteResult&) { return 7; });
        WriteResult outcome;
        ASSERT_TRUE(requests.Finished({7, 1, 20, 5, c.state, c.code}, &outcome));
        EXPECT_EQ(outcome.result, kGivenUp);
        EXPECT_EQ(outcome.reason, c.reason);
        EXPECT_EQ(outcome.code, c.code);
    }
}

TEST(WriteRequests, WaitingOnesAreGivenUpTogether)
{
    WriteRequests requests;
    WriteResult superseded;
    // None of the five is handed over, so all of them still wait and nothing is left open
    // afterwards.
    for (int reg = 20; reg <= 24; ++reg)
        requests.Add(Request(reg, 1, "n"), &superseded);
    const std::vector<WriteResult> given = requests.GiveUpWaiting("the line is down");
    ASSERT_EQ(given.size(), 5u);
    EXPECT_EQ(given.front().reason, "the line is down");
    EXPECT_EQ(given.front().result, kGivenUp);
    EXPECT_EQ(requests.open(), 0u);
}

}  // namespace
}  // namespace tavkon::gateway
