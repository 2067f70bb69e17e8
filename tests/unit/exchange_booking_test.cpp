// What a finished request does to its list, the result record and the host:
// removal or rotation, the once-read and give-up callbacks, the purges, and
// the count towards cycleComplete.
#include "lists/rebuild.h"
#include "support/exchange_test.h"
#include "support/qt_compat.h"
#include "support/wire_frames.h"

#include <QStringList>

#include <utility>
#include <vector>

namespace tavkon::test {
namespace {

class BookingTest : public ExchangeTest {
protected:
    // Fails the request now in sendQueue until it is given up.
    int GiveUp()
    {
        int code = 0;
        for (int i = 0; i <= info.retryLimit && code == 0; ++i) {
            if (!Serve())
                return -1;
            code = Answer(QByteArray(), 0);
        }
        return code;
    }

    static QStringList Names(const QList<PlcVariable>& list)
    {
        QStringList names;
        for (const PlcVariable& v : list)
            names << v.name;
        return names;
    }
};

TEST_F(BookingTest, AGoodWriteLeavesItsListAndIsDescribedWithoutData)
{
    // Every member holds something, so a member lost in the copy shows.
    PlcVariable write = WriteVariable(20, 0x1234, 3);
    write.subId = 9;
    write.variant = 4;
    write.resultCode = 6;
    write.name = QStringLiteral("speed");
    write.addressText = QStringLiteral("20");
    write.aux1 = 11;
    write.aux2 = 12;
    QueueWrite(write);
    QueueWrite(WriteVariable(21, 1, 4));
    EXPECT_EQ(Exchange(), 1);

    ASSERT_EQ(driver->writeList.size(), 1);
    EXPECT_EQ(driver->writeList.first().id, 4);
    PlcVariable described = write;
    described.resultCode = 1;
    described.data = QByteArray();
    ExpectSameVariable(driver->result, described);
}

TEST_F(BookingTest, AGoodCyclicReadStoresItsValueAndGoesToTheBack)
{
    PlcVariable t = ReadVariable(5, 0);
    t.name = QStringLiteral("t");
    t.addressText = QStringLiteral("D100");
    t.subId = -1;
    QueueCyclic(t);
    PlcVariable v = ReadVariable(6, 0);
    v.name = QStringLiteral("v");
    QueueCyclic(v);

    ASSERT_NE(Serve(), nullptr);
    EXPECT_EQ(Answer(QByteArray("Aa5..\r")), 1);
    EXPECT_EQ(driver->registerImage[2], 165);
    EXPECT_EQ(Names(driver->cyclicReadList), QStringList({"v", "t"}));
    PlcVariable described = t;
    described.resultCode = 1;
    ExpectSameVariable(driver->result, described);
}

TEST_F(BookingTest, ASplitOnceReadIsReportedOnceAfterItsLastBlock)
{
    info.callbackContext = 77;
    PlcVariable read = ReadVariable(3, 8);
    read.subId = 2;
    read.registerIndex = 100;
    read.registerCount = 25;  // blocks of 10, 10 and 5
    ASSERT_EQ(tavkon::AddListOnceReadVar(*driver, &read, 0), 3);
    controller.Register(6) = 0xBEEF;

    for (int block = 0; block < 2; ++block) {
        EXPECT_EQ(Exchange(), 1);
        EXPECT_TRUE(calls().empty()) << "block " << block;
    }
    EXPECT_EQ(Exchange(), 1);
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].kind, CallbackRecord::OnceReadDone);
    EXPECT_EQ(calls()[0].a, 77);
    EXPECT_EQ(calls()[0].id, 8);
    EXPECT_EQ(calls()[0].b, 2);
    EXPECT_EQ(calls()[0].status, 1);
    EXPECT_TRUE(driver->onceReadList.isEmpty());
    EXPECT_EQ(driver->result.registerIndex, 120);
    EXPECT_EQ(driver->result.registerCount, 5);
    EXPECT_EQ(driver->registerImage[6], 0xBEEF);
}

