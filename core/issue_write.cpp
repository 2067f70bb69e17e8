// Issuing the write the scheduler serves: its frame, the host notice and the
// echo into the register image.
#include "core/issue_write.h"

#include "image/register_image.h"
#include "wire/ascii_protocol.h"
#include "wire/encoders.h"

#include <QMutexLocker>

namespace tavkon {
namespace {

// The block registers other than the written one, as the image holds them.
ascii::BlockNeighbours NeighboursInImage(Tavkon& driver, int32_t writtenRegister)
{
    ascii::BlockNeighbours neighbours{};
    size_t next = 0;
    // Lock order: the scheduler holds listLock; imageLock comes second.
    QMutexLocker lock(&driver.imageLock);
    for (int32_t reg : ascii::kWriteBlockRegisters) {
        if (reg != writtenRegister && next < neighbours.size())
            neighbours[next++] = driver.registerImage[reg];
    }
    return neighbours;
}

// What the write goes out as in this variant; nothing without the settings.
ascii::WriteFrame FrameFor(const Tavkon& driver, const PlcVariable& variable)
{
    if (!driver.comInfo)
        return ascii::WriteFrame::None;
    return ascii::WriteFrameFor(variable.registerIndex, variable.registerCount, variable.data.size(),
                                driver.comInfo->multiStation != 0);
}

void QueueFrame(Tavkon& driver, const PlcVariable& variable, ascii::WriteFrame frame)
{
    ascii::BlockNeighbours neighbours{};
    // Only an "M" frame reads the image: an "S" frame never waits for imageLock.
    if (frame == ascii::WriteFrame::Block)
        neighbours = NeighboursInImage(driver, variable.registerIndex);
    BuildAsciiWriteFrame(driver, variable, neighbours);
}

}  // namespace

void QueueAsciiWriteFrame(Tavkon& driver, const PlcVariable& variable)
{
    QueueFrame(driver, variable, FrameFor(driver, variable));
}

void IssueAsciiWrite(Tavkon& driver, const PlcVariable& variable)
{
    // Only kind 0 can be written in this variant; the host hears of every
    // write served, framed or not.
    const ascii::WriteFrame frame = variable.kind == 0 ? FrameFor(driver, variable) : ascii::WriteFrame::None;
    if (frame != ascii::WriteFrame::None)
        QueueFrame(driver, variable, frame);
    if (driver.varNoticeCallBack) {
        QList<PlcVariable> none;
        driver.varNoticeCallBack(none, variable.id, 1);
    }
    // A write that goes out as nothing never shows in the image.
    if (frame == ascii::WriteFrame::None)
        return;
    // After a failed exchange the image keeps what the controller last said
    // until the controller accepts this write.
    driver.writeEchoOwed = driver.commFault;
    if (!driver.writeEchoOwed)
        EchoWriteToImage(driver, variable);
}

}  // namespace tavkon
