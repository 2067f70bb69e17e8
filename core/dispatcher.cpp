// The reply dispatcher: judges the reply to the head request, retries or gives
// up under the host's limit, books the finished request and reports it.
#include "core/dispatcher.h"

#include "image/extract.h"
#include "image/register_image.h"
#include "image/reply_check.h"
#include "state/variable_copy.h"

#include <QMutexLocker>

#include <algorithm>
#include <climits>
#include <utility>

namespace tavkon {
namespace {

constexpr int kAccepted = 1;
constexpr int kAcceptedValuesNotTaken = 100;
constexpr int kRetrying = 0;

// Offsets of the failure families; the foreign-tag path adds kForeignOffset.
constexpr int kRejected = 10;
constexpr int kNoReply = 40;
constexpr int kWrongLength = 70;
constexpr int kForeignOffset = 100;


constexpr int kOnceReadCompleted = 1;
constexpr int kOnceReadGivenUp = 2;

int CodeOffset(int id)
{
    return (id >= 0 && id <= 11) ? id + 1 : 1;
}

// The length tests both paths share. A write that awaits no reply (a
// broadcast) and receives none is settled without a form check; a read always
// awaits one, so silence fails it even where its frame awaits 0 bytes.
enum class LengthVerdict { Passed, NothingAwaited, NoReply, WrongLength };

LengthVerdict JudgeLength(int received, const PendingFrame& head)
{
    const int expected = head.expectedReplyLength;
    const bool silenceAwaited = expected == 0 && head.variable.direction == 1;
    if (received == 0 && !silenceAwaited)
        return LengthVerdict::NoReply;
    if (received != expected && expected != -1)
        return LengthVerdict::WrongLength;
    if (received == 0)
        return LengthVerdict::NothingAwaited;
    return LengthVerdict::Passed;
}

void ExtractUnderImageLock(Tavkon& driver, const PendingFrame& head, const QByteArray& reply)
{
    QMutexLocker imageLocker(&driver.imageLock);
    ExtractReplyValues(driver, head, reply);
}

bool AcceptedCode(int code)
{
    return code == kAccepted || code == kAcceptedValuesNotTaken;
}

void RemoveStation(QList<PlcVariable>& list, int station)
{
    list.erase(std::remove_if(list.begin(), list.end(),
                              [station](const PlcVariable& entry) { return entry.station == station; }),
               list.end());
}

void RemoveStation(WriteList& list, int station)
{
    list.removeIf([station](const PlcVariable& entry) { return entry.station == station; });
}

bool SharesOnceReadKey(const QList<PlcVariable>& list)
{
    const PlcVariable& head = list.first();
    for (int i = 1; i < list.size(); ++i) {
        if (list.at(i).id == head.id && list.at(i).subId == head.subId)
            return true;
    }
    return false;
}

void BookFinishedRequest(Tavkon& driver, bool matchingTag)
{
    switch (driver.currentSource) {
    case Tavkon::kSourceWrite:
        if (!driver.writeList.isEmpty()) {
            CopyVariableInfo(driver, driver.writeList.constFirst());
            driver.writeList.removeFirst();
        }
        break;
    case Tavkon::kSourceOnceRead:
        if (driver.onceReadList.isEmpty())
            break;
        // Only the last outstanding block of a split read reports.
        if (matchingTag && driver.onceReadDoneCallBack && !SharesOnceReadKey(driver.onceReadList)) {
            const PlcVariable& head = std::as_const(driver.onceReadList).first();
            driver.onceReadDoneCallBack(driver.comInfo->callbackContext, head.id, head.subId,
                                        driver.commFault ? kOnceReadGivenUp : kOnceReadCompleted);
        }
        CopyVariableInfo(driver, std::as_const(driver.onceReadList).first());
        driver.onceReadList.removeFirst();
        break;
    case Tavkon::kSourceCyclic:
        if (!driver.cyclicReadList.isEmpty()) {
            CopyVariableInfo(driver, driver.cyclicReadList.first());
            driver.cyclicReadList.RotateHeadToBack();
        }
        break;
    default: break;
    }
}

// `failedStation` is that of the frame given up: the head of the list may be
// another entry by now, if the cyclic list was rebuilt while it was in flight.
void ReportGiveUp(Tavkon& driver, int failedStation)
{
    if (driver.varNoticeCallBack) {
        QList<PlcVariable> none;
        driver.varNoticeCallBack(none, driver.result.id, 1);
    }
    if (driver.comInfo->multiStation != 0) {
        RemoveStation(driver.onceReadList, failedStation);
        RemoveStation(driver.writeList, failedStation);
    } else {
        driver.onceReadList.clear();
        driver.writeList.clear();
    }
}

}  // namespace

int CheckMatchingTagReply(Tavkon& driver, const QByteArray& reply, int receivedLength)
{
    const PendingFrame& head = driver.sendQueue.constFirst();
    switch (JudgeLength(receivedLength, head)) {
    case LengthVerdict::NoReply: return kNoReply + CodeOffset(head.variable.id);
    case LengthVerdict::WrongLength: return kWrongLength + CodeOffset(head.variable.id);
    case LengthVerdict::NothingAwaited: return kAccepted;
    case LengthVerdict::Passed: break;
    }
    switch (CheckReply(head, reply, receivedLength)) {
    case ReplyToRead: ExtractUnderImageLock(driver, head, reply); return kAccepted;
    case ReplyToWrite: return kAccepted;
    case ReplyInvalid: break;
    }
    return kRejected + CodeOffset(head.variable.id);
}

int CheckForeignTagReply(Tavkon& driver, const QByteArray& reply, int receivedLength)
{
    const PendingFrame& head = driver.sendQueue.constFirst();
    const int n = CodeOffset(head.variable.id);
    const LengthVerdict length = JudgeLength(receivedLength, head);
    if (length == LengthVerdict::NoReply)
        return kForeignOffset + kNoReply + n;
    if (length == LengthVerdict::WrongLength)
        return kForeignOffset + kWrongLength + n;
    bool carriesValues = false;  // nothing awaited and none received: no content
    if (length == LengthVerdict::Passed) {
        const ReplyStatus status = CheckReply(head, reply, receivedLength);
        if (status == ReplyInvalid)
            return kForeignOffset + kRejected + n;
        // A write acknowledgement carries no values; its middle bytes are never read.
        carriesValues = status == ReplyToRead;
    }
    if (head.variable.aux1 != -1)
        return kAcceptedValuesNotTaken;
    if (carriesValues)
        ExtractUnderImageLock(driver, head, reply);
    return driver.comInfo->framesAnswered == 1 ? kAcceptedValuesNotTaken : kAccepted;
}

void CopyVariableInfo(Tavkon& driver, const PlcVariable& entry)
{
    // Copying `data` only to drop it would cost two reference counts.
    PlcVariable& result = driver.result;
    AssignAllButData(result, entry);
    if (!result.data.isNull())
        result.data.clear();  // the result record never carries values
}

PlcVariable* DataCom(Tavkon& driver, const QByteArray& reply, int receivedLength)
{
    driver.result.resultCode = kAccepted;
    if (driver.sendQueue.isEmpty() || !driver.comInfo)
        return &driver.result;

    ComInfo& info = *driver.comInfo;
    const bool matchingTag = driver.sendQueue.constFirst().variable.linkTag == info.linkTag;
    // The check runs before listLock: it takes imageLock for an extraction.
    const int code = matchingTag ? CheckMatchingTagReply(driver, reply, receivedLength)
                                 : CheckForeignTagReply(driver, reply, receivedLength);
    // The controller has taken the write: the next "M" frame must carry it.
    if (driver.writeEchoOwed && AcceptedCode(code))
        EchoWriteToImage(driver, driver.sendQueue.constFirst().variable);

    QMutexLocker lock(&driver.listLock);
    int failedStation = 0;
    if (AcceptedCode(code)) {
        driver.commFault = false;
        driver.sendQueue.removeFirst();
        driver.writeEchoOwed = false;
        if (info.framesAnswered < INT_MAX)
            ++info.framesAnswered;
        if (info.framesAnswered < info.framesPerRequest) {
            driver.result.resultCode = code;
            return &driver.result;
        }
        if (info.cycleComplete == 0 && matchingTag && ++driver.cycleReplyCount > driver.cyclicReadList.size()) {
            driver.cycleReplyCount = 0;
            info.cycleComplete = 1;
        }
    } else {
        driver.commFault = true;
        driver.cycleReplyCount = 0;
        info.cycleComplete = 0;
        if (info.failureCount < INT_MAX)
            ++info.failureCount;
        if (info.failureCount <= info.retryLimit) {
            driver.result.resultCode = kRetrying;
            return &driver.result;
        }
        info.failureCount = 0;
        failedStation = driver.sendQueue.constFirst().variable.station;
        driver.sendQueue.clear();
        driver.writeEchoOwed = false;
    }

    BookFinishedRequest(driver, matchingTag);
    if (driver.commFault)
        ReportGiveUp(driver, failedStation);
    driver.result.resultCode = code;
    return &driver.result;
}

}  // namespace tavkon
