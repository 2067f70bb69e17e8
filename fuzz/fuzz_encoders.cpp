// Arbitrary records through the encoders and the steps that issue writes.
// Every frame queued must have the length its format gives and a check value
// recomputed here from its own bytes; a record the format cannot express must
// queue nothing.
#include "fuzz_input.h"

#include "core/issue_write.h"
#include "wire/encoders.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace tavkon::fuzz {
namespace {

// Drives the encoders and the write-issuing steps with records decoded from fuzz input and
// compares each result with an expectation worked out here. The entry point decodes a record,
// bends it towards writable registers for some inputs, and builds a fresh Encoders whose register
// image is filled from the remaining input. One step then runs: a read, an ASCII write, a binary
// write, or the scheduler's whole write step. Each step queues into the driver's sendQueue, and
// the checks read the frame back from there. Check values and digits are recomputed by the small
// helpers rather than by the encoders' own code, so a mistake there cannot confirm itself.
struct ReadShape {
    char command;
    int replyLength;
};

// The block read of each kind 0 to 6; any other kind sends 0x01 and awaits 0 bytes.
const ReadShape kReads[] = {{'x', 78}, {'x', 78}, {'b', 44}, {'a', 8}, {'s', 8}, {'t', 6}, {'v', 6}};

TAVKON_FUZZ_UNTRACED int Sum(const QByteArray& bytes, int from, int to)  // from..to inclusive
{
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    int sum = 0;
    for (int i = from; i <= to; ++i)
        sum += data[i];
    return sum;
}

// Masks to four bits, so callers can pass a value shifted but not trimmed.
char Digit(int nibble)
{
    return "0123456789ABCDEF"[nibble & 0xF];
}

// Compares only the low eight bits of the value: a sum of 0x1A3 must appear as "A3", and a station
// of 0x101 as "01".
bool HexByteAt(const QByteArray& frame, int at, int value)
{
    return frame[at] == Digit(value >> 4) && frame[at + 1] == Digit(value);
}

// High byte first: 0x1234 reads "1234" in the frame, although the record's data holds it as 0x34,
// 0x12.
bool HexWordAt(const QByteArray& frame, int at, int value)
{
    return HexByteAt(frame, at, value >> 8) && HexByteAt(frame, at + 2, value);
}

// Goes field by field because the strings and the byte array are Qt objects: a raw memory compare
// would look at their internals, not their contents. A field added to the record has to be added
// here too, or a change to it goes unnoticed.
bool SameRecord(const PlcVariable& a, const PlcVariable& b)
{
    return a.id == b.id && a.subId == b.subId && a.direction == b.direction && a.variant == b.variant &&
        a.linkTag == b.linkTag && a.resultCode == b.resultCode && a.name == b.name && a.addressText == b.addressText &&
        a.kind == b.kind && a.registerIndex == b.registerIndex && a.station == b.station &&
        a.registerCount == b.registerCount && a.aux1 == b.aux1 && a.aux2 == b.aux2 && a.data == b.data;
}

// The cast to uint8_t matters where char is signed: a byte of 0x80 or more would otherwise be
// sign-extended and overwrite the bytes gathered before it. The width can be at most 4.
uint32_t BigEndian(const QByteArray& frame, int at, int width)
{
    uint32_t value = 0;
    for (int i = 0; i < width; ++i)
        value = value << 8 | static_cast<uint8_t>(frame[at + i]);
    return value;
}

// One driver with its settings, used for a single step, since the checks expect exactly one queued
// frame. The driver keeps a pointer to info_, so an instance must stay where it was built.
class Encoders {
public:
    Encoders(FuzzInput& in, bool multiStation) : in_(in), driver_(std::make_unique<Tavkon>())
    {
        info_ = {};
        info_.multiStation = multiStation;
        // A queued request sets these two to 0 and 1. Starting both at 9 lets the checks tell that
        // a refused write left them untouched.
        info_.framesAnswered = 9;
        info_.framesPerRequest = 9;
        driver_->comInfo = &info_;
        for (uint16_t& reg : driver_->registerImage)
            reg = static_cast<uint16_t>(in_.Int16());
    }