// The done callback belongs to the matching-tag path; the notice follows
// every give-up.
TEST_F(BookingTest, AGivenUpOnceReadReportsStatusTwoThenTheNotice)
{
    info.callbackContext = 5;
    PlcVariable read = ReadVariable(4, 6);
    read.subId = 1;
    QueueOnceRead(read);
    EXPECT_EQ(GiveUp(), 47);

    ASSERT_EQ(calls().size(), 2u);
    EXPECT_EQ(calls()[0].kind, CallbackRecord::OnceReadDone);
    EXPECT_EQ(calls()[0].a, 5);
    EXPECT_EQ(calls()[0].id, 6);
    EXPECT_EQ(calls()[0].b, 1);
    EXPECT_EQ(calls()[0].status, 2);
    EXPECT_EQ(calls()[1].kind, CallbackRecord::VarNotice);
    EXPECT_EQ(calls()[1].id, 6);
    EXPECT_TRUE(driver->onceReadList.isEmpty());
}

// What the host's callbacks find: listLock held by the driver (so they must
// not register anything), imageLock free (so they may read registers).
Tavkon* lockedDriver = nullptr;
std::vector<std::pair<bool, bool>> locksSeen;  // listLock free, imageLock free

void NoteLocks()
{
    const bool listFree = lockedDriver->listLock.tryLock();
    if (listFree)
        lockedDriver->listLock.unlock();
    const bool imageFree = lockedDriver->imageLock.tryLock();
    if (imageFree)
        lockedDriver->imageLock.unlock();
    locksSeen.emplace_back(listFree, imageFree);
}

void NoteLocksOnceReadDone(int, int, int, int)
{
    NoteLocks();
}
void NoteLocksVarNotice(QList<PlcVariable>&, int, int)
{
    NoteLocks();
}

TEST_F(BookingTest, CallbacksRunWithListLockHeldAndImageLockFree)
{
    lockedDriver = driver.get();
    locksSeen.clear();
    tavkon::RegistCallBackFuncIntf(*driver, &NoteLocksOnceReadDone, &NoteLocksVarNotice);
    QueueOnceRead(ReadVariable(5, 1));
    QueueOnceRead(ReadVariable(5, 2));
    EXPECT_EQ(Exchange(), 1);
    EXPECT_EQ(GiveUp(), 43);
    const std::vector<std::pair<bool, bool>> expected(3, {false, true});  // done, done, notice
    EXPECT_EQ(locksSeen, expected);
}

TEST_F(BookingTest, TheForeignTagPathNeverReportsAOnceRead)
{
    PlcVariable read = ReadVariable(5, 6);
    read.linkTag = 3;
    QueueOnceRead(read);
    read.id = 7;
    QueueOnceRead(read);
    // The first is answered well, the second given up.
    EXPECT_EQ(Exchange(), 100);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(GiveUp(), 148);
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].kind, CallbackRecord::VarNotice);
    EXPECT_EQ(calls()[0].id, 7);
    EXPECT_TRUE(driver->onceReadList.isEmpty());
}

TEST_F(BookingTest, AGiveUpInsideASplitReadReportsOnlyTheNotice)
{
    PlcVariable read = ReadVariable(5, 2);
    read.registerCount = 30;
    ASSERT_EQ(tavkon::AddListOnceReadVar(*driver, &read, 0), 3);
    EXPECT_EQ(Exchange(), 1);
    EXPECT_EQ(GiveUp(), 43);
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].kind, CallbackRecord::VarNotice);
    EXPECT_TRUE(driver->onceReadList.isEmpty()) << "the last block is purged";
}

TEST_F(BookingTest, SingleStationGiveUpDropsEveryWriteAndOnceReadButNoCyclicRead)
{
    QList<HostReadItem> host{HostReadItem()};
    ASSERT_EQ(tavkon::ReCreatReadVarList(*driver, &host), 3);
    QueueWrite(WriteVariable(20, 1, 1));
    QueueWrite(WriteVariable(21, 2, 2));
    QueueWrite(WriteVariable(22, 3, 3));
    QueueOnceRead(ReadVariable(3, 4));
    QueueOnceRead(ReadVariable(4, 5));

    EXPECT_EQ(GiveUp(), 42);
    EXPECT_TRUE(driver->writeList.isEmpty());
    EXPECT_TRUE(driver->onceReadList.isEmpty());
    EXPECT_EQ(Names(driver->cyclicReadList), QStringList({"t", "v", "x"}));
    const PendingFrame* next = Serve();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(Hex(next->frame), "3E 30 31 74 44 35 0D");
}

// The request given up is at station `failed`; the other station is 3 - failed.
class MultiStationGiveUpTest : public BookingTest, public ::testing::WithParamInterface<int> {};

