// The gateway's topic parse and message bodies, with literal texts.
#include "gateway/json_payloads.h"
#include "gateway/payloads.h"
#include "gateway/station_publisher.h"
#include "gateway/topics.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <map>

namespace tavkon::gateway {
namespace {

// These tests fix the texts the gateway exchanges with its subscribers and requesters, in both
// directions. Incoming write requests are checked in three steps: the topic is split into station
// and register text, each level is read as a number, and the body is parsed into a value and an
// optional id. Outgoing bodies are compared with literal strings, so any change in key order,
// spacing or number form fails here. A StationPublisher is driven from a RegisterBook to check
// what it lists and when, once with the JSON format and once with a small text format in its
// place.
const JsonPayloads kJson;

struct SetPayloadCase {
    const char* name;
    const char* payload;
    bool ok;
    int value;
    const char* id;           // the id as JSON, "" for none
    const char* reason = "";  // part of the refusal's reason, "" for any
};

class SetPayloadTest : public ::testing::TestWithParam<SetPayloadCase> {};

TEST_P(SetPayloadTest, Parses)
{
    const SetPayloadCase& c = GetParam();
    const SetPayload p = kJson.ParseSet(c.payload);
    EXPECT_EQ(p.ok, c.ok) << p.error;
    if (!c.ok) {
        EXPECT_FALSE(p.error.empty());
        // Searching for "" finds it at position 0 of any text, so a case without a reason only
        // asks that some error is given.
        EXPECT_NE(p.error.find(c.reason), std::string::npos) << p.error;
        // Value and id are compared only for accepted requests.
        return;
    }
    EXPECT_EQ(p.value, c.value);
    if (*c.id == '\0') {
        // Checked apart from the other ids because assigning an undefined value to a QJsonObject
        // key removes the key, and the comparison below would then see {}.
        EXPECT_TRUE(p.id.isUndefined());
    } else {
        // The id is wrapped in an object so that QJsonDocument can write it. Comparing its JSON
        // text also checks its type: the number 12 and the text "12" differ by their quotes.
        QJsonObject o;
        o["id"] = p.id;
        EXPECT_EQ(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(), std::string("{\"id\":") + c.id + "}");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, SetPayloadTest,
    ::testing::Values(
        SetPayloadCase{"Decimal", "1500", true, 1500, ""}, SetPayloadCase{"Zero", "0", true, 0, ""},
        SetPayloadCase{"Largest", "65535", true, 65535, ""},
        SetPayloadCase{"JsonWithSpacesAround", " {\"value\":42}\n", true, 42, ""},
        SetPayloadCase{"JsonWithTextId", "{\"value\":7,\"id\":\"a1\"}", true, 7, "\"a1\""},
        SetPayloadCase{"JsonWithNumberId", "{\"value\":65535,\"id\":12}", true, 65535, "12"},
        SetPayloadCase{"JsonNoId", "{\"value\":3}", true, 3, ""}, SetPayloadCase{"TooLarge", "65536", false, 0, ""},
        SetPayloadCase{"SpacesAround", " 42 ", false, 0, ""}, SetPayloadCase{"LineEnd", "42\n", false, 0, ""},
        SetPayloadCase{"LeadingZeros", "007", false, 0, ""}, SetPayloadCase{"Plus", "+7", false, 0, ""},
        SetPayloadCase{"Negative", "-1", false, 0, ""}, SetPayloadCase{"Fraction", "1.5", false, 0, ""},
        SetPayloadCase{"Hex", "0x10", false, 0, ""}, SetPayloadCase{"Empty", "", false, 0, ""},
        SetPayloadCase{"Text", "on", false, 0, ""}, SetPayloadCase{"JsonFraction", "{\"value\":1.5}", false, 0, ""},
        SetPayloadCase{"JsonValueAsText", "{\"value\":\"7\"}", false, 0, ""},
        SetPayloadCase{"JsonNoValue", "{\"id\":\"x\"}", false, 0, ""},
        SetPayloadCase{"JsonIdObject", "{\"value\":1,\"id\":{}}", false, 0, ""},
        SetPayloadCase{"JsonBroken", "{\"value\":1", false, 0, ""}, SetPayloadCase{"JsonArray", "[1]", false, 0, ""},
        // A value is taken only as written: Qt reads a number as a
        // double and keeps the last of a key given twice, and either
        // would write a value the requester did not write.
        SetPayloadCase{"JsonWholeWithZeroFraction", "{\"value\":42.0}", true, 42, ""},
        SetPayloadCase{"JsonWholeByExponent", "{\"value\":4.2e1}", true, 42, ""},
        SetPayloadCase{"JsonWholeByNegativeExponent", "{\"value\":4200e-2}", true, 42, ""},
        SetPayloadCase{"JsonLargestByExponent", "{\"value\":6.5535E+4}", true, 65535, ""},
        SetPayloadCase{"JsonZeroWithExponent", "{\"value\":0e99}", true, 0, ""},
        SetPayloadCase{"JsonNegativeZero", "{\"value\":-0}", true, 0, ""},
        SetPayloadCase{"JsonLongZeroFraction", "{\"value\":1000.000000000000000000000000}", true, 1000, ""},
        SetPayloadCase{"JsonKeysThatDifferInCase", "{\"value\":1,\"Value\":2}", true, 1, ""},
        SetPayloadCase{"JsonFractionThatRoundsToOne", "{\"value\":0.99999999999999999999}", false, 0, "", "fraction"},
        SetPayloadCase{"JsonFractionThatRoundsToLargest", "{\"value\":65535.0000000000001}", false, 0, "", "fraction"},
        SetPayloadCase{"JsonFractionByExponent", "{\"value\":1.5e0}", false, 0, "", "fraction"},
        SetPayloadCase{"JsonTinyFraction", "{\"value\":1e-400}", false, 0, ""},
        SetPayloadCase{"JsonPastLargestByExponent", "{\"value\":6.5536e4}", false, 0, "", "0 to 65535"},
        SetPayloadCase{"JsonHugeExponent", "{\"value\":1e400}", false, 0, ""},
        SetPayloadCase{"JsonLongExponent", "{\"value\":1e00000000000000000000000000004}", true, 10000, ""},
        SetPayloadCase{"JsonLeadingZero", "{\"value\":01}", false, 0, ""},
        SetPayloadCase{"JsonPointWithoutFraction", "{\"value\":1.}", false, 0, ""},
        SetPayloadCase{"JsonNegative", "{\"value\":-1}", false, 0, "", "0 to 65535"},
        SetPayloadCase{"JsonValueTwice", "{\"value\":1,\"value\":2}", false, 0, "", "twice"},
        SetPayloadCase{"JsonValueTwiceOnceEscaped", "{\"value\":1,\"val\\u0075e\":2}", false, 0, "", "twice"},
        SetPayloadCase{"JsonIdTwice", "{\"value\":1,\"id\":\"a\",\"id\":\"b\"}", false, 0, "", "twice"},
        SetPayloadCase{"JsonKeyTwiceInANestedObject", "{\"value\":1,\"x\":[{\"k\":1,\"k\":2}]}", false, 0, "",
                       "twice"}),
    [](const ::testing::TestParamInfo<SetPayloadCase>& info) { return std::string(info.param.name); });

TEST(SetPayload, RefusesOverlongRequestsAndIds)
{
    EXPECT_FALSE(kJson.ParseSet(std::string(1025, ' ') + "1").ok);
    // The longest id taken is 128 characters: 129 is refused here and 128 passes on the next line.
    EXPECT_FALSE(kJson.ParseSet("{\"value\":1,\"id\":\"" + std::string(129, 'x') + "\"}").ok);
    EXPECT_TRUE(kJson.ParseSet("{\"value\":1,\"id\":\"" + std::string(128, 'x') + "\"}").ok);
}

TEST(Topics, ParseSetTakesOnlyTheGatewaysOwnWriteTopics)
{
    const Topics topics("plant/line1");
    // Both levels come back as text; ParseSet does not turn them into numbers, which is what
    // ParseLevelNumber is for.
    std::string station, reg;
    ASSERT_TRUE(topics.ParseSet("plant/line1/3/register/20/set", &station, &reg));
    EXPECT_EQ(station, "3");
    EXPECT_EQ(reg, "20");
    // Each topic differs from the good one in one way: no set level, a level too many, another
    // prefix, another word, an empty station or register, and a prefix that only begins with the
    // right text.
    for (const char* other :
         {"plant/line1/3/register/20", "plant/line1/3/register/20/set/x", "plant/line2/3/register/20/set",
          "plant/line1/3/registers/20/set", "plant/line1//register/20/set", "plant/line1/3/register//set",
          "plant/line1x/3/register/20/set"})
        EXPECT_FALSE(topics.ParseSet(other, &station, &reg)) << other;
    EXPECT_EQ(topics.Register(3, 20), "plant/line1/3/register/20");
    EXPECT_EQ(topics.Result(3, 20), "plant/line1/3/register/20/result");
    EXPECT_EQ(topics.State(3), "plant/line1/3/state");
    // In MQTT a + also matches an empty level, so a broker can deliver
    // plant/line1//register/20/set to this filter. ParseSet has to refuse it, as checked above.
    EXPECT_EQ(topics.SetFilter(), "plant/line1/+/register/+/set");
}

TEST(Topics, PrefixMustBeAPlainTopic)
{
    std::string why;
    EXPECT_TRUE(ValidPrefix("plant/line1", &why));
    EXPECT_TRUE(ValidPrefix("tavkon", &why));
    // A slash at either end, or two together, would make an empty level, and + and # are wildcards
    // that may not stand in a topic published to.
    for (const char* bad : {"", "/plant", "plant/", "plant//line", "plant/+", "plant/#", "$SYS/x"})
        EXPECT_FALSE(ValidPrefix(bad, &why)) << bad;
}

TEST(LevelNumber, DecimalWithinRangeOnly)
{
    // Starts at -1 so that the 0 expected next can only come from the parser.
    int v = -1;
    EXPECT_TRUE(ParseLevelNumber("0", 99, &v));
    EXPECT_EQ(v, 0);
    // The limit itself is in range: 99 passes and 100 is refused below.
    EXPECT_TRUE(ParseLevelNumber("99", 99, &v));
    EXPECT_EQ(v, 99);
    // One spelling per number: "01" and "020" would pass a broker's rule on "1" and "20".
    for (const char* bad : {"100", "-1", "+1", " 1", "1 ", "", "1e1", "0x1", "123456", "01", "020", "00"})
        EXPECT_FALSE(ParseLevelNumber(bad, 99, &v)) << bad;
}

TEST(ResultPayload, CarriesWhatIsKnownOfTheRequest)
{
    WriteResult r;
    r.station = 1;
    r.reg = 20;
    r.value = 1500;
    // The id goes back in the JSON type it has here, so a text id keeps its quotes.
    r.id = QString("a1");
    r.result = kGivenUp;
    r.reason = "no reply";
    r.code = 41;
    EXPECT_EQ(
        kJson.Result(r),
        "{\"code\":41,\"id\":\"a1\",\"reason\":\"no reply\",\"register\":20,\"result\":\"given up\",\"station\":1,"
        "\"value\":1500}");
    // Only the result and its reason are set. Station, register, value, id and code must then be
    // left out of the body, not written as null or as a default number.
    WriteResult bad;
    bad.result = kError;
    bad.reason = "the request is empty";
    EXPECT_EQ(kJson.Result(bad), "{\"reason\":\"the request is empty\",\"result\":\"error\"}");
}

// The documents' bytes as subscribers have them: key order, number forms and
// nulls included.
TEST(StateDocument, ListsFreshStaleAndNeverReadRegistersWithTheLastGoodRead)
{
    tools::RegisterBook book;
    const uint16_t values[] = {100, 4};
    // Register 0 is read at 5 s and register 2 at 6 s, in nanoseconds on a clock separate from the
    // wall time.
    book.Read({0, 1}, &values[0], 5'000'000'000);
    book.Read({2, 1}, &values[1], 6'000'000'000);
    // The failed read makes register 2 stale but keeps the time of its good read, so 6 s remains
    // the station's last good read.
    book.Failed({2, 1});
    // The cyclic kinds bring in registers 10 to 29, which the book has never seen. Registers 1 and
    // 3 to 9 are in neither, so the document does not name them.
    StationPublisher station(3, tools::CyclicKinds(), kJson);
    PassSummary pass;
    pass.number = 5;
    pass.counts.exchanges = 3;
    pass.counts.accepted = 2;
    pass.counts.retried = 1;
    // The last good read is turned into wall time through its age: now is 7 s and the read was at
    // 6 s, so it lies 1000 ms before 06:55:03.688, at 06:55:02.688.
    const std::string document = station.StateDocument(book, pass, "ok", 1798613703688, 7'000'000'000);
    EXPECT_EQ(document,
              R"({"lastGoodRead":"2026-12-30T06:55:02.688Z","line":"ok",)"
              R"("neverRead":[10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29],)"
              R"("pass":{"accepted":2,"exchanges":3,"givenUp":0,"number":5,"retried":1},"stale":[2],"station":3,)"
              R"("time":"2026-12-30T06:55:03.688Z","values":{"0":100,"10":null,"11":null,"12":null,"13":null,)"
              R"("14":null,"15":null,"16":null,"17":null,"18":null,"19":null,"2":null,"20":null,"21":null,)"
              R"("22":null,"23":null,"24":null,"25":null,"26":null,"27":null,"28":null,"29":null}})");

    // Each register topic's body: the value while fresh, empty otherwise.
    std::map<int, std::string> bodies;
    for (const StationPublisher::Change& change : station.TakeChanges(book, false))
        bodies[change.reg] = change.payload;
    // The two registers read and the 20 never read. The count is checked before the lookups
    // because operator[] on a map adds a missing key with an empty body, which would look like a
    // register without a value.
    EXPECT_EQ(bodies.size(), 22u);
    EXPECT_EQ(bodies[0], "100");
    EXPECT_EQ(bodies[2], "");
    EXPECT_EQ(bodies[29], "");

    // With no kinds and an empty book there is nothing to list, yet every key of the document
    // stays, with null, [] or {} as its value.
    StationPublisher none(4, {}, kJson);
    EXPECT_EQ(none.StateDocument(tools::RegisterBook(), PassSummary(), "lost", 1798613703688, 7'000'000'000),
              R"({"lastGoodRead":null,"line":"lost","neverRead":[],)"
              R"("pass":{"accepted":0,"exchanges":0,"givenUp":0,"number":0,"retried":0},"stale":[],"station":4,)"
              R"("time":"2026-12-30T06:55:03.688Z","values":{}})");
}

// Another format plugs in where the JSON one is: the station's bodies come
// from whichever format it was given.
class PlainTextFormat : public PayloadFormat {
public:
    std::string RegisterValue(bool fresh, uint16_t value) const override
    {
        return fresh ? "value " + std::to_string(value) : "no value";
    }
    std::string StationDocument(const StationState& state) const override
    {
        std::string text = "station " + std::to_string(state.station) + " " + state.line;
        // Stale and never read registers both show as "?", without the value.
        for (const StationState::Register& r : state.registers)
            text += " " + std::to_string(r.reg) +
                (r.state == tools::RegisterState::Fresh ? "=" + std::to_string(r.value) : "?");
        return text + (state.lastGoodReadMs < 0 ? " never read" : " read at " + std::to_string(state.lastGoodReadMs));
    }
    // Counts, Result and ParseSet are here only because the interface needs them; the test below
    // uses just the two bodies a station publishes.
    std::string Counts(const LineCounts&, int64_t) const override { return {}; }
    std::string Result(const WriteResult&) const override { return {}; }
    SetPayload ParseSet(const std::string&) const override { return {}; }
};

TEST(PayloadFormat, AStationsBodiesComeFromTheFormatItWasGiven)
{
    const PlainTextFormat plain;
    tools::RegisterBook book;
    const uint16_t value = 4500;
    // Register 45 belongs to no kind given to the station, so it is listed only because the book
    // holds it. A write counts as a good read as well: at 3 s with now at 4 s it is 1000 ms old,
    // and 10'000 becomes 9000.
    book.Written(45, value, 3'000'000'000);
    StationPublisher station(2, {}, plain);
    const std::vector<StationPublisher::Change> changes = station.TakeChanges(book, false);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].payload, "value 4500");
    EXPECT_EQ(station.StateDocument(book, PassSummary(), "ok", 10'000, 4'000'000'000),
              "station 2 ok 45=4500 read at 9000");
    book.AllStale();
    // Going stale is a change in itself, so the register is reported again although no new value
    // was read. at() throws if nothing is reported, which fails the test.
    EXPECT_EQ(station.TakeChanges(book, false).at(0).payload, "no value");
}

TEST(CountsPayload, NamesEveryCountAndTheLinesState)
{
    LineCounts c;
    c.exchanges = 67;
    c.accepted = 66;
    c.retried = 1;
    c.givenUp = 2;
    c.late = 3;
    c.lineLost = 1;
    c.lineReopened = 4;
    c.writesAcknowledged = 5;
    c.writesGivenUp = 6;
    c.writesRefused = 7;
    c.writesSuperseded = 8;
    // Written as "dropped" inside the nested writes object, next to the four write outcomes.
    c.requestsDropped = 9;
    c.badCheck = 10;
    c.busy = 11;
    c.cycles = 22;
    c.guardMs = 12;
    c.state = "busy";
    EXPECT_EQ(kJson.Counts(c, 1798613720699),
              R"({"accepted":66,"badCheck":10,"busy":11,"cycles":22,"exchanges":67,"givenUp":2,"guardMs":12,"late":3,)"
              R"("line":"busy","lineLost":1,"lineReopened":4,"retried":1,"time":"2026-12-30T06:55:20.699Z",)"
              R"("writes":{"acknowledged":5,"dropped":9,"givenUp":6,"refused":7,"superseded":8}})");
}

TEST(ResultPayload, NamesTheRequestThatSupersededIt)
{
    WriteResult r;
    r.station = 1;
    r.reg = 20;
    r.value = 7;
    // A whole double is written without a fraction, as 12.
    r.id = 12.0;
    // With a request number set, the body gains a request key, which the results in the earlier
    // test do not have.
    r.request = 17;
    r.result = kSuperseded;
    r.reason = "a newer request";
    // The newer request's number and id go together into a nested supersededBy object, apart from
    // the id and request of the one this result answers.
    r.supersededBy = 18;
    r.supersededById = QString("w2");
    EXPECT_EQ(kJson.Result(r),
              R"({"id":12,"reason":"a newer request","register":20,"request":17,)"
              R"("result":"superseded","station":1,"supersededBy":{"id":"w2","request":18},"value":7})");
}

}  // namespace
}  // namespace tavkon::gateway
