#include "sim/protocol.h"

namespace tavkon::sim {

namespace {

constexpr char kStart = '>';
constexpr char kReturn = '\r';
constexpr char kAck = 'A';

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Value of `digits` hex digits at `pos`, or -1 if any is not a hex digit.
int HexValue(const QByteArray& bytes, int pos, int digits)
{
    int value = 0;
    for (int i = 0; i < digits; ++i) {
        const int d = HexDigit(bytes[pos + i]);
        if (d < 0)
            return -1;
        value = value * 16 + d;
    }
    return value;
}

// Registers of the "x" block in wire order, with their digit counts.
struct BlockSlot {
    int reg;
    int digits;
};
constexpr BlockSlot kXBlock[] = {{10, 4}, {11, 4}, {12, 4}, {13, 4}, {14, 4}, {15, 4}, {16, 4},
                                 {17, 4}, {18, 2}, {19, 2}, {20, 4}, {21, 4}, {22, 4}, {23, 4},
                                 {24, 4}, {25, 4}, {26, 4}, {27, 4}, {28, 4}, {29, 2}};
// Registers of the "M" write in wire order.
constexpr int kMultiWrite[] = {21, 22, 23, 24, 16};

uint32_t BigEndian(const QByteArray& bytes, int pos, int size)
{
    uint32_t value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | static_cast<uint8_t>(bytes[pos + i]);
    return value;
}

}  // namespace

void AppendHex2(QByteArray& out, unsigned value)
{
    static const char digits[] = "0123456789ABCDEF";
    out.append(digits[(value >> 4) & 0xF]);
    out.append(digits[value & 0xF]);
}

void AppendHex4(QByteArray& out, unsigned value)
{
    AppendHex2(out, (value >> 8) & 0xFF);
    AppendHex2(out, value & 0xFF);
}

unsigned SumLow8(const QByteArray& bytes, int from, int count)
{
    unsigned sum = 0;
    for (int i = from; i < from + count; ++i)
        sum += static_cast<uint8_t>(bytes[i]);
    return sum & 0xFF;
}

QByteArray AsciiResponder::ReadReply(char command) const
{
    // Built in place and copied once: a reply is on every exchange's path.
    static const char kDigits[] = "0123456789ABCDEF";
    char reply[4 + 4 * 20];
    int n = 1;
    auto hex = [&](unsigned value, int digits) {
        for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
            reply[n++] = kDigits[(value >> shift) & 0xF];
    };
    switch (command) {
    case 't':
        hex(model_.Get(2) & 0xFF, 2);
        break;
    case 'v':
        hex(model_.Get(0) & 0xFF, 2);
        break;
    case 'a':
        hex(model_.Get(6), 4);
        break;
    case 's':
        hex(model_.Get(4), 4);
        break;
    case 'x':
        for (const BlockSlot& slot : kXBlock)
            hex(slot.digits == 4 ? model_.Get(slot.reg) : model_.Get(slot.reg) & 0xFF, slot.digits);
        break;
    case 'b':  // the driver takes nothing from this block; it carries 30..39
        for (int reg = 30; reg < 40; ++reg)
            hex(model_.Get(reg), 4);
        break;
    default:
        return {};
    }
    unsigned sum = 0;
    for (int i = 1; i < n; ++i)
        sum += static_cast<uint8_t>(reply[i]);
    reply[0] = kAck;
    hex(sum & 0xFF, 2);
    reply[n++] = kReturn;
    return QByteArray(reply, n);
}

QByteArray AsciiResponder::Answer(const QByteArray& frame)
{
    const int size = frame.size();
    if (size < 7 || frame[0] != kStart || frame[size - 1] != kReturn)
        return {};
    const int check = HexValue(frame, size - 3, 2);
    if (check < 0 || static_cast<unsigned>(check) != SumLow8(frame, 1, size - 4))
        return {};
    if (HexValue(frame, 1, 2) != station_)
        return {};

    const char command = frame[3];
    if (command == 'S') {
        if (size != 11)
            return {};
        const int value = HexValue(frame, 4, 4);
        if (value < 0)
            return {};
        model_.Set(20, static_cast<uint16_t>(value));
        return QByteArray("A\r");
    }
    if (command == 'M') {
        if (size != kLongestAsciiRequest)
            return {};
        int values[5];
        for (int i = 0; i < 5; ++i) {
            values[i] = HexValue(frame, 4 + 4 * i, 4);
            if (values[i] < 0)
                return {};
        }
        for (int i = 0; i < 5; ++i)
            model_.Set(kMultiWrite[i], static_cast<uint16_t>(values[i]));
        return QByteArray("A\r");
    }
    if (size != 7)
        return {};
    return ReadReply(command);
}

QByteArray BinaryResponder::Answer(const QByteArray& frame)
{
    const int size = frame.size();
    if (size < kShortestBinaryRequest || static_cast<uint8_t>(frame[0]) != (size & 0xFF))
        return {};
    if (static_cast<uint8_t>(frame[size - 1]) != SumLow8(frame, 0, size - 1))
        return {};
    const int station = static_cast<uint8_t>(frame[4]);
    if (station != 0 && station != station_)
        return {};

    const int kind = static_cast<int>(BigEndian(frame, 5, 2));
    const int first = static_cast<int32_t>(BigEndian(frame, 7, 4));
    const int count = static_cast<int>(BigEndian(frame, 11, 2));
    const int dataSize = size - kShortestBinaryRequest;
    if (kind == 0) {
        for (int k = 0; k < count && 2 * k + 2 <= dataSize; ++k) {
            const int low = static_cast<uint8_t>(frame[21 + 2 * k]);
            const int high = static_cast<uint8_t>(frame[22 + 2 * k]);
            model_.Set(first + k, static_cast<uint16_t>(low | high << 8));
        }
    }
    if (station == 0)
        return {};
    // "A", then id, direction, link tag, station and the register count as
    // they came, then CR: the driver reads only the first and last byte.
    QByteArray reply;
    reply.reserve(8);
    reply.append(kAck);
    reply.append(frame.mid(1, 4));
    reply.append(frame.mid(11, 2));
    reply.append(kReturn);
    return reply;
}

bool AsciiFramer::Push(char byte)
{
    if (byte == kStart) {
        frame_.resize(0);
        frame_.append(byte);
        collecting_ = true;
        return false;
    }
    if (!collecting_)
        return false;
    frame_.append(byte);
    if (byte == kReturn) {
        collecting_ = false;
        return true;
    }
    if (frame_.size() >= kLongestAsciiRequest)  // no request is this long without its CR
        Reset();
    return false;
}

void AsciiFramer::Reset()
{
    frame_.resize(0);
    collecting_ = false;
}

bool BinaryFramer::Push(char byte)
{
    if (complete_)
        Reset();
    if (frame_.isEmpty() && static_cast<uint8_t>(byte) < kShortestBinaryRequest)
        return false;  // cannot start a frame
    frame_.append(byte);
    if (frame_.size() == static_cast<uint8_t>(frame_[0])) {
        complete_ = true;
        return true;
    }
    return false;
}

void BinaryFramer::Reset()
{
    frame_.clear();
    complete_ = false;
}

}  // namespace tavkon::sim