TEST_P(MultiStationGiveUpTest, DropsOnlyTheFailedStation)
{
    const int failed = GetParam();
    const int other = 3 - failed;
    info.multiStation = 1;
    QueueCyclic(ReadVariable(5, 0, failed));
    QueueWrite(WriteVariable(20, 1, 1, failed));
    QueueWrite(WriteVariable(21, 2, 2, other));
    QueueWrite(WriteVariable(22, 3, 3, failed));
    QueueOnceRead(ReadVariable(3, 4, failed));
    QueueOnceRead(ReadVariable(3, 5, other));
    QueueOnceRead(ReadVariable(4, 6, failed));

    EXPECT_EQ(GiveUp(), 42);
    ASSERT_EQ(driver->writeList.size(), 1);
    EXPECT_EQ(driver->writeList.first().station, other);
    EXPECT_EQ(driver->writeList.first().id, 2);
    ASSERT_EQ(driver->onceReadList.size(), 1);
    EXPECT_EQ(driver->onceReadList.first().id, 5);
    EXPECT_EQ(driver->cyclicReadList.size(), 1);
}

INSTANTIATE_TEST_SUITE_P(FailedStation, MultiStationGiveUpTest, ::testing::Values(1, 2));

TEST_F(BookingTest, CycleCompleteAfterAFullPassAndBackToZeroOnAFailure)
{
    QList<HostReadItem> host{HostReadItem()};
    info.cycleComplete = 1;
    ASSERT_EQ(tavkon::ReCreatReadVarList(*driver, &host), 3);
    ASSERT_EQ(info.cycleComplete, 0);

    // One more good reply than there are cyclic entries completes the cycle.
    for (int reply = 1; reply <= 3; ++reply) {
        EXPECT_EQ(Exchange(), 1);
        EXPECT_EQ(info.cycleComplete, 0) << "reply " << reply;
        EXPECT_EQ(driver->cycleReplyCount, reply);
    }
    EXPECT_EQ(Exchange(), 1);
    EXPECT_EQ(info.cycleComplete, 1);
    EXPECT_EQ(driver->cycleReplyCount, 0);

    // While the cycle stands complete nothing is counted.
    EXPECT_EQ(Exchange(), 1);
    EXPECT_EQ(driver->cycleReplyCount, 0);

    ASSERT_NE(Serve(), nullptr);
    EXPECT_EQ(Answer(QByteArray(), 0), 0);
    EXPECT_EQ(info.cycleComplete, 0);
    EXPECT_EQ(driver->cycleReplyCount, 0);
    EXPECT_EQ(Exchange(), 1);
    EXPECT_EQ(Exchange(), 1);
    EXPECT_EQ(driver->cycleReplyCount, 2);

    // A failure part-way through a pass starts the count again.
    ASSERT_NE(Serve(), nullptr);
    EXPECT_EQ(Answer(QByteArray(), 0), 0);
    EXPECT_EQ(info.cycleComplete, 0);
    EXPECT_EQ(driver->cycleReplyCount, 0);
}

// A request of several frames is finished by the reply to its last one; an
// accepted reply before that books nothing and counts nothing.
TEST_F(BookingTest, AReplyBeforeTheLastFrameOfARequestBooksNothing)
{
    QueueCyclic(ReadVariable(5, 3));
    QueueCyclic(ReadVariable(6, 4));
    ASSERT_NE(Serve(), nullptr);
    info.framesPerRequest = 2;  // as if the request had a second frame

    EXPECT_EQ(Answer(QByteArray("Aa5..\r")), 1);
    EXPECT_EQ(info.framesAnswered, 1);
    EXPECT_TRUE(driver->sendQueue.isEmpty());
    EXPECT_EQ(driver->registerImage[2], 165) << "the values of an accepted reply are stored at once";
    EXPECT_EQ(driver->cyclicReadList.first().id, 3) << "the entry is not moved yet";
    EXPECT_EQ(driver->result.id, 0);
    EXPECT_EQ(driver->cycleReplyCount, 0);
}

TEST_F(BookingTest, ForeignTagRepliesDoNotCountTowardsTheCycle)
{
    PlcVariable read = ReadVariable(5);
    read.linkTag = 9;
    QueueCyclic(read);
    for (int reply = 0; reply < 3; ++reply)
        EXPECT_EQ(Exchange(), 100);
    EXPECT_EQ(driver->cycleReplyCount, 0);
    EXPECT_EQ(info.cycleComplete, 0);
}

}  // namespace
}  // namespace tavkon::test
