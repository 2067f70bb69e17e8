// The state and counts documents, byte for byte against the same documents
// built with Qt's JSON classes, which subscribers have had from the start:
// key order, number forms, nulls and times.
#include "gateway/json_payloads.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tavkon::gateway {
namespace {

// Each test fills a plain struct or picks a time, gives it both to the gateway's own writer and to
// a twin here that goes through Qt, and compares the two strings. The twins read the same fields
// as the writer, so a field added to a document has to be added to its twin too. QtTime serves
// both twins, and the time tests check the gateway's formatting against it directly. Register
// contents come from a seeded generator, so a failing seed gives the same document again.
const JsonPayloads kJson;

std::string QtTime(int64_t wallMs)
{
    // Qt::UTC makes the text end in Z, and ISODateWithMs writes the milliseconds even when they
    // are zero.
    return QDateTime::fromMSecsSinceEpoch(wallMs, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
}

std::string QtCompact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// The order of the assignments does not matter: QJsonObject writes its keys sorted as text.
// Register keys are text too, so "10" comes before "2" in values, while the two arrays keep the
// order of s.registers.
std::string QtStationDocument(const StationState& s)
{
    QJsonObject values;
    QJsonArray stale;
    QJsonArray neverRead;
    for (const StationState::Register& r : s.registers) {
        const QString key = QString::number(r.reg);
        if (r.state == tools::RegisterState::Fresh) {
            values[key] = r.value;
            continue;
        }
        // A register that is not fresh still has its key in values, as null, and its number goes
        // into exactly one of the two lists.
        values[key] = QJsonValue::Null;
        (r.state == tools::RegisterState::Stale ? stale : neverRead).append(r.reg);
    }
    QJsonObject pass;
    pass["number"] = double(s.pass.number);
    pass["exchanges"] = double(s.pass.counts.exchanges);
    pass["accepted"] = double(s.pass.counts.accepted);
    pass["retried"] = double(s.pass.counts.retried);
    pass["givenUp"] = double(s.pass.counts.givenUp);
    QJsonObject document;
    document["station"] = s.station;
    document["line"] = QString::fromStdString(s.line);
    document["time"] = QString::fromStdString(QtTime(s.wallMs));
    document["values"] = values;
    document["stale"] = stale;
    document["neverRead"] = neverRead;
    // A negative time means no good read and gives null; 0 would be written as the epoch. Both
    // branches are wrapped in QJsonValue so that the conditional has one type.
    document["lastGoodRead"] = s.lastGoodReadMs < 0 ? QJsonValue(QJsonValue::Null)
                                                    : QJsonValue(QString::fromStdString(QtTime(s.lastGoodReadMs)));
    document["pass"] = pass;
    return QtCompact(document);
}

std::string QtCounts(const LineCounts& c, int64_t wallMs)
{
    QJsonObject writes;
    // A double holds whole numbers exactly up to 2^53, 9007199254740992, which is the largest
    // count tested below.
    writes["acknowledged"] = double(c.writesAcknowledged);
    writes["givenUp"] = double(c.writesGivenUp);
    writes["refused"] = double(c.writesRefused);
    writes["superseded"] = double(c.writesSuperseded);
    writes["dropped"] = double(c.requestsDropped);
    QJsonObject object;
    object["line"] = QString::fromStdString(c.state);
    object["time"] = QString::fromStdString(QtTime(wallMs));
    object["cycles"] = double(c.cycles);
    object["exchanges"] = double(c.exchanges);
    object["accepted"] = double(c.accepted);
    object["retried"] = double(c.retried);
    object["givenUp"] = double(c.givenUp);
    object["guardMs"] = double(c.guardMs);
    object["late"] = double(c.late);
    object["lineLost"] = double(c.lineLost);
    object["lineReopened"] = double(c.lineReopened);
    object["badCheck"] = double(c.badCheck);
    object["busy"] = double(c.busy);
    object["writes"] = writes;
    return QtCompact(object);
}

// Every register of the image, its state and value drawn from `seed`.
StationState AllRegisters(int station, uint32_t seed)
{
    StationState s;
    s.station = station;
    for (int reg = 0; reg < tools::kImageRegisters; ++reg) {
        // Unsigned arithmetic wraps, so the sequence is the same on each run. Seed 1 becomes
        // 1103527590 for register 0: shifted by 16 that is 16838, which modulo 3 gives state 2,
        // and shifted by 8 and cut to 16 bits it gives the value 50814.
        seed = seed * 1103515245u + 12345u;
        const auto state = static_cast<tools::RegisterState>((seed >> 16) % 3);
        s.registers.push_back({reg, state, static_cast<uint16_t>(seed >> 8)});
    }
    return s;
}

struct TimeCase {
    // Becomes the end of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    int64_t wallMs;
};

class IsoTimeTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(IsoTimeTest, WritesWhatQtWrites)
{
    char text[kIsoTimeBytes];
    const size_t n = FormatIsoTime(GetParam().wallMs, text);
    // Stops the test before the buffer is read if the length is wrong. The string below is built
    // from n, so no terminating zero is needed.
    ASSERT_EQ(n, kIsoTimeBytes);
    EXPECT_EQ(std::string(text, n), QtTime(GetParam().wallMs));
    EXPECT_EQ(IsoTime(GetParam().wallMs), QtTime(GetParam().wallMs));
}

// The times sit on edges of the calendar arithmetic. -1 is 1969-12-31T23:59:59.999Z, so division
// has to round down and not towards zero. 4'107'542'400'000 is 1 March 2100, the day after 28
// February, as 2100 is no leap year.
INSTANTIATE_TEST_SUITE_P(
    Times, IsoTimeTest,
    ::testing::Values(TimeCase{"Epoch", 0}, TimeCase{"LastMsBeforeTheEpoch", -1},
                      TimeCase{"LeapDay2000", 951'825'600'123}, TimeCase{"EndOf2000", 978'307'199'999},
                      TimeCase{"NotALeapDay2100", 4'107'542'400'000}, TimeCase{"LeapDay2096", 4'080'672'000'001},
                      TimeCase{"Recent", 1'798'613'703'688}, TimeCase{"Year1", -62'135'596'800'000},
                      TimeCase{"LastOf9999", 253'402'300'799'999}, TimeCase{"Before1900", -2'208'988'800'001}),
    [](const ::testing::TestParamInfo<TimeCase>& info) { return std::string(info.param.name); });

TEST(IsoTime, LeavesTheYearsBefore1AndAfter9999ToQt)
{
    // One millisecond before year 1 and one after the end of 9999, the nearest neighbours of the
    // Year1 and LastOf9999 cases above.
    for (const int64_t wallMs : {int64_t(-62'135'596'800'001), int64_t(253'402'300'800'000)}) {
        char text[kIsoTimeBytes];
        // A length of 0 tells the caller that the time is out of range; IsoTime must still return
        // Qt's text for it.
        EXPECT_EQ(FormatIsoTime(wallMs, text), 0u) << wallMs;
        EXPECT_EQ(IsoTime(wallMs), QtTime(wallMs)) << wallMs;
    }
}

TEST(StateDocumentBytes, MatchQtsForEveryMixOfStates)
{
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        StationState s = AllRegisters(static_cast<int>(seed * 6 % 256), seed);
        s.line = seed % 2 ? "ok" : "failing";
        s.wallMs = 1'798'613'703'688 + seed * 997;
        // Every fourth seed has no good read, which covers the null.
        s.lastGoodReadMs = seed % 4 == 0 ? -1 : s.wallMs - 1500;
        s.pass.number = seed * 1'000'003;
        s.pass.counts = {int(seed), int(seed) - 1, 2, 1};
        // Some documents list a part of the image only, in register order.
        if (seed % 3 == 0)
            s.registers.erase(s.registers.begin() + 30, s.registers.end());
        // An empty image must still give {} for values and [] for both lists.
        if (seed % 5 == 0)
            s.registers.clear();
        SCOPED_TRACE(seed);
        EXPECT_EQ(kJson.StationDocument(s), QtStationDocument(s));
    }
}

TEST(CountsBytes, MatchQtsUpToTheLargestCountADoubleHoldsExactly)
{
    // Values on both sides of a change in digits or in width, such as 2^27, 2^31 and 2^32, up to
    // 2^53. The larger ones need a long of 64 bits.
    const long counts[] = {0,
                           1,
                           9,
                           10,
                           99999,
                           134217727,
                           134217728,
                           2147483647,
                           2147483648L,
                           4294967296L,
                           999999999999999L,
                           1000000000000000L,
                           9007199254740992L};
    for (const long n : counts) {
        LineCounts c;
        c.exchanges = n;
        // Dividing by different primes gives the fields different values once n is large, so a
        // count under the wrong key shows: 99999 gives 49999 accepted and 33333 retried.
        c.accepted = n / 2;
        c.retried = n / 3;
        c.givenUp = n / 5;
        c.late = n / 7;
        c.lineLost = n / 11;
        c.lineReopened = n / 13;
        c.writesAcknowledged = n / 17;
        c.writesGivenUp = n / 19;
        c.writesRefused = n / 23;
        c.writesSuperseded = n / 29;
        c.requestsDropped = n / 31;
        c.badCheck = n / 37;
        c.busy = n / 41;
        c.cycles = n;
        c.guardMs = n % 1000;
        c.state = n % 2 ? "busy" : "lost";
        SCOPED_TRACE(n);
        EXPECT_EQ(kJson.Counts(c, 1'798'613'720'699 + n % 1000), QtCounts(c, 1'798'613'720'699 + n % 1000));
    }
}

}  // namespace
}  // namespace tavkon::gateway
