// The engine's write desk: one gate, one write per register with the host,
// the newest value winning a waiting place, an outcome for every write.
#include "engine/write_desk.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tavkon::tools {
namespace {

// `binary` keeps its default, and the refusal expected for register 12 depends on that being the
// ASCII variant.
WriteGate AsciiGate(std::vector<int> stations = {1})
{
    WriteGate gate;
    gate.stations = std::move(stations);
    return gate;
}

// Plays both sides of a WriteDesk: Submit() is the face that asks for a write, HandOver() and
// Finish() are the host that takes it and reports its end. Outcomes and handed-over values are
// recorded in order for the tests to compare.
struct Desk {
    explicit Desk(WriteGate gate = AsciiGate()) : desk(std::move(gate))
    {
        // The callback holds `this`, so a Desk must stay where it was built; a copy would still
        // report into the first one's vector.
        desk.onOutcome = [this](const WriteOutcome& o) { outcomes.push_back(o); };
    }
    void Submit(int reg, int value, long tag, int station = 1)
    {
        desk.Submit({station, reg, value, tag}, WriteDesk::Fold::NewerWins);
    }
    // The host's side: its ids from 10, and what it was handed.
    void HandOver(int station = 1)
    {
        // The id returned here is what Finish() must name later. Ids follow the order of handing
        // over, so the first write gets 10 and the next 11.
        desk.HandOver(station, [this](const WriteOrder& w) {
            queued.emplace_back(nextId, w.value);
            return nextId++;
        });
    }
    // The station is fixed at 1; a test that submits another register or value passes it here to
    // match.
    void Finish(int id, WriteState state, int code, int reg = 20, int value = 1)
    {
        desk.Finished({id, 1, reg, value, state, code});
    }

