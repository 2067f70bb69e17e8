// Cyclic read registration and the rebuild of the cyclic list.
#include "lists/rebuild.h"
#include "lists/registration.h"
#include "support/qt_compat.h"
#include "support/test_host.h"

#include <string>
#include <tuple>

namespace tavkon::test {
namespace {

class CyclicList : public DriverTest {
protected:
    int AddRead(int32_t id)
    {
        PlcVariable v;
        v.id = id;
        v.name = QStringLiteral("extra");
        v.kind = 0;
        v.registerIndex = id;
        v.registerCount = 1;
        return tavkon::AddListReadVar(*driver, &v);
    }
    int Rebuild(const QList<HostReadItem>* items) { return tavkon::ReCreatReadVarList(*driver, items); }
    QList<PlcVariable>& cyclic() { return driver->cyclicReadList; }

    // The three block reads a rebuild puts, "t", "v" and "x", every member as given.
    void ExpectBlockReads(const char* address, int32_t variant, int32_t linkTag, int32_t station)
    {
        ASSERT_EQ(cyclic().size(), 3);
        const std::pair<const char*, int32_t> expected[] = {{"t", 5}, {"v", 6}, {"x", 1}};
        for (int i = 0; i < 3; ++i) {
            const PlcVariable& entry = cyclic()[i];
            SCOPED_TRACE(expected[i].first);
            EXPECT_EQ(entry.name.toStdString(), expected[i].first);
            EXPECT_EQ(entry.kind, expected[i].second);
            EXPECT_EQ(entry.addressText.toStdString(), address);
            EXPECT_EQ(std::make_tuple(entry.id, entry.subId, entry.direction, entry.variant, entry.linkTag,
                                      entry.resultCode, entry.registerIndex, entry.station, entry.registerCount,
                                      entry.aux1, entry.aux2),
                      std::make_tuple(0, -1, 0, variant, linkTag, 0, 0, station, 1, 0, 0));
            EXPECT_TRUE(entry.data.isNull());
        }
    }

    static QList<HostReadItem> Items(std::initializer_list<const char*> texts)
    {
        QList<HostReadItem> items;
        for (const char* text : texts) {
            HostReadItem item;
            item.hostWord0 = 11;
            item.hostWord1 = 22;
            item.addressText = QString::fromLatin1(text);
            items.append(item);
        }
        return items;
    }
};

TEST_F(CyclicList, ReadsAreAppendedWithoutCheckOrBound)
{
    EXPECT_EQ(AddRead(1), 1);
    EXPECT_EQ(AddRead(1), 2);
    for (int i = 2; i < 1100; ++i)
        ASSERT_EQ(AddRead(i), i + 1);
    EXPECT_EQ(cyclic().size(), 1100);
    EXPECT_EQ(cyclic()[1].id, 1);
    EXPECT_EQ(cyclic()[1099].registerIndex, 1099);

    EXPECT_EQ(tavkon::AddListReadVar(*driver, nullptr), 0);
    EXPECT_EQ(cyclic().size(), 1100);
}

TEST_F(CyclicList, EmptyOrNullHostListChangesNothing)
{
    AddRead(1);
    AddRead(2);
    driver->cycleReplyCount = 7;
    info.cycleComplete = 1;
    const QList<HostReadItem> empty;
    EXPECT_EQ(Rebuild(&empty), 0);
    EXPECT_EQ(Rebuild(nullptr), 0);
    ASSERT_EQ(cyclic().size(), 2);
    EXPECT_EQ(cyclic()[0].id, 1);
    EXPECT_EQ(cyclic()[1].id, 2);
    EXPECT_EQ(driver->cycleReplyCount, 7);
    EXPECT_EQ(info.cycleComplete, 1);
}

TEST_F(CyclicList, RebuildPutsTheThreeBlockReads)
{
    AddRead(1);
    driver->cycleReplyCount = 5;
    info.cycleComplete = 1;
    info.variant = 3;
    info.linkTag = 9;
    info.defaultStation = 4;
    info.multiStation = 1;  // the block reads still go to the default station
    const QList<HostReadItem> items = Items({"D100", "D200"});

    EXPECT_EQ(Rebuild(&items), 3);
    ExpectBlockReads("D100", 3, 9, 4);
    EXPECT_EQ(driver->cycleReplyCount, 0);
    EXPECT_EQ(info.cycleComplete, 0);
}

// A host polling several stations rebuilds at every switch, over a list of
// three that has rotated and whose entries have served: what comes out is
// what a rebuild into an empty list gives.
TEST_F(CyclicList, RebuildOverAListOfThreeGivesWhatAFreshOneWould)
{
    const QList<HostReadItem> items = Items({"D7"});
    for (bool fromRebuild : {true, false}) {
        SCOPED_TRACE(fromRebuild ? "over a rebuilt list" : "over three added reads");
        cyclic().clear();
        info.defaultStation = 1;
        if (fromRebuild) {
            ASSERT_EQ(Rebuild(&items), 3);
        } else {
            for (int32_t id : {4, 5, 6})
                AddRead(id);
        }
        cyclic().move(0, 2);  // a request served: the head went to the back
        PlcVariable& served = cyclic()[1];
        served.resultCode = 3;
        served.aux1 = 5;
        served.name = QStringLiteral("other");
        served.data = QByteArray("zz");
        info.defaultStation = 7;
        info.variant = 2;
        info.linkTag = 6;
        ASSERT_EQ(Rebuild(&items), 3);
        ExpectBlockReads("D7", 2, 6, 7);
    }
}

TEST_F(CyclicList, RebuildTwiceStillGivesThree)
{
    const QList<HostReadItem> first = Items({"A1"});
    const QList<HostReadItem> second = Items({"B2", "C3"});
    EXPECT_EQ(Rebuild(&first), 3);
    AddRead(8);  // joins the rotation until the next rebuild
    EXPECT_EQ(cyclic().size(), 4);
    EXPECT_EQ(Rebuild(&second), 3);
    ASSERT_EQ(cyclic().size(), 3);
    for (const PlcVariable& entry : cyclic())
        EXPECT_EQ(entry.addressText.toStdString(), "B2");
    EXPECT_EQ(cyclic()[0].name.toStdString(), "t");
    EXPECT_EQ(cyclic()[2].name.toStdString(), "x");
}

#if QT_VERSION < 0x060000
// Against Qt 4 and Qt 5 a host may keep a larger item whose first members are
// those of HostReadItem (Qt 6's QList holds items in place: not promised there).
struct LargerHostItem {
    int32_t hostWord0 = 0;
    int32_t hostWord1 = 0;
    QString addressText;
    double extra[4] = {1, 2, 3, 4};
    QString more = QStringLiteral("not read");
};

TEST_F(CyclicList, RebuildReadsALargerHostItemByItsPrefix)
{
    QList<LargerHostItem> items;
    LargerHostItem item;
    item.addressText = QStringLiteral("R7");
    items.append(item);
    ASSERT_EQ(Rebuild(reinterpret_cast<const QList<HostReadItem>*>(&items)), 3);
    EXPECT_EQ(cyclic()[1].addressText.toStdString(), "R7");
}
#endif

}  // namespace
}  // namespace tavkon::test
