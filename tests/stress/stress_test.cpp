// Threads against one driver object, as a host runs them: the communication
// thread loops ComCommunication and DataCom against a controller in this
// process (which now and then drops, corrupts or cuts a reply), while other
// threads read and write registers, register variables and rebuild the read
// list, and the callbacks read the image. Built with ThreadSanitizer this
// shows races; in every build it shows deadlocks (the watchdog fails the run)
// and torn or invented register values (every value in the image must be one
// that some writer wrote), and copies that mix two replies (every "x" reply
// gives the registers no writer touches one value, a new one each time).
#include "core/dispatcher.h"
#include "core/register_data.h"
#include "core/scheduler.h"
#include "lists/rebuild.h"
#include "lists/registration.h"
#include "support/qt_compat.h"
#include "support/scripted_controller.h"
#include "support/test_host.h"

#include <QMutexLocker>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace tavkon::test {
namespace {

constexpr int kExchanges = 20000;
constexpr int kDrainTurns = 200000;
constexpr int kWritesPerWriter = 5000;
// Writers go on past their share until the loop has settled this many
// requests, so on a loaded machine the threads still overlap.
constexpr int kMinSettled = 50;
constexpr int kReads = 10000;
constexpr int kRegistrations = 2000;
constexpr auto kWatchdogLimit = std::chrono::seconds(120);

// Every register value any writer has put anywhere: a bit per 16-bit value.
class WrittenValues {
public:
    void Clear()
    {
        for (std::atomic<uint64_t>& bits : bits_)
            bits = 0;
    }
    void Mark(uint16_t value) { bits_[value / 64].fetch_or(uint64_t{1} << (value % 64)); }
    bool Has(uint16_t value) const { return (bits_[value / 64].load() >> (value % 64)) & 1; }

private:
    std::array<std::atomic<uint64_t>, 65536 / 64> bits_{};
};

WrittenValues gWritten;
std::atomic<int> gNotices{0};
std::atomic<int> gOnceReadsDone{0};
std::atomic<int> gLastOnceReadStatus{0};
std::atomic<int> gGiveUps{0};
std::atomic<int> gForeignValues{0};
std::atomic<int> gMixedCopies{0};

// The registers of the "x" reply that no writer of this test writes: one
// reply sets them all to the same value, so a copy holding two values there
// took part of one reply and part of another.
constexpr int kReplyOnlyRegisters[] = {10, 11, 12, 13, 14, 15, 18, 19, 26, 27, 28, 29};
// The registering thread uses ids 0 to 7; this one is queued once the line is
// quiet, so its report is certain.
constexpr int kLastOnceReadId = 1000;
constexpr int kOnceReadCompleted = 1;
Tavkon* gDriver = nullptr;

uint16_t RegisterInCopy(const QByteArray& buffer, int position)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(buffer[2 * position]) |
                                 static_cast<uint8_t>(buffer[2 * position + 1]) << 8);
}

// `buffer` holds registers from `first` on.
void CheckImageCopy(const QByteArray& buffer, int first)
{
    const int registers = buffer.size() / 2;
    for (int i = 0; i < registers; ++i) {
        if (!gWritten.Has(RegisterInCopy(buffer, i)))
            gForeignValues.fetch_add(1);
    }
    int seen = -1;
    for (int reg : kReplyOnlyRegisters) {
        if (reg < first || reg >= first + registers)
            continue;
        const int value = RegisterInCopy(buffer, reg - first);
        if (seen >= 0 && value != seen) {
            gMixedCopies.fetch_add(1);
            return;
        }
        seen = value;
    }
}

// Callbacks run on the communication thread with listLock held; reading the
// image from inside them is allowed and takes imageLock second.
void ReadImageInCallback()
{
    QByteArray buffer;
    tavkon::GetRegisterData(*gDriver, QString(), 0, QStringLiteral("10"), 0, buffer, 20);
    CheckImageCopy(buffer, 10);
}

void OnOnceReadDone(int, int id, int, int status)
{
    gOnceReadsDone.fetch_add(1);
    if (id == kLastOnceReadId)
        gLastOnceReadStatus.store(status);
    ReadImageInCallback();
}

void OnVarNotice(QList<PlcVariable>& variables, int, int)
{
    gNotices.fetch_add(1);
    if (variables.isEmpty())  // the notice of a give-up
        gGiveUps.fetch_add(1);
    ReadImageInCallback();
}

// The scripted controller, with one reply in ten spoiled.
class FaultyController {
public:
    FaultyController(unsigned seed, bool binary) :
        controller_(binary ? ScriptedController::Variant::Binary : ScriptedController::Variant::Ascii),
        random_(seed)
    {
        for (int r = 0; r < 100; ++r)
            controller_.Register(r) = static_cast<uint16_t>(r);
        for (int value = 0; value < 256; ++value)  // below 256, so two-digit fields keep them whole
            gWritten.Mark(static_cast<uint16_t>(value));
    }

