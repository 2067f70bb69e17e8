// tavkon-opcua's pieces between the stack and the engine: how a book entry
// is shown (status and source time), what a client's write becomes, and
// which status each write outcome is answered with.
#include "engine/host.h"
#include "opcua/node_names.h"
#include "opcua/value_status.h"
#include "opcua/write_request.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tavkon::opcua {
namespace {

// Nanoseconds in a second; the tables below are in seconds and are multiplied by this.
constexpr int64_t kS = 1000000000;

// The value is a fixed 42, so that a view which loses or replaces it is noticed.
tools::RegisterEntry Entry(tools::RegisterState state, int64_t readNs, bool written = false)
{
    tools::RegisterEntry e;
    e.value = 42;
    e.state = state;
    e.readNs = readNs;
    e.written = written;
    return e;
}

// One row of the status table. A maxAgeS of 0 means that values do not age, and a serveStaleS of 0
// that --serve-stale was not given.
struct ViewCase {
    const char* what;
    tools::RegisterState state;
    bool written;
    int64_t ageS;
    int64_t maxAgeS;
    int64_t serveStaleS;
    bool online;
    Quality quality;
};

// Runs every book state through ViewOf against the age rule, the serve-stale limit and the station
// being online, and checks that the source time is carried over untouched.
TEST(OpcuaValueStatus, EachBookStateHasItsStatus)
{
    using S = tools::RegisterState;
    // With --serve-stale the age alone decides for a stale value: 5 s of 10 is uncertain though
    // the station is offline, 11 s of 10 is bad though it is online. Without it, being online or
    // offline decides. A fresh entry older than its maximum age, 4 s against 3, is treated like a
    // stale one.
    const ViewCase cases[] = {
        {"fresh", S::Fresh, false, 1, 3, 0, true, Quality::Good},
        {"fresh, past the age rule", S::Fresh, false, 4, 3, 0, true, Quality::UncertainLastUsableValue},
        {"fresh, past the age rule, offline", S::Fresh, false, 4, 3, 0, false, Quality::BadNoCommunication},
        {"fresh on a line whose values do not age", S::Fresh, false, 1000, 0, 0, true, Quality::Good},
        {"written, not yet read back", S::Fresh, true, 1, 3, 0, true, Quality::Good},
        {"stale, station answering", S::Stale, false, 1, 3, 0, true, Quality::UncertainLastUsableValue},
        {"stale, station offline, no --serve-stale", S::Stale, false, 1, 3, 0, false, Quality::BadNoCommunication},
        {"stale within --serve-stale, offline", S::Stale, false, 5, 3, 10, false, Quality::UncertainLastUsableValue},
        {"stale past --serve-stale, online", S::Stale, false, 11, 3, 10, true, Quality::BadNoCommunication},
        {"never read", S::NeverRead, false, 0, 3, 10, true, Quality::BadWaitingForInitialData},
    };
    // Late enough that no row gets a negative read time. The row aged 1000 s lands exactly on 0,
    // the same read time as the row never read, so only the state can tell those two apart.
    const int64_t now = 1000 * kS;
    for (const ViewCase& c : cases) {
        const tools::RegisterEntry e = Entry(c.state, c.state == S::NeverRead ? 0 : now - c.ageS * kS, c.written);
        const RegisterView v = ViewOf(e, now, ServeRules{c.maxAgeS * kS, c.serveStaleS * kS}, c.online);
        EXPECT_EQ(v.quality, c.quality) << c.what;
        // An entry never read has no time to show, and its value is left unchecked.
        if (c.state == S::NeverRead) {
            EXPECT_EQ(v.sourceNs, 0) << c.what;
        } else {
            // The source time is the read's (or the write's), never the time it is shown.
            EXPECT_EQ(v.sourceNs, e.readNs) << c.what;
            EXPECT_EQ(v.value, 42) << c.what;
        }
    }
}

// NextChangeNs tells when the view of an entry will next change if nothing new is read. The test
// walks from one change to the next and asks ViewOf on the way, so the two functions cannot drift
// apart.
TEST(OpcuaValueStatus, TheNextChangeIsWhenTheValueAgesThenWhenItPassesServeStale)
{
    const int64_t read = 100 * kS;
    const ServeRules rules{3 * kS, 10 * kS};
    const tools::RegisterEntry e = Entry(tools::RegisterState::Fresh, read);
    const int64_t aged = NextChangeNs(e, read + kS, rules, true);
    // Read at 100 s with a maximum age of 3 s, the value is still good at exactly 103 s. The limit
    // is inclusive, hence the extra nanosecond.
    EXPECT_EQ(aged, read + 3 * kS + 1);
    EXPECT_EQ(ViewOf(e, aged - 1, rules, true).quality, Quality::Good);
    EXPECT_EQ(ViewOf(e, aged, rules, true).quality, Quality::UncertainLastUsableValue);
    // Asked from the first change on, it gives the second: 110 s and one nanosecond, when the age
    // passes the 10 s of serve-stale.
    const int64_t dropped = NextChangeNs(e, aged, rules, true);
    EXPECT_EQ(dropped, read + 10 * kS + 1);
    EXPECT_EQ(ViewOf(e, dropped, rules, true).quality, Quality::BadNoCommunication);
    // Zero means that time alone will bring no further change.
    EXPECT_EQ(NextChangeNs(e, dropped, rules, true), 0);
}

// One write as a client sends it, and what must come of it. A station of -1 marks a node id that
// names no register, for which the order is not compared; value counts only in rows that end in
// Good.
struct WriteCase {
    const char* what;
    uint16_t ns;
    bool isString;
    const char* id;
    ValueKind kind;
    bool negative;
    uint64_t magnitude;
    WriteStatus status;
    int station;
    int reg;
    int value;
};

// The rows also fix which refusal wins when several apply: first the node id and its station, then
// whether the register is writable, then the type, then the range.
TEST(OpcuaWriteRequest, ANodeIdAndAValueBecomeOneRegistersWriteOrItsRefusal)
{
    // The gate admits stations 1 and 3, so 2 is well formed but unknown. Its binary flag is left
    // at the default, under which register 0 is read-only.
    tools::WriteGate gate;
    gate.stations = {1, 3};
    constexpr uint16_t ours = 2;
    using K = ValueKind;
    using W = WriteStatus;
    // Some rows sit right at a limit: 65535 is accepted and 65536 is out of range; register 100
    // and station 256 are each one past the last. A Boolean written to register 0 gets
    // BadNotWritable and not BadTypeMismatch, because the register is looked at before the value.
    const WriteCase cases[] = {
        {"UInt16 to a writable register", 2, true, "1/register/20", K::UInt16, false, 1234, W::Good, 1, 20, 1234},
        {"another station", 2, true, "3/register/16", K::UInt16, false, 0, W::Good, 3, 16, 0},
        {"Int32 that fits", 2, true, "1/register/20", K::Int32, false, 65535, W::Good, 1, 20, 65535},
        {"Int64 that fits", 2, true, "1/register/21", K::Int64, false, 7, W::Good, 1, 21, 7},
        {"Int32 too big", 2, true, "1/register/20", K::Int32, false, 65536, W::BadOutOfRange, 1, 20, 0},
        {"Int16 below 0", 2, true, "1/register/20", K::Int16, true, 1, W::BadOutOfRange, 1, 20, 0},
        {"UInt64 far too big", 2, true, "1/register/20", K::UInt64, false, UINT64_MAX, W::BadOutOfRange, 1, 20, 0},
        {"Boolean", 2, true, "1/register/20", K::Boolean, false, 1, W::BadTypeMismatch, 1, 20, 0},
        {"a Double", 2, true, "1/register/20", K::Other, false, 0, W::BadTypeMismatch, 1, 20, 0},
        {"an array", 2, true, "1/register/20", K::Array, false, 0, W::BadTypeMismatch, 1, 20, 0},
        {"no value", 2, true, "1/register/20", K::Empty, false, 0, W::BadTypeMismatch, 1, 20, 0},
        {"a register the ASCII variant reads only", 2, true, "1/register/0", K::UInt16, false, 1, W::BadNotWritable, 1,
         0, 0},
        {"read-only whatever the value", 2, true, "1/register/0", K::Boolean, false, 1, W::BadNotWritable, 1, 0, 0},
        {"a station not polled", 2, true, "2/register/20", K::UInt16, false, 1, W::BadNodeIdUnknown, 2, 20, 0},
        {"another namespace", 0, true, "1/register/20", K::UInt16, false, 1, W::BadNodeIdUnknown, -1, -1, 0},
        {"a numeric NodeId", 2, false, "", K::UInt16, false, 1, W::BadNodeIdUnknown, -1, -1, 0},
        {"register 100", 2, true, "1/register/100", K::UInt16, false, 1, W::BadNodeIdUnknown, -1, -1, 0},
        {"station 256", 2, true, "256/register/1", K::UInt16, false, 1, W::BadNodeIdUnknown, -1, -1, 0},
        {"a leading zero", 2, true, "1/register/020", K::UInt16, false, 1, W::BadNodeIdUnknown, -1, -1, 0},
        {"no register number", 2, true, "1/register/", K::UInt16, false, 1, W::BadNodeIdUnknown, -1, -1, 0},
        {"a station variable", 2, true, "1/online", K::UInt16, false, 1, W::BadNodeIdUnknown, -1, -1, 0},
        {"a sign", 2, true, "+1/register/20", K::UInt16, false, 1, W::BadNodeIdUnknown, -1, -1, 0},
        {"trailing bytes", 2, true, "1/register/20/x", K::UInt16, false, 1, W::BadNodeIdUnknown, -1, -1, 0},
    };
    for (const WriteCase& c : cases) {
        ClientValue v;
        v.kind = c.kind;
        v.negative = c.negative;
        v.magnitude = c.magnitude;
        // The id is passed with its length, so the parser has to account for every byte:
        // "1/register/20/x" must not pass as register 20.
        const WriteRequest r = ToWriteRequest(c.ns, ours, c.isString, c.id, std::strlen(c.id), v, gate);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << WriteStatusName(r.status);
        // Once the id has been parsed the order names its station and register even when the write
        // is refused, as with station 2, which is not polled.
        if (c.station >= 0) {
            EXPECT_EQ(r.order.station, c.station) << c.what;
            EXPECT_EQ(r.order.reg, c.reg) << c.what;
        }
        // A refusal always carries a reason in words; the value of its order is not looked at.
        if (c.status == W::Good)
            EXPECT_EQ(r.order.value, c.value) << c.what;
        else
            EXPECT_FALSE(r.reason.empty()) << c.what;
    }
}

// Register 0, refused in the table above, is accepted once the gate is set to binary, as are both
// ends of the range 0 to 99.
TEST(OpcuaWriteRequest, TheBinaryVariantWritesEveryRegister)
{
    tools::WriteGate gate;
    gate.stations = {1};
    gate.binary = true;
    ClientValue v;
    v.kind = ValueKind::UInt16;
    v.magnitude = 9;
    for (int reg : {0, 1, 50, 99}) {
        const std::string id = RegisterNode(1, reg);
        EXPECT_EQ(ToWriteRequest(2, 2, true, id.data(), id.size(), v, gate).status, WriteStatus::Good) << reg;
    }
}

// How the write ended does not settle the status by itself: GivenUp becomes BadNoCommunication or
// BadTimeout, and Refused becomes BadResourceUnavailable or BadNotWritable, depending on the
// reason. Whoever rewords a reason in the engine must keep this mapping in step.
TEST(OpcuaWriteRequest, EachOutcomeIsAnsweredWithItsStatus)
{
    struct Case {
        tools::WriteEnd end;
        std::string reason;
        WriteStatus status;
    };
    const Case cases[] = {
        {tools::WriteEnd::Acknowledged, "", WriteStatus::Good},
        {tools::WriteEnd::GivenUp, tools::kLineDownReason, WriteStatus::BadNoCommunication},
        {tools::WriteEnd::GivenUp, tools::kLineLostReason, WriteStatus::BadNoCommunication},
        {tools::WriteEnd::GivenUp, "station 1 does not answer", WriteStatus::BadNoCommunication},
        {tools::WriteEnd::GivenUp, tools::kStationSilentReason, WriteStatus::BadNoCommunication},
        {tools::WriteEnd::GivenUp, "no reply (result code 7)", WriteStatus::BadTimeout},
        {tools::WriteEnd::GivenUp, tools::kMultiWriteNotRead, WriteStatus::BadTimeout},
        {tools::WriteEnd::Refused, "too many writes open on the line (256)", WriteStatus::BadResourceUnavailable},
        {tools::WriteEnd::Refused, "register 0 is read-only", WriteStatus::BadNotWritable},
    };
    for (const Case& c : cases) {
        tools::WriteOutcome o;
        o.end = c.end;
        o.reason = c.reason;
        EXPECT_EQ(StatusOfOutcome(o), c.status) << c.reason;
    }
}

// The numbers sit where the count of digits changes, 9 to 10 and 99 to 100, and at the ends of
// both ranges.
TEST(OpcuaNodeNames, ARegistersNodeIdParsesBackToItsStationAndRegister)
{
    for (int station : {0, 1, 9, 10, 99, 100, 255})
        for (int reg : {0, 9, 10, 99}) {
            const std::string id = RegisterNode(station, reg);
            // Set to -1, which is no valid number, so that a parser returning true without filling
            // them in is caught.
            int s = -1;
            int r = -1;
            ASSERT_TRUE(ParseRegisterNode(id.data(), id.size(), &s, &r)) << id;
            EXPECT_EQ(s, station);
            EXPECT_EQ(r, reg);
        }
    // The round trip would still pass if writer and parser changed their format together; these
    // literals pin the text that clients use.
    EXPECT_EQ(RegisterNode(3, 7), "3/register/7");
    EXPECT_EQ(RegisterBrowseName(7), "register/7");
    EXPECT_EQ(StationValueNode(3, StationValue::LastGoodRead), "3/last-good-read");
}

}  // namespace
}  // namespace tavkon::opcua
