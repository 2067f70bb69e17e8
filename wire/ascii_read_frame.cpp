// The ASCII-variant block read: one 7-byte frame per variable, shaped only by
// its kind and station.
#include "wire/ascii_protocol.h"
#include "wire/encoders.h"
#include "wire/frame_queue.h"

namespace tavkon {

void BuildAsciiReadFrame(Tavkon& driver, const PlcVariable& variable)
{
    if (!driver.comInfo)
        return;
    // Taken as unsigned, so negative kinds fall on the unknown command too.
    const uint32_t kind = static_cast<uint32_t>(variable.kind);
    const ascii::ReadCommand& read =
        kind < ascii::kReadCommands.size() ? ascii::kReadCommands[kind] : ascii::kUnknownReadCommand;

    // Put together here and appended in one go: a read goes out on every turn.
    char bytes[7];
    bytes[0] = ascii::kStart;
    ascii::PutHexByte(bytes + 1, variable.station);
    bytes[3] = read.command;
    ascii::PutCheckAndEnd(bytes, 4);
    PendingFrame& entry = StartFrame(driver);
    SetFrameBytes(entry, bytes, static_cast<int>(sizeof bytes));
    entry.expectedReplyLength = read.expectedReplyLength;
    entry.replyDataOffset = ascii::kReadReplyDataOffset;
    entry.replyDataLength = read.replyDataLength;
    AssignVariable(entry.variable, variable);
    QueueSingleFrame(driver);
}

}  // namespace tavkon