    void Read(const PlcVariable& v)
    {
        tavkon::BuildAsciiReadFrame(*driver_, v);
        const PendingFrame& entry = Queued();
        const QByteArray& f = entry.frame;
        // Unsigned, so a negative kind becomes a huge number and the single comparison below also
        // keeps it out of the table.
        const auto kind = static_cast<uint32_t>(v.kind);
        const ReadShape shape = kind < 7 ? kReads[kind] : ReadShape{'\x01', 0};
        Require(f.size() == 7 && entry.frameLength == 7, "read frame is 7 bytes");
        Require(f[0] == '>' && HexByteAt(f, 1, v.station) && f[3] == shape.command && f[6] == '\r',
                "read frame: start, station, command, CR");
        // The sum covers the station digits and the command, not the leading '>'. For station 1
        // and 'v' it is 0x30 + 0x31 + 0x76 = 0xD7, so the frame is ">01vD7" and a carriage return.
        Require(HexByteAt(f, 4, Sum(f, 1, 3)), "read frame check value");
        // Four reply characters are not data: the leading one, which offset 1 skips, and three at
        // the end. An 'x' reply of 78 leaves 74 data digits. For a kind outside the table the same
        // formula requires -4.
        Require(entry.expectedReplyLength == shape.replyLength && entry.replyDataOffset == 1 &&
                    entry.replyDataLength == shape.replyLength - 4,
                "read frame reply lengths");
        Require(SameRecord(entry.variable, v), "read frame carries the record unchanged");
    }

    void AsciiWrite(const PlcVariable& v)
    {
        // Copied before the call, because it serves twice: as the source of the expected neighbour
        // slots and as proof that building a frame leaves the image alone.
        uint16_t image[Tavkon::kRegisterCount];
        std::memcpy(image, driver_->registerImage, sizeof image);
        tavkon::QueueAsciiWriteFrame(*driver_, v);
        CheckAsciiWriteFrame(v, image);
        Require(std::memcmp(image, driver_->registerImage, sizeof image) == 0, "the frame builder echoes nothing");
    }

    // The scheduler's step for a write: the frame for kind 0, one notice in
    // every case, and the echo of a queued frame while no fault is recorded
    // (in single-station mode only).
    void IssueWrite(const PlcVariable& v, bool fault)
    {
        driver_->commFault = fault;
        driver_->varNoticeCallBack = &OnNotice;
        // The notice record is static and outlives this object, so it is reset before each use.
        gNotices = 0;
        gNoticeId = 0;
        gNoticeShape = true;
        uint16_t image[Tavkon::kRegisterCount];
        std::memcpy(image, driver_->registerImage, sizeof image);
        tavkon::IssueAsciiWrite(*driver_, v);
        Require(gNotices == 1 && gNoticeId == v.id && gNoticeShape, "one notice with the write's id, flag 1");
        if (v.kind == 0)
            CheckAsciiWriteFrame(v, image);
        else
            Require(driver_->sendQueue.isEmpty(), "only kind 0 is written in the ASCII variant");
        if (!driver_->sendQueue.isEmpty() && !fault && info_.multiStation == 0) {
            // CheckAsciiWriteFrame has already tied a queued frame to one register and at least
            // two data bytes, so this comes to 1 here.
            const int64_t pairs = std::min<int64_t>(v.registerCount, v.data.size() / 2);
            for (int64_t k = 0; k < pairs; ++k) {
                // Widened before adding, so an index near the 32-bit limit cannot overflow.
                const int64_t reg = int64_t{v.registerIndex} + k;
                if (reg >= 0 && reg < Tavkon::kRegisterCount)
                    image[reg] = static_cast<uint16_t>(static_cast<uint8_t>(v.data[int(2 * k)]) |
                                                       static_cast<uint8_t>(v.data[int(2 * k + 1)]) << 8);
            }
        }
        Require(std::memcmp(image, driver_->registerImage, sizeof image) == 0,
                "the echo stores a sent write's full pairs, and nothing after a fault");
    }

private:
    // Static because the driver takes a plain function pointer with no context argument. The shape
    // flag is only ever cleared here, so a later good notice cannot hide an earlier bad one.
    static void OnNotice(QList<PlcVariable>& list, int id, int flag)
    {
        ++gNotices;
        gNoticeId = id;
        gNoticeShape = gNoticeShape && list.isEmpty() && flag == 1;
    }

