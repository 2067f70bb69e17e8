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

}  // namespace

void QueueAsciiWriteFrame(Tavkon& driver, const PlcVariable& variable)
{
    ascii::BlockNeighbours neighbours{};
    // Only an "M" frame reads the image: an "S" frame never waits for imageLock.
    if (driver.comInfo &&
        ascii::WriteFrameFor(variable.registerIndex, variable.registerCount, variable.data.size(),
                             driver.comInfo->multiStation != 0) == ascii::WriteFrame::Block)
        neighbours = NeighboursInImage(driver, variable.registerIndex);
    BuildAsciiWriteFrame(driver, variable, neighbours);
}

void IssueAsciiWrite(Tavkon& driver, const PlcVariable& variable)
{
    // Only kind 0 can be written in this variant; the host hears of every
    // write served, framed or not (the builder alone needs ComInfo, and
    // checks for it itself).
    const int queuedBefore = driver.sendQueue.size();
    if (variable.kind == 0)
        QueueAsciiWriteFrame(driver, variable);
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

void IssueBinaryWrite(Tavkon& driver, const PlcVariable& variable)
{
    BuildBinaryWriteFrame(driver, variable);
    // Unlike the ASCII write, the echo does not wait for a clean line.
    EchoWriteToImage(driver, variable);
}

}  // namespace tavkon
