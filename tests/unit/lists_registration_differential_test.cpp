// Registration against a plain model of it: random sequences of writes,
// once-reads, queued register writes and the list changes the scheduler and
// the dispatcher make, run on a driver and on a model that walks its lists
// the straightforward way. After every step both must hold the same lists,
// entry by entry and member by member, and have returned the same results.
#include "core/register_data.h"
#include "lists/registration.h"
#include "support/qt_compat.h"
#include "support/test_host.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>

namespace tavkon::test {
namespace {

constexpr int kBound = 1024;

// The registration rules, each walk written out.
class ReferenceLists {
public:
    explicit ReferenceLists(const ComInfo& info) : info_(info) {}

    int AddWrite(const PlcVariable& record, int force)
    {
        if (force == 1 || writes.size() <= 1) {
            writes.append(record);
            return writes.size();
        }
        for (int i = 1; i < writes.size(); ++i) {
            const PlcVariable& entry = writes[i];
            if (entry.station == record.station && entry.kind == record.kind &&
                entry.registerIndex == record.registerIndex && entry.registerCount == record.registerCount) {
                writes[i] = record;
                ++replaced;
                return writes.size();
            }
        }
        if (writes.size() < kBound)
            writes.append(record);
        return writes.size();
    }

    int AddOnceRead(PlcVariable& record, int force)
    {
        if (force == 1) {
            onceReads.append(record);
            return onceReads.size();
        }
        int64_t first = record.registerIndex;
        if (record.kind == 0) {
            const int converted = record.addressText.toInt(nullptr, 10);
            if (converted < 0)
                return 0;
            first = converted;
        }
        const int32_t total = record.registerCount;
        record.aux1 = 0;
        record.aux2 = 0;
        if (info_.multiStation == 0)
            record.station = info_.defaultStation;
        record.registerIndex = static_cast<int32_t>(first);

        // Pieces, their sizes, and how many fit below 2^31 from `first`.
        const int32_t block = info_.readBlockSize;
        int64_t pieces = 0;
        int32_t step = 0;
        int32_t last = total;
        int64_t formed = 0;
        if (block <= 0) {
            pieces = total != 0 ? 1 : 0;
            formed = pieces;
        } else {
            const int32_t rest = total % block;
            pieces = total / block + (rest != 0 ? 1 : 0);
            step = block;
            last = rest != 0 ? rest : block;
            formed = std::min<int64_t>(pieces, (INT32_MAX - first) / block + 1);
        }
        const auto form = [&](int64_t i) {
            record.registerIndex = static_cast<int32_t>(first + i * step);
            record.registerCount = i == pieces - 1 ? last : step;
        };
        for (int64_t i = 0; i < formed; ++i) {
            if (onceReads.size() >= kBound) {
                form(formed - 1);
                break;
            }
            form(i);
            bool queued = false;
            for (const PlcVariable& entry : onceReads) {
                queued = queued ||
                    (entry.id == record.id && entry.subId == record.subId && entry.station == record.station &&
                     entry.kind == record.kind && entry.registerIndex == record.registerIndex &&
                     entry.registerCount == record.registerCount);
            }
            if (!queued)
                onceReads.append(record);
        }
        return onceReads.size();
    }

    QList<PlcVariable> writes;
    QList<PlcVariable> onceReads;
    int replaced = 0;  // writes folded into a waiting one

private:
    const ComInfo& info_;
};

std::string Describe(const PlcVariable& v)
{
    std::ostringstream out;
    out << v.id << ' ' << v.subId << ' ' << v.direction << ' ' << v.variant << ' ' << v.linkTag << ' ' << v.resultCode
        << " '" << v.name.toStdString() << "' '" << v.addressText.toStdString() << "' " << v.kind << ' '
        << v.registerIndex << ' ' << v.station << ' ' << v.registerCount << ' ' << v.aux1 << ' ' << v.aux2 << ' '
        << StdString(v.data.toHex());
    return out.str();
}

bool Same(const PlcVariable& a, const PlcVariable& b)
{
    return a.id == b.id && a.subId == b.subId && a.direction == b.direction && a.variant == b.variant &&
        a.linkTag == b.linkTag && a.resultCode == b.resultCode && a.name == b.name && a.addressText == b.addressText &&
        a.kind == b.kind && a.registerIndex == b.registerIndex && a.station == b.station &&
        a.registerCount == b.registerCount && a.aux1 == b.aux1 && a.aux2 == b.aux2 && a.data == b.data;
}

// Empty when equal; else the first difference.
std::string Difference(const QList<PlcVariable>& actual, const QList<PlcVariable>& expected)
{
    for (int i = 0; i < std::min(actual.size(), expected.size()); ++i) {
        if (!Same(actual[i], expected[i]))
            return "entry " + std::to_string(i) + ": " + Describe(actual[i]) + " instead of " + Describe(expected[i]);
    }
    if (actual.size() != expected.size())
        return std::to_string(actual.size()) + " entries instead of " + std::to_string(expected.size());
    return std::string();
}

// Narrow domains make writes fold and pieces repeat; wide ones fill the
// lists to their bound.
struct Domain {
    const char* name;
    int registers;
    int steps;
};

class RegistrationDifferential : public DriverTest, public ::testing::WithParamInterface<Domain> {
protected:
    PlcVariable RandomWrite()
    {
        PlcVariable v;
        v.id = Pick(0, 20);
        v.subId = Pick(-1, 2);
        v.direction = 1;
        v.name = QString::number(Pick(0, 3));
        v.addressText = QString::number(Pick(0, 3));
        v.kind = Pick(0, 1);
        v.registerIndex = Pick(0, GetParam().registers);
        v.station = Pick(1, 2);
        v.registerCount = Pick(1, 2);
        v.aux1 = Pick(-1, 1);
        v.data = QByteArray(Pick(0, 4), static_cast<char>(Pick(0, 255)));
        return v;
    }