    static inline int gNotices = 0;
    static inline int gNoticeId = 0;
    static inline bool gNoticeShape = true;

    // `image` is the register image before the frame was built.
    void CheckAsciiWriteFrame(const PlcVariable& v, const uint16_t* image)
    {
        // Register 20 has its own 'S' frame. Registers 16 and 21 to 24 share the 'M' frame, which
        // carries all five values at once.
        const int r = v.registerIndex;
        const bool single = r == 20;
        // The "M" frame needs the image's neighbours, unused in multi-station mode.
        const bool block = (r == 16 || (r >= 21 && r <= 24)) && info_.multiStation == 0;
        if (v.registerCount != 1 || (!single && !block) || v.data.size() < 2) {
            Require(driver_->sendQueue.isEmpty() && info_.framesAnswered == 9 && info_.framesPerRequest == 9,
                    "an ASCII write this variant cannot express queues nothing");
            return;
        }
        const PendingFrame& entry = Queued();
        const QByteArray& f = entry.frame;
        const int value = static_cast<uint8_t>(v.data[0]) | static_cast<uint8_t>(v.data[1]) << 8;
        // Both have seven fixed characters: '>', two station digits, the command, two check digits
        // and the carriage return. One value adds 4 digits for 11, five values add 20 for 27.
        const int size = single ? 11 : 27;
        Require(f.size() == size && entry.frameLength == size, "ASCII write frame is 11 or 27 bytes");
        Require(f[0] == '>' && HexByteAt(f, 1, v.station) && f[3] == (single ? 'S' : 'M') && f[size - 1] == '\r',
                "ASCII write frame: start, station, command, CR");
        if (single) {
            Require(HexWordAt(f, 4, value), "S frame carries the new value");
        } else {
            // Slot order on the wire, with register 16 last. A write to 22 puts its value at
            // offset 8 and the image's values in the other four slots.
            const int order[] = {21, 22, 23, 24, 16};
            for (int slot = 0; slot < 5; ++slot)
                Require(HexWordAt(f, 4 + 4 * slot, order[slot] == r ? value : image[order[slot]]),
                        "M frame: the new value in its slot, the image in the others");
        }
        // Stops at the last value digit, just before the check digits: positions 1 to 7 for 'S', 1
        // to 23 for 'M'.
        Require(HexByteAt(f, size - 3, Sum(f, 1, size - 4)), "ASCII write check value");
        Require(entry.expectedReplyLength == 2 && entry.replyDataOffset == 0 && entry.replyDataLength == 0,
                "ASCII write awaits the 2-byte acknowledgement");
        // The queued copy must say direction 1 whatever the incoming record said; the other fields
        // must match it.
        PlcVariable expected = v;
        expected.direction = 1;
        Require(SameRecord(entry.variable, expected), "ASCII write carries the record, direction 1");
    }

public:
    void BinaryWrite(const PlcVariable& v)
    {
        tavkon::IssueBinaryWrite(*driver_, v);
        const PendingFrame& entry = Queued();
        const QByteArray& f = entry.frame;
        // The 22 extra bytes are a 21-byte header before the data and one check byte after it.
        const int n = v.data.size();
        Require(f.size() == n + 22 && entry.frameLength == n + 22, "binary frame is n + 22 bytes");
        // Only the low byte of the length fits: 300 data bytes make a frame of 322, or 0x142, and
        // the byte reads 0x42.
        Require(static_cast<uint8_t>(f[0]) == ((n + 22) & 0xFF), "binary length byte");
        Require(BigEndian(f, 1, 1) == (static_cast<uint32_t>(v.id) & 0xFF) &&
                    BigEndian(f, 2, 1) == (static_cast<uint32_t>(v.direction) & 0xFF) &&
                    BigEndian(f, 3, 1) == (static_cast<uint32_t>(v.linkTag) & 0xFF) &&
                    BigEndian(f, 4, 1) == (static_cast<uint32_t>(v.station) & 0xFF) &&
                    BigEndian(f, 5, 2) == (static_cast<uint32_t>(v.kind) & 0xFFFF) &&
                    BigEndian(f, 7, 4) == static_cast<uint32_t>(v.registerIndex) &&
                    BigEndian(f, 11, 2) == (static_cast<uint32_t>(v.registerCount) & 0xFFFF) &&
                    BigEndian(f, 13, 4) == static_cast<uint32_t>(v.aux1) &&
                    BigEndian(f, 17, 4) == static_cast<uint32_t>(v.aux2),
                "binary header fields, big-endian");
        Require(std::memcmp(f.constData() + 21, v.data.constData(), static_cast<size_t>(n)) == 0,
                "binary frame carries the data unchanged");
        // Unlike the ASCII sum, this one starts at byte 0, so the length byte is included, and it
        // runs through the last data byte.
        Require(static_cast<uint8_t>(f[n + 21]) == (Sum(f, 0, n + 20) & 0xFF), "binary check byte");
        Require(entry.expectedReplyLength == (v.station != 0 ? 8 : 0), "binary reply length by station");
        Require(SameRecord(entry.variable, v), "binary frame carries the record unchanged");
    }

private:
    // Checks what every queued request has in common, then returns a reference into the driver's
    // queue, valid only while that queue is unchanged.
    const PendingFrame& Queued()
    {
        Require(driver_->sendQueue.size() == 1, "one frame queued");
        Require(info_.framesAnswered == 0 && info_.framesPerRequest == 1, "a queued request is one frame");
        const PendingFrame& entry = driver_->sendQueue.first();
        Require(entry.spare1 == 0 && entry.spare2 == 0 && entry.spare3 == 0, "spare words are 0");
        return entry;
    }