    WriteDesk desk;
    std::vector<WriteOutcome> outcomes;
    std::vector<std::pair<int, int>> queued;  // host id, value
    int nextId = 10;
};

TEST(WriteDesk, ASecondWriteToARegisterWaitsUntilTheFirstIsDone)
{
    Desk d;
    d.Submit(20, 1, 1);
    d.HandOver();
    d.Submit(20, 2, 2);
    d.Submit(21, 3, 3);
    d.HandOver();
    // Register 21 overtakes the waiting value 2 and gets id 11, since the wait is per register and
    // not for the whole desk.
    ASSERT_EQ(d.queued, (std::vector<std::pair<int, int>>{{10, 1}, {11, 3}}))
        << "a second write to register 20 went to the host while the first was open";

    // Id 99 was never handed out, so it must neither make an outcome nor free register 20.
    d.Finish(99, WriteState::Acknowledged, 1);
    EXPECT_TRUE(d.outcomes.empty()) << "not ours";
    d.Finish(10, WriteState::Acknowledged, 1);
    ASSERT_EQ(d.outcomes.size(), 1u);
    EXPECT_EQ(d.outcomes[0].order.tag, 1);
    EXPECT_EQ(d.outcomes[0].end, WriteEnd::Acknowledged);
    d.HandOver();
    ASSERT_EQ(d.queued.size(), 3u);
    EXPECT_EQ(d.queued.back(), std::make_pair(12, 2));
    // open() counts writes with the host too: id 11 for register 21 is unfinished, and id 12 has
    // just gone out.
    EXPECT_EQ(d.desk.open(), 2u);
}

TEST(WriteDesk, ANewerWriteSupersedesTheOneWaitingAndNamesItself)
{
    Desk d;
    d.Submit(20, 1, 1);
    d.HandOver();
    d.Submit(20, 2, 2);
    d.Submit(20, 3, 3);
    // Tag 1 is already with the host and cannot be replaced, so tag 3 takes the place of tag 2.
    // The outcome comes during Submit(), before any further HandOver().
    ASSERT_EQ(d.outcomes.size(), 1u);
    EXPECT_EQ(d.outcomes[0].order.tag, 2);
    EXPECT_EQ(d.outcomes[0].end, WriteEnd::Superseded);
    EXPECT_EQ(d.outcomes[0].supersededBy, 3);
    EXPECT_EQ(d.desk.open(), 2u);

    d.Finish(10, WriteState::Acknowledged, 1);
    d.HandOver();
    ASSERT_EQ(d.queued.size(), 2u);
    EXPECT_EQ(d.queued.back().second, 3) << "the newest value goes out, the superseded one never";
}

TEST(WriteDesk, AFloodOnOneRegisterLeavesRoomForTheOthersAndTheLineIsCapped)
{
    WriteGate binary;
    for (int station = 0; station < 4; ++station)
        binary.stations.push_back(station);
    binary.binary = true;
    Desk d(binary);
    // This write goes to the host first, so the flood competes for the one waiting place behind
    // it. Of the 5000 writes, tags 1 to 4999 are superseded and tag 5000 stays, which leaves two
    // open.
    d.Submit(20, 0, 0);
    d.HandOver();
    for (int i = 1; i <= 5000; ++i)
        d.Submit(20, i % 65536, i);
    EXPECT_EQ(d.desk.open(), 2u);
    for (const WriteOutcome& o : d.outcomes)
        ASSERT_EQ(o.end, WriteEnd::Superseded) << o.reason;
    d.outcomes.clear();
    // Distinct registers (binary variant: any of 0 to 99, at any station) fill the line.
    long tag = 10000;
    // Station 1, register 20 is skipped because a write there would supersede tag 5000 and add an
    // outcome. Two are open already, so a cap of 256 needs 254 more: 100 at station 0, 99 at
    // station 1 and 55 at station 2.
    for (int station = 0; d.desk.open() < WriteDesk::kMaxOpen; ++station)
        for (int reg = 0; reg < 100 && d.desk.open() < WriteDesk::kMaxOpen; ++reg)
            if (!(station == 1 && reg == 20))
                d.Submit(reg, 1, tag++, station);
    EXPECT_TRUE(d.outcomes.empty());
    EXPECT_EQ(d.desk.open(), WriteDesk::kMaxOpen);
    // The fill stopped at station 2, so this register holds no place yet and would be number 257.
    d.Submit(50, 1, 1, 3);
    ASSERT_EQ(d.outcomes.size(), 1u);
    EXPECT_EQ(d.outcomes[0].end, WriteEnd::Refused);
    EXPECT_EQ(d.outcomes[0].reason, "too many writes open on the line (256)");
    // A register already waiting still takes a newer value: it holds no further place.
    d.Submit(20, 7, 2, 1);
    ASSERT_EQ(d.outcomes.size(), 2u);
    EXPECT_EQ(d.outcomes[1].end, WriteEnd::Superseded);
    // The flood's last write was still waiting, and the new one takes over its place, so the count
    // stays at the cap.
    EXPECT_EQ(d.outcomes[1].order.tag, 5000);
    EXPECT_EQ(d.desk.open(), WriteDesk::kMaxOpen);
}

TEST(WriteDesk, GiveUpsSayWhy)
{
    // Code 41 appears twice on purpose: the state decides whether its text stands alone or inside
    // the sentence about another request. The number itself is passed on unchanged in both.
    struct Case {
        WriteState state;
        int code;
        const char* reason;
    } const cases[] = {
        {WriteState::GivenUp, 41, "no reply"},
        {WriteState::GivenUp, 71, "wrong reply length"},
        {WriteState::Dropped, 41, "dropped when another request was given up (no reply)"},
    };
    for (const Case& c : cases) {
        // A fresh Desk for each case starts the ids at 10 again, which Finish() relies on.
        Desk d;
        d.Submit(20, 5, 1);
        d.HandOver();
        d.Finish(10, c.state, c.code, 20, 5);
        ASSERT_EQ(d.outcomes.size(), 1u);
        EXPECT_EQ(d.outcomes[0].end, WriteEnd::GivenUp);
        EXPECT_EQ(d.outcomes[0].reason, c.reason);
        EXPECT_EQ(d.outcomes[0].code, c.code);
    }
}

TEST(WriteDesk, WaitingOnesAreGivenUpTogether)
{
    Desk d;
    for (int reg = 20; reg <= 24; ++reg)
        d.Submit(reg, 1, reg);
    // Nothing was handed over, so all five are still waiting. The -1 is not a station of this
    // gate, yet it reaches the writes at station 1.
    d.desk.GiveUpWaiting(-1, "the line is down");
    ASSERT_EQ(d.outcomes.size(), 5u);
    EXPECT_EQ(d.outcomes.front().reason, "the line is down");
    EXPECT_EQ(d.outcomes.front().end, WriteEnd::GivenUp);
    EXPECT_EQ(d.desk.open(), 0u);
}

// The gate decides once, for every face; a write that could go out but not
// now is given up, one that never could is refused.
TEST(WriteDesk, TheGateRefusesAndAClosedLineOrASilentStationGivesUp)
{
    // Register 100 is not writable in the ASCII variant either; its expected reason fixes that the
    // range is what gets reported.
    struct Case {
        const char* name;
        int station;
        int reg;
        WriteEnd end;
        const char* reason;
    } const cases[] = {
        {"NotPolled", 9, 20, WriteEnd::Refused, "station 9 is not polled on this line"},
        {"NotWritable", 1, 12, WriteEnd::Refused,
         "register 12 cannot be written in the ASCII variant (only 16 and 20 to 24)"},
        {"OutsideTheImage", 1, 100, WriteEnd::Refused, "register 100 is not one of the controller's (0 to 99)"},
        {"Silent", 2, 20, WriteEnd::GivenUp, "station 2 does not answer"},
    };
    for (const Case& c : cases) {
        // Station 2 must be in the gate, or its case would be refused as not polled instead of
        // given up as silent. The other cases use stations 1 and 9, which SetAnswering() leaves
        // alone.
        Desk d(AsciiGate({1, 2}));
        d.desk.SetAnswering(2, false);
        d.Submit(c.reg, 1, 1, c.station);
        ASSERT_EQ(d.outcomes.size(), 1u) << c.name;
        EXPECT_EQ(d.outcomes[0].end, c.end) << c.name;
        EXPECT_EQ(d.outcomes[0].reason, c.reason) << c.name;
        // Each write ends inside Submit() and takes no place on the line.
        EXPECT_EQ(d.desk.open(), 0u) << c.name;
    }
    Desk closed;
    closed.desk.SetClosed("the line is down");
    closed.Submit(20, 1, 1);
    ASSERT_EQ(closed.outcomes.size(), 1u);
    EXPECT_EQ(closed.outcomes[0].end, WriteEnd::GivenUp);
    // The text handed to SetClosed() comes back as the reason of the outcome.
    EXPECT_EQ(closed.outcomes[0].reason, "the line is down");
    closed.desk.SetClosed("");
    closed.Submit(20, 1, 2);
    // Only tag 2 is open; tag 1 had its outcome while the line was closed and is not taken up
    // again.
    EXPECT_EQ(closed.desk.open(), 1u) << "an open line takes writes again";
}

}  // namespace
}  // namespace tavkon::tools