    QByteArray Reply(const QByteArray& request)
    {
        if (request.size() > 3 && request.at(3) == 'x') {
            generation_ = generation_ % 255 + 1;
            for (int reg : kReplyOnlyRegisters)
                controller_.Register(reg) = generation_;
        }
        QByteArray reply = controller_.Reply(request);
        if (reply.isEmpty())
            return reply;
        if (!spoiling_.load())
            return reply;
        switch (random_() % 30) {
        case 0: return QByteArray();  // dropped
        case 1:                       // corrupted where the form check looks; digits carry no check the driver reads
            reply[(random_() % 2) ? 0 : reply.size() - 1] = '\n';
            break;
        case 2: reply.chop(1); break;  // cut short
        default: break;
        }
        return reply;
    }

    // From here on every reply is sound: nothing more is given up.
    void StopSpoiling() { spoiling_ = false; }

private:
    ScriptedController controller_;
    std::atomic<bool> spoiling_{true};
    std::mt19937 random_;
    uint16_t generation_ = 0;
};

// Fails the run, instead of hanging it, when the threads do not finish.
class Watchdog {
public:
    Watchdog() :
        thread_([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!done_.wait_for(lock, kWatchdogLimit, [this] { return finished_; })) {
                std::fprintf(stderr, "stress: threads still running after the watchdog limit, deadlock?\n");
                std::fflush(stderr);
                std::_Exit(3);
            }
        })
    {}

    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread thread_;
};

// The parameter is the wire variant: 0 ASCII-hex, 1 binary (writes only).
class StressTest : public DriverTest, public ::testing::WithParamInterface<int> {
protected:
    StressTest()
    {
        info.variant = GetParam();
        gWritten.Mark(0);  // the image starts zeroed
        gDriver = driver.get();
        info.writeMode = 2;  // register writes are queued and sent
        info.retryLimit = 2;
        tavkon::RegistCallBackFuncIntf(*driver, &OnOnceReadDone, &OnVarNotice);
    }

    ~StressTest() override { gDriver = nullptr; }

    // Runs while the other threads work and at least kExchanges turns, then
    // on until every queued write and once-read has been settled, for at most
    // kDrainTurns more turns.
    void Communicate(const std::atomic<bool>& othersDone)
    {
        int drainTurns = 0;
        for (int i = 0;; ++i) {
            if (othersDone.load() && i >= kExchanges && (Drained() || ++drainTurns > kDrainTurns))
                return;
            loopTurns.store(i);
            const PendingFrame* frame = tavkon::ComCommunication(*driver);
            if (!frame) {
                std::this_thread::yield();
                continue;
            }
            const QByteArray reply = controller.Reply(frame->frame);
            if (tavkon::DataCom(*driver, reply, reply.size())->resultCode != 0)
                ++settled;
        }
    }

    bool Drained()
    {
        // The binary variant has no read frames: its once-reads never leave.
        QMutexLocker lock(&driver->listLock);
        return driver->writeList.isEmpty() && (info.variant != 0 || driver->onceReadList.isEmpty());
    }

    void Write(unsigned seed)
    {
        std::mt19937 random(seed);
        const int registers[] = {16, 20, 21, 22, 23, 24, 30, 31, 32};
        for (int i = 0; i < kWritesPerWriter || settled.load() < kMinSettled; ++i) {
            const int first = registers[random() % 9];
            const int count = 1 + static_cast<int>(random() % 2);
            QByteArray buffer;
            for (int k = 0; k < count; ++k) {
                const auto value = static_cast<uint16_t>(random());
                gWritten.Mark(value);
                buffer.append(static_cast<char>(value & 0xFF));
                buffer.append(static_cast<char>(value >> 8));
            }
            tavkon::SetRegisterData(*driver, QStringLiteral("w"), 0, QString::number(first), 1, buffer, count,
                                    static_cast<int>(seed), i);
            // Registration is quick: without a pause the writers would be done
            // before the loop has sent a handful of their writes.
            std::this_thread::yield();
        }
    }

    // On for as long as the loop makes its first kExchanges turns, so that
    // the reads meet the loop's stores.
    void Read()
    {
        for (int i = 0; i < kReads || loopTurns.load() < kExchanges; ++i) {
            QByteArray buffer;
            tavkon::GetRegisterData(*driver, QString(), 0, QStringLiteral("0"), 0, buffer, 40);
            CheckImageCopy(buffer, 0);
        }
    }

    void Register()
    {
        std::mt19937 random(11);
        QList<HostReadItem> items;
        items.append(HostReadItem{});
        for (int i = 0; i < kRegistrations; ++i) {
            switch (random() % 5) {
            case 0: tavkon::ReCreatReadVarList(*driver, &items); break;
            case 1: {
                PlcVariable read;
                read.kind = 3 + static_cast<int>(random() % 2);
                read.station = 1;
                read.registerCount = 1;
                tavkon::AddListReadVar(*driver, &read);
                break;
            }
            case 2: {
                PlcVariable read;
                read.id = static_cast<int>(random() % 8);
                read.kind = 3 + static_cast<int>(random() % 4);
                read.registerIndex = static_cast<int>(random() % 40);
                read.registerCount = 1 + static_cast<int>(random() % 25);
                tavkon::AddListOnceReadVar(*driver, &read, static_cast<int>(random() % 2));
                break;
            }
            default: {
                const auto value = static_cast<uint16_t>(random());
                gWritten.Mark(value);
                PlcVariable write;
                write.direction = 1;
                write.registerIndex = 20 + static_cast<int>(random() % 5);
                write.station = 1;
                write.registerCount = 1;
                write.data = Bytes({value & 0xFF, value >> 8});
                tavkon::AddListWriteVar(*driver, &write, static_cast<int>(random() % 2));
                break;
            }
            }
            std::this_thread::yield();
        }
    }

