// The request scheduler: writes first, then once-reads, then the cyclic list,
// with at most five writes and five once-reads in a row.
#include "core/scheduler.h"

#include "core/issue_write.h"
#include "wire/encoders.h"

#include <QMutexLocker>

#include <utility>

namespace tavkon {
namespace {

constexpr int kStreakLimit = 5;

void ServeWrite(Tavkon& driver, bool ascii)
{
    driver.currentSource = Tavkon::kSourceWrite;
    const PlcVariable& head = driver.writeList.constFirst();
    if (!ascii) {
        IssueBinaryWrite(driver, head);
        return;
    }
    IssueAsciiWrite(driver, head);
    // A write this variant cannot express would block every write behind it.
    if (driver.sendQueue.isEmpty())
        driver.writeList.removeFirst();
}

}  // namespace

PendingFrame* ComCommunication(Tavkon& driver)
{
    // A request in flight is offered again until DataCom settles it.
    if (!driver.sendQueue.isEmpty())
        return &driver.sendQueue.first();
    if (!driver.comInfo)
        return nullptr;

    QMutexLocker lock(&driver.listLock);
    ComInfo& info = *driver.comInfo;
    const bool ascii = info.variant == 0;

    if (!driver.writeList.isEmpty() && driver.writeStreak < kStreakLimit) {
        ServeWrite(driver, ascii);
        ++driver.writeStreak;
    } else if (!driver.onceReadList.isEmpty() && driver.onceReadStreak < kStreakLimit) {
        driver.currentSource = Tavkon::kSourceOnceRead;
        if (ascii)  // the binary variant has no read frames
            BuildAsciiReadFrame(driver, std::as_const(driver.onceReadList).first());
        ++driver.onceReadStreak;
    } else if (!driver.cyclicReadList.isEmpty()) {
        driver.currentSource = Tavkon::kSourceCyclic;
        if (ascii)
            BuildAsciiReadFrame(driver, std::as_const(driver.cyclicReadList).first());
        driver.writeStreak = 0;
        driver.onceReadStreak = 0;
    } else {
        driver.writeStreak = 0;
        driver.onceReadStreak = 0;
        info.cycleComplete = 1;
    }

    return driver.sendQueue.isEmpty() ? nullptr : &driver.sendQueue.first();
}

}  // namespace tavkon
