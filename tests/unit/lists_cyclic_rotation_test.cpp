// The cyclic list's rotation against a model that turns a plain list: the
// read served, the result booked and the order the list shows, step by step
// through appends, answered and given-up reads, rebuilds and looks at the
// list as a QList in between.
#include "lists/rebuild.h"
#include "support/exchange_test.h"

#include <deque>
#include <random>
#include <utility>

namespace tavkon::test {
namespace {

// An entry as the model knows it: its id and kind.
using Entry = std::pair<int32_t, int32_t>;

class CyclicRotation : public ExchangeTest {
protected:
    void Append(int32_t id, int32_t kind)
    {
        QueueCyclic(ReadVariable(kind, id));
        model.emplace_back(id, kind);
    }

    void Rebuild()
    {
        QList<HostReadItem> items;
        items.append(HostReadItem());
        ASSERT_EQ(tavkon::ReCreatReadVarList(*driver, &items), 3);
        model = {{0, 5}, {0, 6}, {0, 1}};
    }

    // One read served and finished, answered or given up: the head's, which
    // then goes to the back.
    void Turn(bool answered)
    {
        const PendingFrame* frame = Serve();
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(Entry(frame->variable.id, frame->variable.kind), model.front()) << "served";
        const int code = answered ? Answer(controller.Reply(frame->frame)) : Answer(QByteArray());
        EXPECT_EQ(code == 1, answered) << "code " << code;
        EXPECT_EQ(Entry(driver->result.id, driver->result.kind), model.front()) << "booked";
        model.push_back(model.front());
        model.pop_front();
    }

    void ExpectOrder() const
    {
        const CyclicReadList& list = driver->cyclicReadList;
        ASSERT_EQ(list.size(), static_cast<int>(model.size()));
        for (int i = 0; i < list.size(); ++i)
            ASSERT_EQ(Entry(list.at(i).id, list.at(i).kind), model[static_cast<size_t>(i)]) << "position " << i;
        ASSERT_EQ(Entry(list.first().id, list.first().kind), model.front());
        ASSERT_EQ(Entry(list.last().id, list.last().kind), model.back());
    }

    void ExpectOrderAsAQList()
    {
        const QList<PlcVariable>& seen = driver->cyclicReadList;
        ASSERT_EQ(seen.size(), static_cast<int>(model.size()));
        for (int i = 0; i < seen.size(); ++i)
            ASSERT_EQ(Entry(seen.at(i).id, seen.at(i).kind), model[static_cast<size_t>(i)]) << "position " << i;
    }

    std::deque<Entry> model;  // in the order of the rotation, the head first
};

TEST_F(CyclicRotation, AnEntryAddedWhileTurnedJoinsBehindTheLast)
{
    for (int32_t id = 1; id <= 5; ++id)
        Append(id, 5);
    Turn(true);
    Turn(true);
    Append(6, 6);
    ExpectOrder();  // 3 4 5 1 2 6
    EXPECT_EQ(driver->cyclicReadList.at(5).id, 6);
    for (int i = 0; i < 6; ++i)
        Turn(true);
    ExpectOrderAsAQList();
    ExpectOrder();
}

TEST_F(CyclicRotation, FollowsThePlainListThroughEveryChange)
{
    info.retryLimit = 0;  // a failed reply gives its read up, and the read turns
    std::mt19937 rng(20260104);
    int32_t nextId = 1;
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE(step);
        const unsigned what = rng() % 20;
        if (what < 4 || model.empty()) {
            const int32_t kinds[] = {5, 6, 1};
            Append(nextId++, kinds[rng() % 3]);
        } else if (what < 14) {
            Turn(true);
        } else if (what < 16) {
            Turn(false);
        } else if (what < 18) {
            ExpectOrderAsAQList();  // puts the storage in order: the turning goes on from there
        } else if (what == 18 && rng() % 8 == 0) {
            Rebuild();
        } else {
            ExpectOrder();
        }
        if (HasFatalFailure())
            return;
    }
    ExpectOrder();
}

}  // namespace
}  // namespace tavkon::test
