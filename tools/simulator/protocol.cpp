// The simulated controller's answers to each request, and the framers of both variants.
#include "simulator/protocol.h"

#include <algorithm>
#include <cstring>

namespace tavkon::sim {

namespace {

constexpr char kStart = '>';
constexpr char kReturn = '\r';
constexpr char kAck = 'A';

// The two bytes that end a frame's run, the start character and CR: a
// frame's bytes are scanned with a look-up each.
struct FrameMarks {
    bool of[256] = {};

    constexpr FrameMarks()
    {
        of[static_cast<uint8_t>(kStart)] = true;
        of[static_cast<uint8_t>(kReturn)] = true;
    }
};
constexpr FrameMarks kFrameMarks;

bool Marked(const char* byte)
{
    return kFrameMarks.of[static_cast<uint8_t>(*byte)];
}

// Value of `digits` hex digits at `pos`, or -1 if any is not a hex digit.
int HexValue(std::string_view bytes, int pos, int digits)
{
    int value = 0;
    for (int i = 0; i < digits; ++i) {
        const int d = HexDigitValue(bytes[pos + i]);
        if (d < 0)
            return -1;
        value = value * 16 + d;
    }
    return value;
}

// Registers of the "M" write in wire order.
constexpr int kMultiWrite[] = {21, 22, 23, 24, 16};

uint32_t BigEndian(std::string_view bytes, int pos, int size)
{
    uint32_t value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | static_cast<uint8_t>(bytes[pos + i]);
    return value;
}

// Every byte value's two hex digits, high nibble first, and their byte sum:
// a reply's data is written and summed a look-up a byte.
struct HexPairs {
    char digits[256][2] = {};
    uint8_t sum[256] = {};

    constexpr HexPairs()
    {
        constexpr char kDigits[] = "0123456789ABCDEF";
        for (int value = 0; value < 256; ++value) {
            digits[value][0] = kDigits[value >> 4];
            digits[value][1] = kDigits[value & 0xF];
            sum[value] = static_cast<uint8_t>(digits[value][0] + digits[value][1]);
        }
    }
};
constexpr HexPairs kHexPairs;

// Writes hex digits into a reply and keeps the byte sum of what it wrote,
// which the reply's check digits carry.
struct HexWriter {
    char* at;
    unsigned sum = 0;

    // Two digits of the low byte of `value`.
    void Byte(unsigned value)
    {
        const uint8_t byte = value & 0xFF;
        std::memcpy(at, kHexPairs.digits[byte], 2);
        at += 2;
        sum += kHexPairs.sum[byte];
    }
    void Word(unsigned value)
    {
        Byte(value >> 8);
        Byte(value);
    }
};

std::string_view View(const QByteArray& bytes)
{
    return {bytes.constData(), static_cast<size_t>(bytes.size())};
}

int Acknowledge(char* reply)
{
    reply[0] = kAck;
    reply[1] = kReturn;
    return 2;
}

}  // namespace

bool IsBroadcast(std::string_view binaryFrame)
{
    return binaryFrame.size() >= static_cast<size_t>(kShortestBinaryRequest) && binaryFrame[4] == 0;
}

unsigned SumLow8(std::string_view bytes, int from, int count)
{
    unsigned sum = 0;
    for (int i = from; i < from + count; ++i)
        sum += static_cast<uint8_t>(bytes[i]);
    return sum & 0xFF;
}

namespace {

// Where each read command's reply is kept, -1 for a command that reads nothing.
struct ReadSlots {
    int8_t of[256] = {};

