// The ASCII-variant writes: "S" for register 20, "M" for registers 21 to 24
// and 16 together.
#include "wire/ascii_protocol.h"
#include "wire/encoders.h"
#include "wire/frame_queue.h"

namespace tavkon {

void BuildAsciiWriteFrame(Tavkon& driver, const PlcVariable& variable, const ascii::BlockNeighbours& neighbours)
{
    if (!driver.comInfo)
        return;
    // Nothing is queued for a write this variant cannot express, and ComInfo is not touched.
    const ascii::WriteFrame shape = ascii::WriteFrameFor(variable.registerIndex, variable.registerCount,
                                                         variable.data.size(), driver.comInfo->multiStation != 0);
    if (shape == ascii::WriteFrame::None)
        return;
    const bool single = shape == ascii::WriteFrame::One;

    // Low byte first in data.
    const uint16_t value = static_cast<uint8_t>(variable.data[0]) | static_cast<uint8_t>(variable.data[1]) << 8;

    // Put together here and set in one go, as a read's frame is.
    char bytes[3 + 1 + 4 * ascii::kWriteBlockRegisters.size() + 3];
    bytes[0] = ascii::kStart;
    ascii::PutHexByte(bytes + 1, variable.station);
    int size = 4;
    if (single) {
        bytes[3] = ascii::kWriteOneCommand;
        ascii::PutHexWord(bytes + size, value);
        size += 4;
    } else {
        bytes[3] = ascii::kWriteBlockCommand;
        size_t neighbour = 0;
        for (int32_t reg : ascii::kWriteBlockRegisters) {
            ascii::PutHexWord(bytes + size, reg == variable.registerIndex ? value : neighbours[neighbour++]);
            size += 4;
        }
    }
    ascii::PutCheckAndEnd(bytes, size);
    PendingFrame& entry = StartFrame(driver);
    SetFrameBytes(entry, bytes, size + 3);
    entry.expectedReplyLength = ascii::kWriteReplyLength;
    AssignVariable(entry.variable, variable);
    entry.variable.direction = 1;  // the reply check tells writes from reads by it
    QueueSingleFrame(driver);
}

}  // namespace tavkon