    PlcVariable RandomOnceRead()
    {
        PlcVariable v;
        v.id = Pick(0, 2);
        v.subId = Pick(0, 1);
        v.kind = Pick(0, 3) == 0 ? 0 : 5;
        v.addressText = QString::number(Pick(-2, GetParam().registers));
        v.registerIndex = Pick(0, 4) == 0 ? INT32_MAX - Pick(0, 30) : Pick(0, GetParam().registers);
        v.station = Pick(1, 3);
        v.registerCount = Pick(-3, GetParam().registers / 2 + 3);
        v.aux1 = 7;
        return v;
    }

    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

    // One random step on both sides.
    void Step(ReferenceLists& model, int step)
    {
        const int force = Pick(0, 5) == 0 ? 1 : Pick(0, 3) == 0 ? 2 : 0;
        switch (Pick(0, 11)) {
        case 0:
        case 1:
        case 2:
        case 3: {
            const PlcVariable write = RandomWrite();
            ASSERT_EQ(tavkon::AddListWriteVar(*driver, &write, force), model.AddWrite(write, force)) << step;
            break;
        }
        case 4:
        case 5:
        case 6: {
            info.readBlockSize = std::vector<int>{-1, 0, 1, 3, 10}[Pick(0, 4)];
            info.multiStation = Pick(0, 1);
            PlcVariable ours = RandomOnceRead();
            PlcVariable theirs = ours;
            ASSERT_EQ(tavkon::AddListOnceReadVar(*driver, &ours, force), model.AddOnceRead(theirs, force)) << step;
            ASSERT_EQ(Describe(ours), Describe(theirs)) << "the caller's record, step " << step;
            break;
        }
        case 7: {
            // Queued register writes: one AddListWriteVar call per register.
            info.writeMode = 2;
            info.multiStation = Pick(0, 1);
            const int first = Pick(0, GetParam().registers);
            const int count = Pick(1, 40);
            QByteArray values(2 * count - Pick(0, 1), static_cast<char>(Pick(0, 255)));
            int expected = 0;
            PlcVariable write;
            write.id = Pick(0, 5);
            write.subId = -1;
            write.direction = 1;
            write.name = QStringLiteral("w");
            write.addressText = QString::number(first);
            write.station = info.multiStation != 0 ? 2 : info.defaultStation;
            write.registerCount = 1;
            for (int i = 0; i < count; ++i) {
                write.registerIndex = first + i;
                write.data = values.mid(2 * i, 2);
                if (write.data.size() < 2)
                    write.data.append(QByteArray(2 - write.data.size(), '\0'));
                expected = model.AddWrite(write, 0);
            }
            ASSERT_EQ(
                tavkon::SetRegisterData(*driver, write.name, 0, write.addressText, 2, values, count, write.id, -1),
                expected)
                << step;
            break;
        }
        case 8:
        case 9:
            // Served heads leave their lists.
            if (!model.writes.isEmpty() && Pick(0, 1) == 0) {
                driver->writeList.removeFirst();
                model.writes.removeFirst();
            }
            if (!model.onceReads.isEmpty() && Pick(0, 1) == 0) {
                driver->onceReadList.removeFirst();
                model.onceReads.removeFirst();
            }
            break;
        case 10: {
            // The multi-station purge after a give-up.
            if (Pick(0, 9) != 0)
                break;
            const int station = Pick(1, 3);
            const auto atStation = [station](const PlcVariable& entry) { return entry.station == station; };
            driver->writeList.removeIf(atStation);
            model.writes.erase(std::remove_if(model.writes.begin(), model.writes.end(), atStation), model.writes.end());
            break;
        }
        default:
            if (Pick(0, 60) == 0) {  // the single-station purge
                driver->writeList.clear();
                model.writes.clear();
            }
            break;
        }
    }

    std::mt19937 random{20240517};
};

TEST_P(RegistrationDifferential, SameListsAsTheStraightforwardWalk)
{
    ReferenceLists model(info);
    int longestWrites = 0;
    int longestOnceReads = 0;
    for (int step = 0; step < GetParam().steps; ++step) {
        Step(model, step);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(Difference(driver->writeList, model.writes), "") << "writeList after step " << step;
        ASSERT_EQ(Difference(driver->onceReadList, model.onceReads), "") << "onceReadList after step " << step;
        longestWrites = std::max(longestWrites, static_cast<int>(model.writes.size()));
        longestOnceReads = std::max(longestOnceReads, static_cast<int>(model.onceReads.size()));
    }
    // The run met what it is meant to meet: folded writes, and in the wide
    // domain both bounds.
    EXPECT_GT(model.replaced, 0);
    if (GetParam().registers > kBound) {
        EXPECT_GE(longestWrites, kBound);
        EXPECT_GE(longestOnceReads, kBound);
    }
}

INSTANTIATE_TEST_SUITE_P(Domains, RegistrationDifferential,
                         ::testing::Values(Domain{"Narrow", 12, 3000}, Domain{"Wide", 4000, 4000}),
                         [](const testing::TestParamInfo<Domain>& info) { return info.param.name; });

}  // namespace
}  // namespace tavkon::test
