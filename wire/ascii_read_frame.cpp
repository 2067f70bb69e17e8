// The ASCII-variant block read: one 7-byte frame per variable, shaped only by
// its kind and station.
#include "wire/ascii_protocol.h"
#include "wire/encoders.h"
#include "wire/frame_queue.h"

#include <cstring>

namespace tavkon {
namespace {

constexpr int kReadFrameSize = 7;
static_assert(kReadFrameSize <= static_cast<int>(sizeof(uint64_t)), "a read frame's bytes fit their record");

// What a frame reads: its station digits and its command. Reads of the same
// key share one kept frame; a kind outside the table shares with the others.
size_t KeptReadKey(const PlcVariable& variable)
{
    const auto station = static_cast<uint32_t>(variable.station) & 0xFFu;
    const auto kind = static_cast<uint32_t>(variable.kind) & 7u;
    return (station << 3 | kind) & (SendQueue::kKeptReads - 1);
}

// Whether the kept frame is the one this variable's read would build: built
// from a copy of it and left as built, bytes and all.
bool KeptFrameFits(const SendQueue::KeptRead& kept, const PlcVariable& variable)
{
    const PendingFrame& frame = *kept.frame;
    if (frame.frame.size() != kReadFrameSize)
        return false;
    uint64_t bytes = 0;  // the kept copy's eighth byte is 0 too
    std::memcpy(&bytes, frame.frame.constData(), kReadFrameSize);
    return bytes == kept.bytes && IsCopyOf(frame.variable, variable);
}

// The frame's bytes into `bytes` (eight of them, the last 0).
void PutReadFrame(char* bytes, const PlcVariable& variable, const ascii::ReadCommand& read)
{
    bytes[0] = ascii::kStart;
    ascii::PutHexByte(bytes + 1, variable.station);
    bytes[3] = read.command;
    ascii::PutCheckAndEnd(bytes, 4);
    bytes[kReadFrameSize] = 0;
}

// Everything of the entry but its bytes and its variable.
void SetReadLengths(PendingFrame& entry, const ascii::ReadCommand& read)
{
    entry.frameLength = kReadFrameSize;
    entry.expectedReplyLength = read.expectedReplyLength;
    entry.replyDataOffset = ascii::kReadReplyDataOffset;
    entry.replyDataLength = read.replyDataLength;
    entry.spare1 = 0;
    entry.spare2 = 0;
    entry.spare3 = 0;
}

// Writes the frame of the variable's read into the kept one.
__attribute__((noinline)) void BuildKeptFrame(SendQueue::KeptRead& kept, const PlcVariable& variable,
                                              const ascii::ReadCommand& read)
{
    char bytes[sizeof(uint64_t)];
    PutReadFrame(bytes, variable, read);
    SetFrameBytes(*kept.frame, bytes, kReadFrameSize);
    std::memcpy(&kept.bytes, bytes, sizeof kept.bytes);
    AssignVariable(kept.frame->variable, variable);
}

// Behind frames queued already (the scheduler never asks so): built in the
// queue's next entry, as any request.
__attribute__((noinline)) void QueueBuiltFrame(Tavkon& driver, const PlcVariable& variable,
                                               const ascii::ReadCommand& read)
{
    char bytes[sizeof(uint64_t)];
    PutReadFrame(bytes, variable, read);
    PendingFrame& entry = StartFrame(driver);
    SetFrameBytes(entry, bytes, kReadFrameSize);
    SetReadLengths(entry, read);
    AssignVariable(entry.variable, variable);
    QueueSingleFrame(driver);
}

}  // namespace

void BuildAsciiReadFrame(Tavkon& driver, const PlcVariable& variable)
{
    if (!driver.comInfo)
        return;
    // Taken as unsigned, so negative kinds fall on the unknown command too.
    const uint32_t kind = static_cast<uint32_t>(variable.kind);
    const ascii::ReadCommand& read =
        kind < ascii::kReadCommands.size() ? ascii::kReadCommands[kind] : ascii::kUnknownReadCommand;

    if (!driver.sendQueue.isEmpty()) {
        QueueBuiltFrame(driver, variable, read);
        return;
    }
    // A read goes out on every turn, the same one every round: it is built
    // once and sent again while nothing in it has changed.
    const size_t key = KeptReadKey(variable);
    SendQueue::KeptRead& kept = driver.sendQueue.Kept(key);
    if (!KeptFrameFits(kept, variable))
        BuildKeptFrame(kept, variable, read);
    SetReadLengths(*kept.frame, read);  // every time: a host may have written over them
    driver.sendQueue.QueueKept(key);
    RecordSingleFrameRequest(driver);
}

}  // namespace tavkon
