// Registration of once-reads: completion, the split into blocks, duplicates,
// the bound and the writes into the caller's record.
#include "lists/registration.h"
#include "support/qt_compat.h"
#include "support/wire_frames.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace tavkon::test {
namespace {

using Pieces = std::vector<std::pair<int32_t, int32_t>>;  // (registerIndex, registerCount)

Pieces PiecesOf(const QList<PlcVariable>& list)
{
    Pieces out;
    for (const PlcVariable& v : list)
        out.emplace_back(v.registerIndex, v.registerCount);
    return out;
}

PlcVariable Read(const char* address, int32_t count, int32_t id = 1, int32_t subId = 2)
{
    PlcVariable v;
    v.id = id;
    v.subId = subId;
    v.addressText = QString::fromLatin1(address);
    v.kind = 0;
    v.station = 1;
    v.registerCount = count;
    return v;
}

class OnceReadRegistration : public DriverTest {
protected:
    int Add(PlcVariable& v, int force = 0) { return tavkon::AddListOnceReadVar(*driver, &v, force); }
    int Add(PlcVariable&& v, int force = 0) { return Add(v, force); }
    QList<PlcVariable>& reads() { return driver->onceReadList; }
};

TEST_F(OnceReadRegistration, SplitsIntoBlocksAndLeavesTheLastPieceInTheRecord)
{
    struct Case {
        const char* what;
        int32_t kind;
        const char* address;
        int32_t index;  // as handed in; replaced by the address for kind 0
        int32_t count;
        int32_t block;
        Pieces queued;
        std::pair<int32_t, int32_t> recordAfter;
    };
    const Case cases[] = {
        {"25 by 10", 0, "100", 0, 25, 10, {{100, 10}, {110, 10}, {120, 5}}, {120, 5}},
        {"20 by 10", 0, "100", 0, 20, 10, {{100, 10}, {110, 10}}, {110, 10}},
        {"7 by 10", 0, "100", 0, 7, 10, {{100, 7}}, {100, 7}},
        {"count 0", 0, "100", 55, 0, 10, {}, {100, 0}},
        {"address 12", 0, "12", 0, 25, 10, {{12, 10}, {22, 10}, {32, 5}}, {32, 5}},
        {"address not a number", 0, "1A", 9, 7, 10, {{0, 7}}, {0, 7}},
        {"other kind keeps its index", 3, "", 100, 25, 10, {{100, 10}, {110, 10}, {120, 5}}, {120, 5}},
        {"other kind, text not converted", 2, "-3", 5, 3, 10, {{5, 3}}, {5, 3}},
        {"block 0 does not split", 0, "100", 0, 25, 0, {{100, 25}}, {100, 25}},
        {"negative block does not split", 0, "100", 0, 25, -4, {{100, 25}}, {100, 25}},
        {"block 0, count 0", 0, "100", 0, 0, 0, {}, {100, 0}},
        // Pieces whose first register would pass 2147483647 are not formed.
        {"end of the index range", 1, "", 2147483632, 40, 10, {{2147483632, 10}, {2147483642, 10}}, {2147483642, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reads().clear();
        info.readBlockSize = c.block;
        PlcVariable record = Read(c.address, c.count);
        record.kind = c.kind;
        record.registerIndex = c.index;
        EXPECT_EQ(Add(record), static_cast<int>(c.queued.size()));
        EXPECT_EQ(PiecesOf(reads()), c.queued);
        EXPECT_EQ(std::make_pair(record.registerIndex, record.registerCount), c.recordAfter);
    }
}

TEST_F(OnceReadRegistration, PiecesCarryTheCompletedRecord)
{
    info.multiStation = 0;
    info.defaultStation = 4;
    PlcVariable record = Read("100", 25, 5, 6);
    record.variant = 7;
    record.linkTag = 8;
    record.resultCode = 9;
    record.name = QStringLiteral("level");
    record.registerIndex = 999;
    record.station = 42;
    record.aux1 = -1;
    record.aux2 = 3;
    record.data = Bytes({1, 2});

    ASSERT_EQ(Add(record), 3);
    for (const PlcVariable& piece : reads()) {
        EXPECT_EQ(std::make_tuple(piece.id, piece.subId, piece.direction, piece.variant, piece.linkTag,
                                  piece.resultCode, piece.kind, piece.station, piece.aux1, piece.aux2),
                  std::make_tuple(5, 6, 0, 7, 8, 9, 0, 4, 0, 0));
        EXPECT_EQ(piece.name, QStringLiteral("level"));
        EXPECT_EQ(piece.addressText, QStringLiteral("100"));
        EXPECT_EQ(piece.data, Bytes({1, 2}));
    }
    // The caller's record: completed, holding the last piece, the rest as handed in.
    EXPECT_EQ(std::make_tuple(record.id, record.subId, record.variant, record.linkTag, record.resultCode,
                              record.registerIndex, record.station, record.registerCount, record.aux1, record.aux2),
              std::make_tuple(5, 6, 7, 8, 9, 120, 4, 5, 0, 0));
    EXPECT_EQ(record.name, QStringLiteral("level"));
    EXPECT_EQ(record.data, Bytes({1, 2}));
}

TEST_F(OnceReadRegistration, QueuedPiecesAreNotQueuedAgain)
{
    // A single piece sits at the head, which is compared too.
    EXPECT_EQ(Add(Read("50", 7)), 1);
    EXPECT_EQ(Add(Read("50", 7)), 1);

    EXPECT_EQ(Add(Read("100", 25)), 4);
    EXPECT_EQ(Add(Read("100", 25)), 4);
    // Only the pieces not yet queued: (120, 10) and (130, 5).
    EXPECT_EQ(Add(Read("100", 35)), 6);
    EXPECT_EQ(PiecesOf(reads()), (Pieces{{50, 7}, {100, 10}, {110, 10}, {120, 5}, {120, 10}, {130, 5}}));
    // Any force other than 1 is the checking path.
    EXPECT_EQ(Add(Read("50", 7), 2), 6);
    EXPECT_EQ(Add(Read("50", 7), -1), 6);
}

TEST_F(OnceReadRegistration, OtherIdOrSubIdIsQueuedAgain)
{
    ASSERT_EQ(Add(Read("100", 25, 1, 2)), 3);
    EXPECT_EQ(Add(Read("100", 25, 9, 2)), 6);
    ASSERT_EQ(Add(Read("100", 25, 1, 9)), 9);
    EXPECT_EQ(reads()[3].id, 9);
    EXPECT_EQ(reads()[6].subId, 9);
}

TEST_F(OnceReadRegistration, TheSameRecordObjectTwiceStartsFromTheLastPiece)
{
    PlcVariable record = Read("100", 25);
    ASSERT_EQ(Add(record), 3);
    // The record now asks for 5 registers; the address text still says 100.
    EXPECT_EQ(Add(record), 4);
    EXPECT_EQ(PiecesOf(reads()).back(), std::make_pair(100, 5));
}

TEST_F(OnceReadRegistration, SingleStationFillsInTheDefaultStation)
{
    struct Case {
        int32_t multiStation;
        int32_t stationQueued;  // of a record handed in with station 5
        int sizeAfterStation9;  // then the same read for station 9
    };
    for (const Case& c : {Case{0, 3, 1}, Case{1, 5, 2}}) {
        SCOPED_TRACE(c.multiStation);
        reads().clear();
        info.multiStation = c.multiStation;
        info.defaultStation = 3;
        PlcVariable first = Read("100", 7);
        first.station = 5;
        ASSERT_EQ(Add(first), 1);
        EXPECT_EQ(first.station, c.stationQueued);
        EXPECT_EQ(reads()[0].station, c.stationQueued);

        PlcVariable otherStation = Read("100", 7);
        otherStation.station = 9;
        EXPECT_EQ(Add(otherStation), c.sizeAfterStation9);
    }
}

TEST_F(OnceReadRegistration, NegativeAddressIsRefusedAndTheRecordUntouched)
{
    ASSERT_EQ(Add(Read("50", 7)), 1);
    PlcVariable record = Read("-3", 25, 5, 6);
    record.registerIndex = 44;
    record.station = 8;
    record.aux1 = 7;
    record.aux2 = 9;
    record.name = QStringLiteral("n");
    record.data = Bytes({1});
    const PlcVariable before = record;

    EXPECT_EQ(Add(record), 0);
    EXPECT_EQ(reads().size(), 1);
    ExpectSameVariable(record, before);
}

TEST_F(OnceReadRegistration, NegativeAddressIsRefusedWithoutTheLock)
{
    PlcVariable record = Read("-3", 25);
    driver->listLock.lock();
    std::future<int> result = std::async(std::launch::async, [&] { return Add(record); });
    const bool answered = result.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    driver->listLock.unlock();
    EXPECT_TRUE(answered) << "the refusal waited for the list lock";
    EXPECT_EQ(result.get(), 0);
}

TEST_F(OnceReadRegistration, CheckingPathStopsAt1024)
{
    for (int i = 0; i < 1022; ++i)
        ASSERT_EQ(Add(Read("500", 1, 1000 + i), 1), i + 1);

    // Room for two of the three pieces; the record still ends on the third.
    PlcVariable record = Read("100", 25);
    EXPECT_EQ(Add(record), 1024);
    EXPECT_EQ(PiecesOf(reads().mid(1022)), (Pieces{{100, 10}, {110, 10}}));
    EXPECT_EQ(std::make_pair(record.registerIndex, record.registerCount), std::make_pair(120, 5));

    PlcVariable another = Read("300", 25, 77);
    EXPECT_EQ(Add(another), 1024);
    EXPECT_EQ(std::make_pair(another.registerIndex, another.registerCount), std::make_pair(320, 5));

    EXPECT_EQ(Add(Read("300", 25, 77), 1), 1025);
}

TEST_F(OnceReadRegistration, HugeCountEndsAtTheBound)
{
    info.readBlockSize = 1;
    PlcVariable record = Read("0", 2147483647);
    ASSERT_EQ(Add(record), 1024);
    EXPECT_EQ(PiecesOf(reads()).back(), std::make_pair(1023, 1));
    EXPECT_EQ(std::make_pair(record.registerIndex, record.registerCount), std::make_pair(2147483646, 1));
}

TEST_F(OnceReadRegistration, ForceOneAppendsAsHandedIn)
{
    info.multiStation = 0;
    PlcVariable record = Read("100", 25);
    record.registerIndex = 44;
    record.station = 5;
    record.aux1 = 7;
    record.aux2 = 8;
    EXPECT_EQ(Add(record, 1), 1);
    ASSERT_EQ(Add(record, 1), 2);
    const auto asHandedIn = [](const PlcVariable& v) {
        return std::make_tuple(v.registerIndex, v.registerCount, v.station, v.aux1, v.aux2) ==
            std::make_tuple(44, 25, 5, 7, 8);
    };
    EXPECT_TRUE(asHandedIn(reads()[0]));
    EXPECT_TRUE(asHandedIn(reads()[1]));
    EXPECT_TRUE(asHandedIn(record));
}

TEST_F(OnceReadRegistration, NullRecordIsRefused)
{
    ASSERT_EQ(Add(Read("50", 7)), 1);
    for (int force : {0, 1}) {
        SCOPED_TRACE(force);
        EXPECT_EQ(tavkon::AddListOnceReadVar(*driver, nullptr, force), 0);
        EXPECT_EQ(reads().size(), 1);
    }
}

TEST_F(OnceReadRegistration, PiecesOfOneCallAppearTogether)
{
    // Thirty calls of thirty pieces each: 900 entries, inside the bound. A
    // reader that takes the lock between the calls must never see a call's
    // pieces only partly queued; a few rounds make a missed window unlikely.
    constexpr int kCalls = 30;
    constexpr int kPieces = 30;
    info.readBlockSize = 1;
    int partial = 0;
    for (int round = 0; round < 5; ++round) {
        reads().clear();
        std::atomic<bool> reading{false};
        std::atomic<bool> done{false};
        std::thread registrar([&] {
            while (!reading)
                std::this_thread::yield();
            for (int id = 0; id < kCalls; ++id) {
                PlcVariable record = Read("0", kPieces, id);
                tavkon::AddListOnceReadVar(*driver, &record, 0);
            }
            done = true;
        });
        while (!done) {
            driver->listLock.lock();
            const int size = static_cast<int>(reads().size());
            driver->listLock.unlock();
            reading = true;
            if (size % kPieces != 0)
                ++partial;
        }
        registrar.join();
        EXPECT_EQ(reads().size(), kCalls * kPieces);
    }
    EXPECT_EQ(partial, 0) << "a reader saw a split read only partly queued";
}

}  // namespace
}  // namespace tavkon::test