    FuzzInput& in_;
    std::unique_ptr<Tavkon> driver_;
    ComInfo info_{};
};

}  // namespace
}  // namespace tavkon::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tavkon::fuzz;
    FuzzInput in(data, size);
    // The bits of this byte act independently: the low two pick the step, the others adjust the
    // record. For 0x0D the step is AsciiWrite, with an aimed register and a count of 1.
    const uint8_t which = in.Byte();
    PlcVariable record = in.Record();
    // Writes aimed at the registers the ASCII variant can write, now and then.
    if (which & 4)
        record.registerIndex = 16 + in.Byte() % 10;
    // An ASCII write is framed only for a count of exactly 1, which an arbitrary count would
    // seldom meet.
    if (which & 8)
        record.registerCount = 1;
    // Data beyond one ByteSum run of 65 535 bytes, for the binary check byte.
    if ((which & 0xF0) == 0xF0)
        record.data.append(QByteArray(65536 + in.Byte(), static_cast<char>(in.Byte())));
    const uint8_t flags = in.Byte();
    const bool fault = flags & 1;
    // Built after the record and the flags are drawn, because its constructor goes on reading the
    // same input to fill the image. Changing the order of the draws changes what a saved input
    // means.
    Encoders encoders(in, flags & 2);
    switch (which % 4) {
    case 0: encoders.Read(record); break;
    case 1: encoders.AsciiWrite(record); break;
    case 2: encoders.BinaryWrite(record); break;
    default: encoders.IssueWrite(record, fault); break;
    }
    return 0;
}
