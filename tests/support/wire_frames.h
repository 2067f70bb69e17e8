// Shared by the encoder tests: literal byte rows, data that a marker byte
// follows in memory, and a fixture whose sendQueue and ComInfo show exactly
// what an encoder queued and touched.
#ifndef TAVKON_TESTS_WIRE_FRAMES_H
#define TAVKON_TESTS_WIRE_FRAMES_H

#include "support/qt_compat.h"
#include "support/test_host.h"

#include <cstdint>
#include <cstring>
#include <list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace tavkon::test {

// A frame or data row as literal bytes: {0x3E, 0x30, ...}.
using ByteRow = std::vector<uint8_t>;

inline QByteArray ToBytes(const ByteRow& row)
{
    return QByteArray(reinterpret_cast<const char*>(row.data()), static_cast<int>(row.size()));
}

// Upper-case hex with spaces, the way docs/protocol.md writes frames; failures
// then show both frames side by side.
inline std::string Hex(const QByteArray& bytes)
{
    return StdString(SpacedHex(bytes).toUpper());
}

inline constexpr char kMarker = '\xEE';

// `bytes` as a QByteArray whose size is exactly bytes.size() while the byte
// right after its end in memory is kMarker, not a terminating 0. An encoder
// that reads past the end of `data` then picks up the marker. The storage
// lives for the whole test run, so copies in sendQueue never dangle.
inline QByteArray FollowedByMarker(const QByteArray& bytes)
{
    static std::list<QByteArray> storage;
    storage.push_back(bytes + kMarker);
    return QByteArray::fromRawData(storage.back().constData(), bytes.size());
}

inline void ExpectSameVariable(const PlcVariable& actual, const PlcVariable& expected)
{
    EXPECT_EQ(actual.id, expected.id);
    EXPECT_EQ(actual.subId, expected.subId);
    EXPECT_EQ(actual.direction, expected.direction);
    EXPECT_EQ(actual.variant, expected.variant);
    EXPECT_EQ(actual.linkTag, expected.linkTag);
    EXPECT_EQ(actual.resultCode, expected.resultCode);
    EXPECT_EQ(actual.name, expected.name);
    EXPECT_EQ(actual.addressText, expected.addressText);
    EXPECT_EQ(actual.kind, expected.kind);
    EXPECT_EQ(actual.registerIndex, expected.registerIndex);
    EXPECT_EQ(actual.station, expected.station);
    EXPECT_EQ(actual.registerCount, expected.registerCount);
    EXPECT_EQ(actual.aux1, expected.aux1);
    EXPECT_EQ(actual.aux2, expected.aux2);
    EXPECT_EQ(Hex(actual.data), Hex(expected.data));
}

// A variable whose every member holds something, so that a lost or changed
// member shows in the queued copy. Station 1, kind 0, register 20, one
// register, value 0x1234.
inline PlcVariable FilledVariable()
{
    PlcVariable v;
    v.id = 3;
    v.subId = 9;
    v.direction = 0;
    v.variant = 4;
    v.linkTag = 5;
    v.resultCode = 6;
    v.name = QStringLiteral("speed");
    v.addressText = QStringLiteral("20");
    v.kind = 0;
    v.registerIndex = 20;
    v.station = 1;
    v.registerCount = 1;
    v.aux1 = 11;
    v.aux2 = 12;
    v.data = Bytes({0x34, 0x12});
    return v;
}

// The marker entry an encoder must queue behind and leave alone.
inline PendingFrame MarkerEntry()
{
    PendingFrame marker;
    marker.frame = QByteArray("\xA5MARK");
    marker.frameLength = 5;
    marker.expectedReplyLength = -7;
    marker.replyDataOffset = -8;
    marker.replyDataLength = -9;
    marker.variable.id = 77;
    return marker;
}

// sendQueue starts with a marker entry; ComInfo starts with counters an
// encoder must replace and host words it must never touch. Tests change
// what they need, then call an encoder through Run(), which takes the
// snapshot of ComInfo that the checks compare against.
class EncoderTest : public DriverTest {
protected:
    EncoderTest()
    {
        driver->sendQueue.append(MarkerEntry());
        info.hostWord0 = 100;
        info.hostWord1 = 101;
        info.hostWord2 = 102;
        info.hostWord3 = 103;
        info.hostWord5 = 105;
        info.failureCount = 108;
        info.hostWord10 = 110;
        info.framesPerRequest = 7;
        info.framesAnswered = 5;
        info.hostWord13 = 113;
        info.linkTag = 115;
        info.writeMode = 116;
        info.cycleComplete = 117;
        info.callbackContext = 118;
        for (int i = 0; i < 13; ++i)
            info.hostWords[i] = 200 + i;
        std::memcpy(imageBefore, driver->registerImage, sizeof imageBefore);
    }

