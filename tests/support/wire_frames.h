// Checks shared by the encoder tests: a marker entry ahead in sendQueue, the
// exact bytes of a queued frame, and whole-record comparisons.
#ifndef TAVKON_TESTS_WIRE_FRAMES_H
#define TAVKON_TESTS_WIRE_FRAMES_H

#include "support/test_host.h"

#include <cstring>
#include <string>
#include <vector>

namespace tavkon::test {

inline QByteArray ToBytes(const std::vector<int>& values)
{
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

inline std::string Hex(const QByteArray& bytes)
{
    return bytes.toHex(' ').toUpper().toStdString();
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

// A variable whose every member holds something, so a lost or changed
// member shows in the queued copy.
inline PlcVariable FilledVariable()
{
    PlcVariable v;
    v.id = 3;
    v.subId = 9;
    v.direction = 1;
    v.variant = 4;
    v.linkTag = 0;
    v.resultCode = 6;
    v.name = QStringLiteral("speed");
    v.addressText = QStringLiteral("20");
    v.kind = 0;
    v.registerIndex = 20;
    v.station = 1;
    v.registerCount = 1;
    v.aux1 = 0;
    v.aux2 = 0;
    v.data = Bytes({0x34, 0x12});
    return v;
}

// sendQueue starts with a marker entry: an encoder must append behind it and
// leave it as it was; ComInfo starts with counters the encoder must replace.
class EncoderTest : public DriverTest {
protected:
    EncoderTest()
    {
        PendingFrame marker;
        marker.frame = QByteArray("\xA5MARK");
        marker.frameLength = 5;
        marker.expectedReplyLength = -7;
        driver->sendQueue.append(marker);
        info.framesAnswered = 5;
        info.framesPerRequest = 7;
        infoBefore = info;
    }

    void ExpectMarkerIntact() const
    {
        ASSERT_GE(driver->sendQueue.size(), 1);
        const PendingFrame& marker = driver->sendQueue.first();
        EXPECT_EQ(Hex(marker.frame), "A5 4D 41 52 4B");
        EXPECT_EQ(marker.frameLength, 5);
        EXPECT_EQ(marker.expectedReplyLength, -7);
    }

    // Exactly one new entry, holding exactly `expected` and nothing beyond.
    const PendingFrame& ExpectQueued(const QByteArray& expected) const
    {
        ExpectMarkerIntact();
        EXPECT_EQ(driver->sendQueue.size(), 2);
        const PendingFrame& entry = driver->sendQueue.last();
        EXPECT_EQ(Hex(entry.frame), Hex(expected));
        EXPECT_EQ(entry.frameLength, entry.frame.size());
        EXPECT_EQ(entry.frame.constData()[entry.frame.size()], '\0') << "written past the frame's end";
        EXPECT_EQ(entry.spare1 | entry.spare2 | entry.spare3, 0);
        EXPECT_EQ(info.framesAnswered, 0);
        EXPECT_EQ(info.framesPerRequest, 1);
        return entry;
    }

    void ExpectNothingQueued() const
    {
        ExpectMarkerIntact();
        EXPECT_EQ(driver->sendQueue.size(), 1);
        EXPECT_EQ(std::memcmp(&info, &infoBefore, sizeof info), 0) << "ComInfo changed";
    }

    ComInfo infoBefore;
};

}  // namespace tavkon::test

#endif