    // Each test starts with no values written and no callbacks counted; this
    // runs before the controller marks its own starting values.
    struct FreshCounts {
        FreshCounts()
        {
            gWritten.Clear();
            gNotices = 0;
            gOnceReadsDone = 0;
            gLastOnceReadStatus = 0;
            gGiveUps = 0;
            gForeignValues = 0;
            gMixedCopies = 0;
        }
    } freshCounts;
    FaultyController controller{7, GetParam() != 0};
    std::atomic<int> settled{0};
    std::atomic<int> loopTurns{0};
};

TEST_P(StressTest, HostThreadsAroundTheCommunicationLoop)
{
    {
        Watchdog watchdog;
        std::atomic<bool> othersDone{false};
        std::thread loop([&] { Communicate(othersDone); });
        std::vector<std::thread> others;
        others.emplace_back([this] { Write(1); });
        others.emplace_back([this] { Write(2); });
        others.emplace_back([this] { Read(); });
        others.emplace_back([this] { Register(); });
        for (std::thread& t : others)
            t.join();
        // A give-up empties the once-read list, and a once-read whose key is
        // still queued reports nothing: under faults, whether any once-read
        // reports is chance. One queued after the faults stop must report.
        controller.StopSpoiling();
        PlcVariable last;
        last.id = kLastOnceReadId;
        last.kind = 3;
        last.registerCount = 1;
        tavkon::AddListOnceReadVar(*driver, &last, 0);
        othersDone = true;
        loop.join();
    }
    EXPECT_EQ(gForeignValues.load(), 0) << "the image held a value no writer wrote";
    EXPECT_EQ(gMixedCopies.load(), 0) << "a register read mixed two replies";
    for (uint16_t value : driver->registerImage)
        EXPECT_TRUE(gWritten.Has(value)) << value;
    // The writers waited for the loop to settle kMinSettled requests; the
    // callbacks fired too (once-reads only exist on the wire in the ASCII variant).
    EXPECT_GT(gNotices.load(), 0);
    if (info.variant == 0) {
        EXPECT_EQ(gLastOnceReadStatus.load(), kOnceReadCompleted)
            << "the once-read queued on a sound line did not report completed; give-ups " << gGiveUps.load();
        EXPECT_GT(driver->registerImage[10], 0) << "no \"x\" reply reached the image";
    }
    EXPECT_TRUE(driver->sendQueue.size() <= 1);
    EXPECT_LE(driver->onceReadList.size(), 1024 + kRegistrations);
    EXPECT_TRUE(driver->writeList.isEmpty()) << "every write was sent or given up";
}

INSTANTIATE_TEST_SUITE_P(Variants, StressTest, ::testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& info) { return info.param ? "Binary" : "Ascii"; });

// The settings record handed over again, and again, while the loop runs on
// another thread: a host that does so must meet no race on the record's
// address (ThreadSanitizer build), and with two records of the same settings
// the exchanges go on as with one.
TEST_F(DriverTest, SettingsRecordHandedOverWhileTheLoopRuns)
{
    ComInfo second = info;
    ScriptedController controller;
    for (int r = 0; r < 100; ++r)
        controller.Register(r) = static_cast<uint16_t>(r + 1);
    QList<HostReadItem> items{HostReadItem{}};
    ASSERT_EQ(tavkon::ReCreatReadVarList(*driver, &items), 3);
    constexpr int kTurns = 20000;
    std::atomic<bool> done{false};
    int accepted = 0;
    int other = 0;
    {
        Watchdog watchdog;
        std::thread loop([&] {
            for (int i = 0; i < kTurns; ++i) {
                const PendingFrame* frame = tavkon::ComCommunication(*driver);
                if (!frame)
                    continue;
                const QByteArray reply = controller.Reply(frame->frame);
                ++(tavkon::DataCom(*driver, reply, reply.size())->resultCode == 1 ? accepted : other);
            }
            done = true;
        });
        for (int i = 0; !done.load(); ++i) {
            tavkon::SetComInfo(*driver, (i % 2) ? &second : &info);
            std::this_thread::yield();
        }
        loop.join();
    }
    EXPECT_EQ(other, 0) << "a clean line gave a code other than 1";
    EXPECT_GT(accepted, kTurns / 2);
    EXPECT_EQ(driver->registerImage[2], 3);
    EXPECT_EQ(driver->registerImage[10], 11);
}

}  // namespace
}  // namespace tavkon::test
