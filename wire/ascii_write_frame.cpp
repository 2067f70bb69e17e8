// The ASCII-variant writes: "S" for register 20, "M" for registers 21 to 24
// and 16 together, and the step the scheduler runs for the head write entry.
#include "image/register_image.h"
#include "wire/ascii_protocol.h"
#include "wire/encoders.h"
#include "wire/frame_queue.h"

#include <QMutexLocker>

#include <utility>

namespace tavkon {

void IssueAsciiWrite(Tavkon& driver, const PlcVariable& variable)
{
    // Only kind 0 can be written in this variant; the host hears of every
    // write served, framed or not (the builder alone needs ComInfo, and
    // checks for it itself).
    const int queuedBefore = driver.sendQueue.size();
    if (variable.kind == 0)
        BuildAsciiWriteFrame(driver, variable);
    const bool framed = driver.sendQueue.size() > queuedBefore;
    if (driver.varNoticeCallBack) {
        QList<PlcVariable> none;
        driver.varNoticeCallBack(none, variable.id, 1);
    }
    // A write that goes out as nothing never shows in the image.
    if (!framed)
        return;
    // After a failed exchange the image keeps what the controller last said
    // until the controller accepts this write.
    driver.writeEchoOwed = driver.commFault;
    if (!driver.writeEchoOwed)
        EchoWriteToImage(driver, variable);
}

void BuildAsciiWriteFrame(Tavkon& driver, const PlcVariable& variable)
{
    if (!driver.comInfo)
        return;
    // One register per frame, and a whole value to send: a write with fewer
    // than two data bytes is refused, like anything else this variant cannot
    // express. Nothing is queued and ComInfo is not touched.
    if (variable.registerCount != 1 || variable.data.size() < 2)
        return;
    if (!ascii::CanWriteRegister(variable.registerIndex, driver.comInfo->multiStation != 0))
        return;
    const bool single = variable.registerIndex == ascii::kWriteOneRegister;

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
        // Lock order: the scheduler holds listLock; imageLock comes second.
        QMutexLocker lock(&driver.imageLock);
        for (int32_t reg : ascii::kWriteBlockRegisters)
            ascii::AppendHexWord(frame, reg == variable.registerIndex ? value : driver.registerImage[reg]);
    }
    ascii::AppendCheckAndEnd(frame);
    entry.expectedReplyLength = ascii::kWriteReplyLength;
    entry.variable = variable;
    entry.variable.direction = 1;  // the reply check tells writes from reads by it
    QueueSingleFrame(driver);
}

}  // namespace tavkon
