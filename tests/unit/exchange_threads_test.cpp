// The host's communication loop on one thread while another thread queues
// writes and once-reads, rebuilds the cyclic list and reads registers: the
// two locks keep both sides whole and neither waits on the other for ever.
#include "core/register_data.h"
#include "lists/rebuild.h"
#include "support/exchange_test.h"
#include "support/qt_compat.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace tavkon::test {
namespace {

// Polls until `done` holds. The limit only ends a test whose fault keeps it
// from ever holding; a loaded machine may take long to schedule a thread.
template <typename Condition>
bool WaitUntil(Condition done)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST_F(ExchangeTest, LoopRunsWhileAnotherThreadRegistersAndReads)
{
    constexpr int kRounds = 400;
    info.writeMode = 2;
    QList<HostReadItem> hostList{HostReadItem()};
    ASSERT_EQ(tavkon::ReCreatReadVarList(*driver, &hostList), 3);

    std::atomic<bool> hostDone{false};
    std::thread host([&] {
        for (int i = 1; i <= kRounds; ++i) {
            const QByteArray value = Bytes({i & 0xFF, i >> 8});
            tavkon::SetRegisterData(*driver, QStringLiteral("w"), 0, QStringLiteral("20"), 1, value, 1, 1, 0);
            PlcVariable once = ReadVariable(4, i % 7);
            tavkon::AddListOnceReadVar(*driver, &once, 0);
            QByteArray buffer;
            tavkon::GetRegisterData(*driver, QStringLiteral("r"), 0, QStringLiteral("10"), 1, buffer, 20);
            if (i % 50 == 0)
                tavkon::ReCreatReadVarList(*driver, &hostList);
        }
        hostDone = true;
    });

    int badCodes = 0;
    while (!hostDone)
        badCodes += Exchange() != 1;
    host.join();
    // Drain what the other thread left queued.
    for (int i = 0; i < 10 * kRounds && !(driver->writeList.isEmpty() && driver->onceReadList.isEmpty()); ++i)
        badCodes += Exchange() != 1;

    EXPECT_EQ(badCodes, 0);
    EXPECT_TRUE(driver->writeList.isEmpty());
    EXPECT_TRUE(driver->onceReadList.isEmpty());
    EXPECT_EQ(driver->cyclicReadList.size(), 3);
    // The newest value reached the controller last, and the image with it.
    EXPECT_EQ(controller.Register(20), kRounds);
    EXPECT_EQ(driver->registerImage[20], kRounds);
    int onceReadsDone = 0;
    for (const CallbackRecord& call : calls()) {
        if (call.kind == CallbackRecord::OnceReadDone) {
            ++onceReadsDone;
            EXPECT_EQ(call.status, 1);
        }
    }
    EXPECT_GT(onceReadsDone, 0);
}

// The reply check and its extraction come before listLock, and imageLock is
// let go before DataCom waits for listLock: a reply stored while another
// thread holds listLock is readable at once.
TEST_F(ExchangeTest, ExtractionNeedsNoListLockAndReleasesTheImageBeforeWaiting)
{
    QueueCyclic(ReadVariable(5));
    ASSERT_NE(Serve(), nullptr);

    driver->listLock.lock();  // another host thread in the middle of a registration
    std::atomic<bool> returned{false};
    std::thread communication([&] {
        tavkon::DataCom(*driver, QByteArray("A5A..\r"), 6);
        returned = true;
    });
    const bool stored = WaitUntil([&] {
        if (!driver->imageLock.tryLock())
            return false;
        const bool value = driver->registerImage[2] == 0x5A;
        driver->imageLock.unlock();
        return value;
    });
    const bool returnedEarly = returned;
    const bool imageFree = driver->imageLock.tryLock();
    if (imageFree)
        driver->imageLock.unlock();
    driver->listLock.unlock();
    communication.join();

    EXPECT_TRUE(stored) << "the value waited for listLock";
    EXPECT_FALSE(returnedEarly) << "DataCom booked the reply without listLock";
    EXPECT_TRUE(imageFree);
    EXPECT_EQ(driver->result.resultCode, 1);
    EXPECT_TRUE(driver->sendQueue.isEmpty());
}

// A frame already waiting is handed out without listLock, so a retry is not
// held up by a registration on another thread.
TEST_F(ExchangeTest, AWaitingFrameIsHandedOutWhileListLockIsTaken)
{
    QueueCyclic(ReadVariable(5));
    const PendingFrame* waiting = Serve();
    ASSERT_NE(waiting, nullptr);

    driver->listLock.lock();
    std::atomic<const PendingFrame*> handedOut{nullptr};
    std::thread communication([&] { handedOut = Serve(); });
    WaitUntil([&] { return handedOut.load() != nullptr; });
    const PendingFrame* seen = handedOut;
    driver->listLock.unlock();
    communication.join();
    EXPECT_EQ(seen, waiting);
}

}  // namespace
}  // namespace tavkon::test