    constexpr ReadSlots()
    {
        for (int c = 0; c < 256; ++c)
            of[c] = -1;
        const char commands[] = "tvasxb";
        for (int slot = 0; slot < 6; ++slot)
            of[static_cast<uint8_t>(commands[slot])] = static_cast<int8_t>(slot);
    }
};
constexpr ReadSlots kReadSlots;

int ReadSlot(char command)
{
    return kReadSlots.of[static_cast<uint8_t>(command)];
}

}  // namespace

int AsciiResponder::KnownReply(std::string_view frame, char* reply) const
{
    if (frame.size() != kReadRequestSize)
        return 0;
    const int slot = ReadSlot(frame[3]);
    if (slot < 0)
        return 0;
    const CachedReply& kept = cached_[slot];
    // The same bytes were checked when the reply was built.
    if (kept.size == 0 || kept.version != model_.version() ||
        std::memcmp(kept.request, frame.data(), kReadRequestSize) != 0)
        return 0;
    // The whole room: a copy of fixed size is a few moves, not a call.
    std::memcpy(reply, kept.bytes, kLongestReply);
    return kept.size;
}

int AsciiResponder::ReadReply(std::string_view frame, char* reply)
{
    const int slot = ReadSlot(frame[3]);
    if (slot < 0)
        return 0;
    CachedReply& kept = cached_[slot];
    kept.size = BuildReadReply(frame[3], kept.bytes);
    kept.version = model_.version();
    std::memcpy(kept.request, frame.data(), kReadRequestSize);
    std::memcpy(reply, kept.bytes, static_cast<size_t>(kept.size));
    return kept.size;
}

int AsciiResponder::BuildReadReply(char command, char* reply) const
{
    HexWriter data{reply + 1};
    switch (command) {
    case 't': data.Byte(model_.Get(2)); break;
    case 'v': data.Byte(model_.Get(0)); break;
    case 'a': data.Word(model_.Get(6)); break;
    case 's': data.Word(model_.Get(4)); break;
    case 'x':  // 10..29 in wire order; 18, 19 and 29 go as two digits
        for (int reg = 10; reg < 18; ++reg)
            data.Word(model_.Get(reg));
        data.Byte(model_.Get(18));
        data.Byte(model_.Get(19));
        for (int reg = 20; reg < 29; ++reg)
            data.Word(model_.Get(reg));
        data.Byte(model_.Get(29));
        break;
    case 'b':  // the driver takes nothing from this block; it carries 30..39
        for (int reg = 30; reg < 40; ++reg)
            data.Word(model_.Get(reg));
        break;
    default: return 0;
    }
    reply[0] = kAck;
    data.Byte(data.sum);
    *data.at++ = kReturn;
    return static_cast<int>(data.at - reply);
}

int AsciiResponder::Answer(std::string_view frame, char* reply)
{
    if (const int known = KnownReply(frame, reply))
        return known;
    return AnswerChecked(frame, reply);
}

int AsciiResponder::AnswerChecked(std::string_view frame, char* reply)
{
    const int size = static_cast<int>(frame.size());
    if (size < 7 || frame[0] != kStart || frame[size - 1] != kReturn)
        return 0;
    const int check = HexValue(frame, size - 3, 2);
    if (check < 0 || static_cast<unsigned>(check) != SumLow8(frame, 1, size - 4))
        return 0;
    if (HexValue(frame, 1, 2) != station_)
        return 0;

    const char command = frame[3];
    if (command == 'S') {
        if (size != 11)
            return 0;
        const int value = HexValue(frame, 4, 4);
        if (value < 0)
            return 0;
        model_.Set(20, static_cast<uint16_t>(value));
        return Acknowledge(reply);
    }
    if (command == 'M') {
        if (size != kLongestAsciiRequest)
            return 0;
        int values[5];
        for (int i = 0; i < 5; ++i) {
            values[i] = HexValue(frame, 4 + 4 * i, 4);
            if (values[i] < 0)
                return 0;
        }
        for (int i = 0; i < 5; ++i)
            model_.Set(kMultiWrite[i], static_cast<uint16_t>(values[i]));
        return Acknowledge(reply);
    }
    if (size != kReadRequestSize)
        return 0;
    return ReadReply(frame, reply);
}

QByteArray AsciiResponder::Answer(const QByteArray& frame)
{
    char reply[kLongestReply];
    return QByteArray(reply, Answer(View(frame), reply));
}

int BinaryResponder::Answer(std::string_view frame, char* reply)
{
    const int size = static_cast<int>(frame.size());
    if (size < kShortestBinaryRequest || static_cast<uint8_t>(frame[0]) != (size & 0xFF))
        return 0;
    if (static_cast<uint8_t>(frame[size - 1]) != SumLow8(frame, 0, size - 1))
        return 0;
    const int station = static_cast<uint8_t>(frame[4]);
    if (station != 0 && station != station_)
        return 0;

    const int kind = static_cast<int>(BigEndian(frame, 5, 2));
    const int first = static_cast<int32_t>(BigEndian(frame, 7, 4));
    const int count = static_cast<int>(BigEndian(frame, 11, 2));
    const int dataSize = size - kShortestBinaryRequest;
    if (kind == 0) {
        for (int k = 0; k < count && 2 * k + 2 <= dataSize; ++k) {
            const int low = static_cast<uint8_t>(frame[21 + 2 * k]);
            const int high = static_cast<uint8_t>(frame[22 + 2 * k]);
            // Summed wide: a first register near the largest int would overflow.
            const int64_t reg = int64_t{first} + k;
            if (reg >= 0 && reg < kModelRegisters)
                model_.Set(static_cast<int>(reg), static_cast<uint16_t>(low | high << 8));
        }
    }
    if (station == 0)
        return 0;
    // "A", then id, direction, link tag, station and the register count as
    // they came, then CR: the driver reads only the first and last byte.
    reply[0] = kAck;
    std::memcpy(reply + 1, frame.data() + 1, 4);
    std::memcpy(reply + 5, frame.data() + 11, 2);
    reply[7] = kReturn;
    return 8;
}

QByteArray BinaryResponder::Answer(const QByteArray& frame)
{
    char reply[kLongestReply];
    return QByteArray(reply, Answer(View(frame), reply));
}

int AsciiFramer::Take(const char* data, int size)
{
    if (complete_)
        Reset();
    // The usual case: a read request, whole, at the start of what was read.
    constexpr int kRead = 7;
    if (size_ == 0 && size >= kRead && data[0] == kStart && data[kRead - 1] == kReturn && !Marked(data + 1) &&
        !Marked(data + 2) && !Marked(data + 3) && !Marked(data + 4) && !Marked(data + 5)) {
        std::memcpy(frame_, data, kRead);
        size_ = kRead;
        complete_ = true;
        return kRead;
    }
    return TakeRuns(data, size);
}

int AsciiFramer::TakeRuns(const char* data, int size)
{
    int at = 0;
    while (at < size) {
        if (size_ == 0) {  // line noise up to the next start character
            if (data[at] != kStart) {
                const void* start = std::memchr(data + at, kStart, static_cast<size_t>(size - at));
                if (!start)
                    return size;
                at = static_cast<int>(static_cast<const char*>(start) - data);
            }
            frame_[size_++] = data[at++];
            continue;
        }
        // The frame takes bytes up to its CR, as many as a request can still
        // have; a start character among them begins the frame anew. A
        // request is short: a byte loop costs less than a search call.
        const char* from = data + at;
        const int room = std::min(kLongestAsciiRequest - size_, size - at);
        int run = 0;
        while (run < room && !Marked(from + run))
            ++run;
        const bool end = run < room && from[run] == kReturn;
        if (end)
            ++run;
        if (!end && run < room) {  // stopped at a start character
            size_ = 0;
            at += run;
            continue;
        }
        std::memcpy(frame_ + size_, from, static_cast<size_t>(run));
        size_ += run;
        at += run;
        if (end) {
            complete_ = true;
            return at;
        }
        if (size_ == kLongestAsciiRequest)  // no request is this long without its CR
            size_ = 0;
    }
    return at;
}

void AsciiFramer::Reset()
{
    size_ = 0;
    complete_ = false;
}

int BinaryFramer::Take(const char* data, int size)
{
    if (complete_)
        Reset();
    int at = 0;
    if (size_ == 0) {
        while (at < size && static_cast<uint8_t>(data[at]) < kShortestBinaryRequest)
            ++at;  // cannot start a frame
        if (at == size)
            return size;
    }
    const int length = static_cast<uint8_t>(size_ > 0 ? frame_[0] : data[at]);
    const int run = std::min(length - size_, size - at);
    std::memcpy(frame_ + size_, data + at, static_cast<size_t>(run));
    size_ += run;
    complete_ = size_ == length;
    return at + run;
}

void BinaryFramer::Reset()
{
    size_ = 0;
    complete_ = false;
}

}  // namespace tavkon::sim
