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

    PendingFrame& entry = StartFrame(driver);
    QByteArray& frame = entry.frame;
    frame.reserve(single ? 11 : 27);
    frame.append(ascii::kStart);
    ascii::AppendHexByte(frame, variable.station);
    if (single) {
        frame.append(ascii::kWriteOneCommand);
        ascii::AppendHexWord(frame, value);
    } else {
        frame.append(ascii::kWriteBlockCommand);
        size_t neighbour = 0;
        for (int32_t reg : ascii::kWriteBlockRegisters)
            ascii::AppendHexWord(frame, reg == variable.registerIndex ? value : neighbours[neighbour++]);
    }
    ascii::AppendCheckAndEnd(frame);
    entry.expectedReplyLength = ascii::kWriteReplyLength;
    entry.variable = variable;
    entry.variable.direction = 1;  // the reply check tells writes from reads by it
    QueueSingleFrame(driver);
}

}  // namespace tavkon