    template <typename Encoder>
    void Run(Encoder encoder, const PlcVariable& variable)
    {
        infoBefore = info;
        std::memcpy(imageBefore, driver->registerImage, sizeof imageBefore);
        encoder(*driver, variable);
    }

    void ExpectMarkerIntact() const
    {
        ASSERT_GE(driver->sendQueue.size(), 1);
        const PendingFrame& marker = driver->sendQueue.first();
        EXPECT_EQ(Hex(marker.frame), "A5 4D 41 52 4B");
        EXPECT_EQ(marker.frameLength, 5);
        EXPECT_EQ(marker.expectedReplyLength, -7);
        EXPECT_EQ(marker.replyDataOffset, -8);
        EXPECT_EQ(marker.replyDataLength, -9);
        EXPECT_EQ(marker.variable.id, 77);
    }

    // Exactly one new entry behind the marker, holding exactly `expected`;
    // in ComInfo only framesAnswered (now 0) and framesPerRequest (now 1)
    // changed. Null when nothing was queued.
    const PendingFrame* ExpectQueued(const QByteArray& expected) const
    {
        ExpectMarkerIntact();
        EXPECT_EQ(driver->sendQueue.size(), 2);
        if (driver->sendQueue.size() < 2)
            return nullptr;
        const PendingFrame& entry = driver->sendQueue.last();
        EXPECT_EQ(Hex(entry.frame), Hex(expected));
        EXPECT_EQ(entry.frame.size(), expected.size());
        EXPECT_EQ(entry.frameLength, expected.size());
        EXPECT_EQ(entry.spare1, 0);
        EXPECT_EQ(entry.spare2, 0);
        EXPECT_EQ(entry.spare3, 0);
        EXPECT_EQ(info.framesAnswered, 0);
        EXPECT_EQ(info.framesPerRequest, 1);
        ComInfo others = info;
        others.framesAnswered = infoBefore.framesAnswered;
        others.framesPerRequest = infoBefore.framesPerRequest;
        EXPECT_EQ(std::memcmp(&others, &infoBefore, sizeof others), 0) << "another ComInfo word changed";
        return &entry;
    }

    // Nothing appended and not one word of ComInfo changed.
    void ExpectNothingQueued() const
    {
        ExpectMarkerIntact();
        EXPECT_EQ(driver->sendQueue.size(), 1);
        EXPECT_EQ(info.framesAnswered, infoBefore.framesAnswered);
        EXPECT_EQ(info.framesPerRequest, infoBefore.framesPerRequest);
        EXPECT_EQ(std::memcmp(&info, &infoBefore, sizeof info), 0) << "ComInfo changed";
    }

    // The register image as it was before Run(), except the listed changes.
    void ExpectImage(const std::vector<std::pair<int, uint16_t>>& changes = {}) const
    {
        uint16_t expected[Tavkon::kRegisterCount];
        std::memcpy(expected, imageBefore, sizeof expected);
        for (const auto& change : changes)
            expected[change.first] = change.second;
        for (int reg = 0; reg < Tavkon::kRegisterCount; ++reg)
            EXPECT_EQ(driver->registerImage[reg], expected[reg]) << "register " << reg;
        EXPECT_EQ(driver->localRegisterArgs[0] | driver->localRegisterArgs[1] | driver->localRegisterArgs[2], 0)
            << "written past the register image";
    }

    // imageLock is free again once the encoder has returned.
    void ExpectImageLockFree() const
    {
        const bool free = driver->imageLock.tryLock();
        EXPECT_TRUE(free) << "imageLock is still held";
        if (free)
            driver->imageLock.unlock();  // a lock this thread does not own must not be unlocked
    }

    ComInfo infoBefore{};
    uint16_t imageBefore[Tavkon::kRegisterCount];
};

}  // namespace tavkon::test

#endif
