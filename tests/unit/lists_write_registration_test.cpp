// Registration of writes: coalescing behind the head, the bound and force.
#include "lists/registration.h"
#include "support/qt_compat.h"
#include "support/wire_frames.h"

#include <functional>
#include <tuple>

namespace tavkon::test {
namespace {

PlcVariable Write(int32_t id, int32_t station, int32_t index, int32_t count = 1)
{
    PlcVariable v;
    v.id = id;
    v.direction = 1;
    v.kind = 0;
    v.registerIndex = index;
    v.station = station;
    v.registerCount = count;
    v.data = Bytes({id, 0});
    return v;
}

class WriteRegistration : public DriverTest {
protected:
    int Add(const PlcVariable& v, int force = 0) { return tavkon::AddListWriteVar(*driver, &v, force); }
    WriteList& writes() { return driver->writeList; }
};

TEST_F(WriteRegistration, EmptyOrSingleEntryListAppendsEvenOnAMatch)
{
    EXPECT_EQ(Add(Write(1, 1, 10)), 1);
    EXPECT_EQ(Add(Write(2, 1, 10)), 2);
    ASSERT_EQ(writes().size(), 2);
    EXPECT_EQ(writes()[0].id, 1);
    EXPECT_EQ(writes()[1].id, 2);
}

TEST_F(WriteRegistration, NewerWriteReplacesAWaitingOneInPlace)
{
    Add(Write(1, 1, 10));
    PlcVariable older = Write(2, 1, 20);
    older.subId = 21;
    older.name = QStringLiteral("old");
    older.addressText = QStringLiteral("D20");
    older.aux1 = -1;
    Add(older);
    Add(Write(4, 1, 30));

    // Same station, kind, index and count; every other member differs.
    const PlcVariable newer = FilledVariable();
    ASSERT_EQ(std::make_tuple(newer.station, newer.kind, newer.registerIndex, newer.registerCount),
              std::make_tuple(1, 0, 20, 1));
    EXPECT_EQ(Add(newer), 3);
    ASSERT_EQ(writes().size(), 3);
    ExpectSameVariable(writes()[1], newer);
    EXPECT_EQ(writes()[0].id, 1);
    EXPECT_EQ(writes()[2].id, 4);
}

TEST_F(WriteRegistration, AMatchOnTheHeadOnlyIsQueuedBehindIt)
{
    Add(Write(1, 1, 10));
    Add(Write(2, 1, 20));
    EXPECT_EQ(Add(Write(3, 1, 10)), 3);
    ASSERT_EQ(writes().size(), 3);
    EXPECT_EQ(writes()[0].id, 1);
    EXPECT_EQ(writes()[0].data, Bytes({1, 0}));
    EXPECT_EQ(writes()[2].id, 3);
}

TEST_F(WriteRegistration, OnlyTheFirstMatchBehindTheHeadIsOverwritten)
{
    Add(Write(1, 1, 10));
    Add(Write(2, 1, 20), 1);
    Add(Write(3, 1, 20), 1);
    EXPECT_EQ(Add(Write(4, 1, 20)), 3);
    EXPECT_EQ(writes()[1].id, 4);
    EXPECT_EQ(writes()[2].id, 3);
}

TEST_F(WriteRegistration, EveryKeyMemberMustMatch)
{
    const std::pair<const char*, std::function<void(PlcVariable&)>> changes[] = {
        {"station", [](PlcVariable& v) { v.station = 2; }},
        {"kind", [](PlcVariable& v) { v.kind = 1; }},
        {"registerIndex", [](PlcVariable& v) { v.registerIndex = 21; }},
        {"registerCount", [](PlcVariable& v) { v.registerCount = 2; }},
    };
    for (const auto& [member, change] : changes) {
        SCOPED_TRACE(member);
        writes().clear();
        Add(Write(1, 1, 10));
        Add(Write(2, 1, 20));
        PlcVariable other = Write(3, 1, 20);
        change(other);
        ASSERT_EQ(Add(other), 3);
        EXPECT_EQ(writes()[1].id, 2);
        EXPECT_EQ(writes()[2].id, 3);
    }
}

TEST_F(WriteRegistration, CheckingPathStopsAt1024ForceDoesNot)
{
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(Add(Write(i, 1, i), 1), i + 1);

    // Any force other than 1 is the checking path.
    for (int force : {0, 2, -1}) {
        SCOPED_TRACE(force);
        EXPECT_EQ(Add(Write(5000, 1, 5000), force), 1024);
    }
    EXPECT_EQ(writes().size(), 1024);
    EXPECT_EQ(writes().last().id, 1023);

    EXPECT_EQ(Add(Write(5000, 1, 5000), 1), 1025);
    EXPECT_EQ(writes().last().id, 5000);

    // A full list still takes a newer write to registers already waiting.
    EXPECT_EQ(Add(Write(6000, 1, 500)), 1025);
    EXPECT_EQ(writes()[500].id, 6000);
}

TEST_F(WriteRegistration, ForceOneAppendsAMatchingWrite)
{
    Add(Write(1, 1, 10));
    Add(Write(2, 1, 20));
    ASSERT_EQ(Add(Write(3, 1, 20), 1), 3);
    EXPECT_EQ(writes()[1].id, 2);
    EXPECT_EQ(writes()[2].id, 3);
}

TEST_F(WriteRegistration, NullRecordIsRefused)
{
    Add(Write(1, 1, 10));
    for (int force : {0, 1}) {
        SCOPED_TRACE(force);
        EXPECT_EQ(tavkon::AddListWriteVar(*driver, nullptr, force), 0);
        EXPECT_EQ(writes().size(), 1);
    }
}

}  // namespace
}  // namespace tavkon::test
