// One input drives a fresh driver through a run of host calls, made through
// the exported functions and their guards: registrations, settings words,
// ComCommunication, DataCom with replies and lengths of the input's choosing,
// register reads and writes, the rebuild, the small entry points and the
// settings record handed over again. After every step the invariants below
// must hold, and every DataCom must give what the reference model of the
// reply path (reply_model.h) gives; a broken one aborts.
//
// Input: a mode byte, the settings words, then one operation per byte with
// its arguments. Mode bit 0 shapes most replies well formed ("A", the
// expected length, a closing carriage return) so runs get past the framing;
// mode bit 1 starts without the settings record, until an operation hands
// it over.
#include "fuzz_input.h"
#include "reply_model.h"

#include "core/dispatcher.h"
#include "core/register_data.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "core/the_driver.h"
#include "lists/rebuild.h"
#include "lists/registration.h"
#include "tests/support/fenced_driver.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace tavkon::fuzz {
namespace {

constexpr int kBound = 1024;
constexpr int kMostSteps = 96;

bool DocumentedCode(int code)
{
    if (code == 0 || code == 1 || code == 100)
        return true;
    for (int base : {10, 40, 70, 110, 140, 170})
        if (code > base && code <= base + 12)
            return true;
    return false;
}

// What the callbacks saw during one step.
struct CallbackLog {
    int onceReadDone = 0;
    int varNotice = 0;
    int lastOnceReadContext = 0;
    int lastOnceReadStatus = 0;
    int lastOnceReadId = 0;
    int lastOnceReadSubId = 0;
    int lastNoticeId = 0;
    bool noticeListEmpty = true;
    bool noticeFlagOne = true;
    bool lockHeld = true;
};

// The callbacks carry no context, so the running step is found through here.
Tavkon* gDriver = nullptr;
CallbackLog gLog;

bool ListLockHeld()
{
    // Callbacks run with listLock held by the calling thread; a free lock
    // here means one was made outside it.
    if (gDriver->listLock.tryLock()) {
        gDriver->listLock.unlock();
        return false;
    }
    return true;
}

void OnOnceReadDone(int context, int id, int subId, int status)
{
    ++gLog.onceReadDone;
    gLog.lastOnceReadContext = context;
    gLog.lastOnceReadId = id;
    gLog.lastOnceReadSubId = subId;
    gLog.lastOnceReadStatus = status;
    gLog.lockHeld = gLog.lockHeld && ListLockHeld();
}

void OnVarNotice(QList<PlcVariable>& list, int id, int flag)
{
    ++gLog.varNotice;
    gLog.lastNoticeId = id;
    gLog.noticeListEmpty = gLog.noticeListEmpty && list.isEmpty();
    gLog.noticeFlagOne = gLog.noticeFlagOne && flag == 1;
    gLog.lockHeld = gLog.lockHeld && ListLockHeld();
}

using Image = std::array<uint16_t, Tavkon::kRegisterCount>;

// The words of ComInfo the driver reads or writes.
constexpr std::array<int32_t ComInfo::*, 19> kDriverWords = {
    &ComInfo::hostWord0,      &ComInfo::hostWord1,     &ComInfo::hostWord2,      &ComInfo::hostWord3,
    &ComInfo::readBlockSize,  &ComInfo::hostWord5,     &ComInfo::defaultStation, &ComInfo::retryLimit,
    &ComInfo::failureCount,   &ComInfo::multiStation,  &ComInfo::hostWord10,     &ComInfo::framesPerRequest,
    &ComInfo::framesAnswered, &ComInfo::hostWord13,    &ComInfo::variant,        &ComInfo::linkTag,
    &ComInfo::writeMode,      &ComInfo::cycleComplete, &ComInfo::callbackContext};

class Run {
public:
    Run(const uint8_t* data, size_t size) : in_(data, size)
    {
        gDriver = driver_.get();
        gLog = CallbackLog{};
        mode_ = in_.Byte();
        info_ = {};
        info_.variant = in_.Byte() & 1;
        info_.linkTag = in_.Byte() % 3;
        info_.retryLimit = in_.Int8() % 4;
        info_.multiStation = (in_.Byte() % 4) == 0;
        info_.readBlockSize = in_.Int8();
        info_.defaultStation = in_.Int8();
        info_.writeMode = (in_.Byte() & 1) ? 2 : 0;
        info_.callbackContext = in_.Int8();
        if (!(mode_ & 2))
            HandOver(&info_);
        ::RegistCallBackFuncIntf(&OnOnceReadDone, &OnVarNotice);
    }

    ~Run() { gDriver = nullptr; }

    void Go()
    {
        for (int step = 0; step < kMostSteps && !in_.Done(); ++step)
            Step(in_.Byte());
    }

private:
    Image Snapshot() const
    {
        Image image;
        std::memcpy(image.data(), driver_->registerImage, sizeof driver_->registerImage);
        return image;
    }

    bool ImageIs(const Image& image) const
    {
        return std::memcmp(image.data(), driver_->registerImage, sizeof driver_->registerImage) == 0;
    }

    // What a write echo does to the image: register index + k takes bytes
    // 2k and 2k+1 for every full pair, inside the image only.
    static void ApplyPairs(Image& image, int64_t index, const QByteArray& data, int64_t count)
    {
        const int64_t pairs = std::min<int64_t>(count, data.size() / 2);
        for (int64_t k = 0; k < pairs; ++k) {
            const int64_t reg = index + k;
            if (reg >= 0 && reg < Tavkon::kRegisterCount)
                image[reg] = static_cast<uint16_t>(static_cast<uint8_t>(data[int(2 * k)]) |
                                                   static_cast<uint8_t>(data[int(2 * k + 1)]) << 8);
        }
    }

    void ExpectNoCallbacks(const char* where) const { Require(gLog.onceReadDone == 0 && gLog.varNotice == 0, where); }

    void CheckAlways() const
    {
        Require(driver_->sendQueue.size() <= 1, "at most one request queued");
        // A store past the image's end stays inside the object, where
        // AddressSanitizer cannot see it.
        Require(driver_.AfterImageIntact(), "nothing after the register image is stored to");
        Require(std::equal(std::begin(driver_->localRegisterArgs), std::end(driver_->localRegisterArgs),
                           localArgs_.begin()),
                "localRegisterArgs change only by FlashLocalRegister");
        if (!forcedWrites_)
            Require(driver_->writeList.size() <= kBound, "writeList within its bound");
        if (!forcedOnceReads_)
            Require(driver_->onceReadList.size() <= kBound, "onceReadList within its bound");
        for (const PendingFrame& frame : driver_->sendQueue)
            Require(frame.frameLength == frame.frame.size(), "frameLength is the frame's size");
        CheckCallbackArguments();
        Require(driver_->listLock.tryLock(), "listLock released after every call");
        driver_->listLock.unlock();
        Require(driver_->imageLock.tryLock(), "imageLock released after every call");
        driver_->imageLock.unlock();
    }

    static void CheckCallbackArguments()
    {
        Require(gLog.lockHeld, "callbacks run with listLock held");
        Require(gLog.noticeListEmpty && gLog.noticeFlagOne, "varNoticeCallBack gets an empty list and flag 1");
    }

    // A checking-path registration never grows its list past the bound.
    static void CheckBoundedGrowth(int before, int after, const char* what)
    {
        if (before >= kBound)
            Require(after == before, what);
        else
            Require(after <= kBound, what);
    }

    void Step(uint8_t op)
    {
        gLog = CallbackLog{};
        const Image before = Snapshot();
        const int which = op % 14;
        switch (which) {
        case 0: AddRead(); break;
        case 1: AddWrite(); break;
        case 2: AddOnceRead(); break;
        case 3: Communicate(); break;
        case 4: Reply(); break;
        case 5:
        case 6: Exchange(); break;
        case 7: GetRegisters(); break;
        case 8: SetRegisters(before); break;
        case 9: Rebuild(); break;
        case 10: Setting(); break;
        case 11: Callbacks(); break;
        case 12: SmallEntryPoints(); break;
        default: HandOverAgain(); break;
        }
        const bool mayChangeImage = which == 3 || which == 4 || which == 5 || which == 6 || which == 8;
        if (!mayChangeImage || info_.multiStation != 0)
            Require(ImageIs(before), "the image changes only by replies and writes, never in multi-station mode");
        CheckAlways();
    }

    void AddRead()
    {
        PlcVariable record = in_.Record();
        const int before = driver_->cyclicReadList.size();
        const int result = ::AddListReadVar(&record);
        Require(result == before + 1 && result == driver_->cyclicReadList.size(), "AddListReadVar appends");
        ExpectNoCallbacks("no callback from AddListReadVar");
    }

    void AddWrite()
    {
        PlcVariable record = in_.Record();
        const int force = in_.Byte() % 3;
        const PlcVariable copy = record;
        const int before = driver_->writeList.size();
        const int result = ::AddListWriteVar(&record, force);
        Require(result == driver_->writeList.size(), "AddListWriteVar returns the list length");
        Require(record.id == copy.id && record.registerIndex == copy.registerIndex && record.data == copy.data,
                "AddListWriteVar leaves the caller's record alone");
        if (force == 1) {
            forcedWrites_ = true;
            Require(result == before + 1, "a forced write is appended");
        } else {
            CheckBoundedGrowth(before, result, "checking path of AddListWriteVar within the bound");
        }
        ExpectNoCallbacks("no callback from AddListWriteVar");
    }

    void AddOnceRead()
    {
        PlcVariable record = in_.Record();
        // Splits into a thousand pieces fill the list and only cost time;
        // one run in eight keeps its count whole.
        if (in_.Byte() & 7)
            record.registerCount %= 64;
        const int force = in_.Byte() % 3;
        const int before = driver_->onceReadList.size();
        const int result = ::AddListOnceReadVar(&record, force);
        const int after = driver_->onceReadList.size();
        if (force == 1) {
            forcedOnceReads_ = true;
            Require(result == before + 1 && after == result, "a forced once-read is appended");
        } else {
            Require(result == 0 || result == after, "AddListOnceReadVar returns 0 or the list length");
            Require(handedOver_ || (result == 0 && after == before), "no checked once-read before the settings record");
            CheckBoundedGrowth(before, after, "checking path of AddListOnceReadVar within the bound");
        }
        ExpectNoCallbacks("no callback from AddListOnceReadVar");
    }

    PendingFrame* Communicate()
    {
        if (!handedOver_)
            return CommunicateWithoutSettings();
        const bool waiting = !driver_->sendQueue.isEmpty();
        const PendingFrame* waitingFrame = waiting ? &driver_->sendQueue.first() : nullptr;
        // The ASCII variant calls the host back once for every write it serves.
        const bool servesWrite =
            !waiting && info_.variant == 0 && !driver_->writeList.isEmpty() && driver_->writeStreak < 5;
        const int headWriteId = servesWrite ? driver_->writeList.first().id : 0;
        const int streaks[2] = {driver_->writeStreak, driver_->onceReadStreak};
        const int source = driver_->currentSource;
        Image expected = Snapshot();
        const bool servesAnyWrite = !waiting && !driver_->writeList.isEmpty() && driver_->writeStreak < 5;
        const PlcVariable head = servesAnyWrite ? driver_->writeList.first() : PlcVariable{};
        const bool fault = driver_->commFault.load();

        PendingFrame* frame = ::ComCommunication();

        // A served write of kind 0 echoes into the image: the binary variant
        // always, the ASCII one when it went out while no fault was recorded;
        // after a fault, once the controller accepts it.
        if (servesAnyWrite && head.kind == 0 && info_.multiStation == 0 && (info_.variant != 0 || (frame && !fault)))
            ApplyPairs(expected, head.registerIndex, head.data, head.registerCount);
        if (servesAnyWrite)
            echoOwed_ = info_.variant == 0 && frame && fault;
        Require(ImageIs(expected), "ComCommunication changes only the echoed registers of the served write");
        // A binary frame may be 27 bytes with an "M" (77) in its link tag byte.
        if (frame && !waiting && info_.variant == 0 && frame->frame.size() == 27 && frame->frame.at(3) == 'M')
            Require(info_.multiStation == 0, "no \"M\" frame in multi-station mode");

        if (frame)
            Require(frame == &driver_->sendQueue.first(), "ComCommunication hands out the head of sendQueue");
        else
            Require(driver_->sendQueue.isEmpty(), "null only when nothing is queued");
        if (waiting) {
            Require(frame == waitingFrame && driver_->writeStreak == streaks[0] &&
                        driver_->onceReadStreak == streaks[1] && driver_->currentSource == source,
                    "a waiting frame is handed out again and nothing else changes");
        }
        Require(gLog.onceReadDone == 0, "no once-read callback from ComCommunication");
        if (servesWrite && registeredNotice_)
            Require(gLog.varNotice == 1 && gLog.lastNoticeId == headWriteId, "one notice with the served write's id");
        else
            Require(gLog.varNotice == 0, "no notice unless an ASCII write is served");
        Require(driver_->writeStreak <= 5 && driver_->onceReadStreak <= 5, "streaks stay at most five");
        return frame;
    }

    // A reply made to pass the framing: "A", digits, CR, the awaited length.
    QByteArray ShapedReply(int length)
    {
        QByteArray reply;
        if (length <= 0)
            return reply;
        reply.reserve(length);
        reply.append('A');
        static const char kDigits[] = "0123456789ABCDEFa:?@";
        for (int i = 1; i < length - 1; ++i)
            reply.append(kDigits[in_.Byte() % (sizeof kDigits - 1)]);
        if (length > 1)
            reply.append('\r');
        return reply;
    }

    void Reply()
    {
        QByteArray reply;
        int received = 0;
        const uint8_t how = in_.Byte();
        const int awaited = driver_->sendQueue.isEmpty() ? 0 : driver_->sendQueue.first().expectedReplyLength;
        if ((mode_ & 1) && (how & 3) != 0) {
            const int length = awaited > 0 ? awaited : in_.Byte() % 80;
            reply = ShapedReply(length);
            received = length;
            if ((how & 0x1C) == 0x04 && !reply.isEmpty())
                reply[in_.Byte() % reply.size()] = static_cast<char>(in_.Byte());  // one byte corrupted
            if ((how & 0x1C) == 0x08)
                received = in_.Int16();  // a length that may not match
            if ((how & 0x1C) == 0x0C)
                received = 0;  // nothing arrived
            if ((how & 0x1C) == 0x10)
                reply.chop(reply.size() / 2);  // cut short, length as awaited
        } else {
            reply = in_.Bytes(320);
            received = in_.Number();
        }
        DeliverReply(reply, received);
    }

    // The reply in a block of exactly its size, as a host's own buffer may
    // be: a read past its end is then caught by AddressSanitizer.
    void DeliverReply(const QByteArray& reply, int received)
    {
        const std::unique_ptr<char[]> bytes(new char[reply.size()]);
        std::copy(reply.begin(), reply.end(), bytes.get());
        DeliverExactReply(QByteArray::fromRawData(bytes.get(), reply.size()), received);
    }

    void DeliverExactReply(const QByteArray& reply, int received)
    {
        const bool queued = !driver_->sendQueue.isEmpty();
        const ComInfo infoBefore = info_;
        const int source = driver_->currentSource;
        const bool matchingTag = queued && driver_->sendQueue.first().variable.linkTag == info_.linkTag;
        const int onceReadsBefore = driver_->onceReadList.size();
        const int writesBefore = driver_->writeList.size();
        const int cyclicBefore = driver_->cyclicReadList.size();
        const PlcVariable onceHead = onceReadsBefore ? driver_->onceReadList.first() : PlcVariable{};
        const PlcVariable writeHead = writesBefore ? driver_->writeList.first() : PlcVariable{};
        const PlcVariable cyclicHead = cyclicBefore ? driver_->cyclicReadList.first() : PlcVariable{};
        const PlcVariable served = queued ? driver_->sendQueue.first().variable : PlcVariable{};
        const Image imageBefore = Snapshot();
        const PlcVariable resultBefore = driver_->result;

        // What the reference model makes of this reply, worked out before the
        // driver sees it.
        model::Outcome outcome;
        if (queued) {
            const PendingFrame& head = driver_->sendQueue.first();
            model::Request request;
            request.id = served.id;
            request.direction = served.direction;
            request.kind = served.kind;
            request.aux1 = served.aux1;
            request.expectedReplyLength = head.expectedReplyLength;
            request.matchingTag = matchingTag;
            const model::Settings settings{info_.framesAnswered, info_.multiStation != 0};
            outcome = model::Judge(request, settings, reply.constData(), reply.size(), received);
        }

        const PlcVariable* result = ::DataCom(reply, received);

        // The image: the model's values, then an ASCII write served after a
        // fault, which goes in once it is accepted; nothing else changes.
        Image expected = imageBefore;
        for (int i = 0; i < outcome.storeCount; ++i)
            expected[outcome.stores[i].reg] = outcome.stores[i].value;
        if (queued && echoOwed_ && outcome.accepted && served.kind == 0 && info_.multiStation == 0)
            ApplyPairs(expected, served.registerIndex, served.data, served.registerCount);
        Require(ImageIs(expected), "the image holds what the reply model stores, and nothing else changes");
        if (queued)
            CheckAgainstModel(outcome, infoBefore, result->resultCode);
        if (queued && result->resultCode != 0)
            echoOwed_ = false;

        Require(result == &driver_->result, "DataCom returns the result record");
        const int code = result->resultCode;
        Require(DocumentedCode(code), "resultCode is one of the documented values");
        Require(driver_->cyclicReadList.size() == cyclicBefore, "DataCom never adds or drops cyclic entries");
        if (!queued) {
            Require(code == 1 && std::memcmp(&infoBefore, &info_, sizeof info_) == 0,
                    "with nothing queued DataCom reports 1 and changes nothing");
            ExpectNoCallbacks("no callback when nothing was queued");
            return;
        }
        const bool accepted = outcome.accepted;
        Require(driver_->commFault.load() == !accepted, "commFault follows the last reply");
        Require(result->data.isEmpty(), "the result record never carries values");
        if (code == 0) {
            Require(result->id == resultBefore.id && result->subId == resultBefore.subId &&
                        result->kind == resultBefore.kind && result->registerIndex == resultBefore.registerIndex &&
                        result->station == resultBefore.station && result->name == resultBefore.name,
                    "a retry leaves the result record describing the last finished request");
            Require(driver_->sendQueue.size() == 1, "a retried request stays queued");
            Require(driver_->writeList.size() == writesBefore && driver_->onceReadList.size() == onceReadsBefore,
                    "a retry changes no list");
            ExpectNoCallbacks("no callback on a retry");
            return;
        }
        Require(driver_->sendQueue.isEmpty(), "a settled request leaves the queue");
        const bool givenUp = !accepted;
        // An accepted reply finishes the request once all its frames are in.
        const bool finished = givenUp || info_.framesAnswered >= info_.framesPerRequest;
        // A finished request is booked against the list it came from and
        // described in the result record.
        if (finished && accepted) {
            const PlcVariable* booked = nullptr;
            if (source == 1 && writesBefore > 0) {
                Require(driver_->writeList.size() == writesBefore - 1, "an answered write leaves its list");
                booked = &writeHead;
            } else if (source == 2 && onceReadsBefore > 0) {
                Require(driver_->onceReadList.size() == onceReadsBefore - 1, "an answered once-read leaves its list");
                booked = &onceHead;
            } else if (source == 0 && cyclicBefore > 0) {
                const PlcVariable& last = driver_->cyclicReadList.last();
                Require(last.kind == cyclicHead.kind && last.name == cyclicHead.name && last.id == cyclicHead.id,
                        "an answered cyclic read moves to the back");
                booked = &cyclicHead;
            }
            if (booked)
                Require(result->id == booked->id && result->subId == booked->subId && result->kind == booked->kind &&
                            result->registerIndex == booked->registerIndex && result->station == booked->station &&
                            result->aux1 == booked->aux1 && result->addressText == booked->addressText,
                        "the result record describes the finished entry");
        }
        Require(gLog.varNotice == (givenUp && registeredNotice_ ? 1 : 0), "one notice on a give-up, none otherwise");
        if (givenUp && registeredNotice_)
            Require(gLog.lastNoticeId == result->id, "the notice carries the given-up id");
        if (givenUp && info_.multiStation == 0)
            Require(driver_->writeList.isEmpty() && driver_->onceReadList.isEmpty(),
                    "a single-station give-up empties the write and once-read lists");
        if (givenUp && info_.multiStation != 0) {
            const QList<PlcVariable>* const lists[] = {&driver_->writeList.entries(), &driver_->onceReadList};
            for (const QList<PlcVariable>* list : lists)
                for (const PlcVariable& entry : *list)
                    Require(entry.station != served.station,
                            "a multi-station give-up purges the failed frame's station");
        }
        // The once-read callback: matching tag, from the once-read list, last block.
        if (gLog.onceReadDone != 0) {
            Require(finished && gLog.onceReadDone == 1 && source == 2 && matchingTag,
                    "once-read callback only as documented");
            Require(gLog.lastOnceReadStatus == (givenUp ? 2 : 1), "once-read status 1 good, 2 given up");
            Require(gLog.lastOnceReadContext == info_.callbackContext, "once-read callback gets the context");
            Require(gLog.lastOnceReadId == onceHead.id && gLog.lastOnceReadSubId == onceHead.subId,
                    "once-read callback names the finished read");
        } else if (finished && registeredOnceRead_ && source == 2 && matchingTag && onceReadsBefore == 1) {
            Violation("a finished single once-read must be reported");
        }
    }

    // The result code and the counters against the model's verdict: an
    // accepted reply gives its code and counts a frame; a failure counts
    // against the retry limit and shows its code only when it gives up.
    void CheckAgainstModel(const model::Outcome& outcome, const ComInfo& before, int code) const
    {
        auto plusOne = [](int32_t value) { return value < INT32_MAX ? value + 1 : value; };
        if (outcome.accepted) {
            Require(code == outcome.code, "an accepted reply gives the reply model's code");
            Require(info_.framesAnswered == plusOne(before.framesAnswered) && info_.failureCount == before.failureCount,
                    "an accepted reply counts one frame answered and no failure");
            return;
        }
        const int32_t failures = plusOne(before.failureCount);
        const bool givesUp = failures > before.retryLimit;
        Require(code == (givesUp ? outcome.code : 0),
                "a failed reply gives 0 while retries are left, then the reply model's code");
        Require(info_.failureCount == (givesUp ? 0 : failures) && info_.framesAnswered == before.framesAnswered,
                "a failed reply counts one failure, back to 0 on a give-up");
    }

    void Exchange()
    {
        if (driver_->sendQueue.isEmpty()) {
            if (!Communicate())
                return;
            // The reply's callbacks are counted on their own.
            CheckCallbackArguments();
            gLog = CallbackLog{};
        }
        const int awaited = driver_->sendQueue.first().expectedReplyLength;
        const uint8_t how = in_.Byte();
        if ((mode_ & 1) && (how & 7) != 0) {
            const int length = awaited > 0 ? awaited : 0;
            DeliverReply(ShapedReply(length), length);
        } else {
            const QByteArray reply = in_.Bytes(320);
            DeliverReply(reply, (how & 8) ? reply.size() : in_.Number());
        }
    }

    // Counts that make SetRegisterData queue tens of thousands of writes only
    // cost time; the bad-input test covers the extremes. A count that fills
    // the list costs a thousand steps, so it is rare.
    int Count()
    {
        const uint8_t how = in_.Byte();
        if (how == 0)
            return in_.Int16() % 1100;
        if ((how & 3) == 1)
            return (how & 4) ? INT32_MIN : -1;
        return in_.Int8();
    }

    void GetRegisters()
    {
        const int kind = in_.Int8() % 3 == 0 ? 0 : in_.Int8();
        const QString address = in_.Text();
        QByteArray buffer = in_.Bytes(300);
        const int count = (in_.Byte() & 1) ? in_.Number() : in_.Int8();
        const int sizeBefore = buffer.size();
        const int result = ::GetRegisterData(QString(), kind, address, 0, buffer, count);
        Require(result == 0 || result == 1, "GetRegisterData returns 0 or 1");
        Require(handedOver_ || result == 0, "GetRegisterData gives 0 before the settings record");
        Require(buffer.size() >= sizeBefore, "GetRegisterData never shortens the buffer");
        if (result == 0 || kind != 0 || count <= 0 || info_.multiStation != 0)
            Require(buffer.size() == sizeBefore, "nothing copied, nothing grown");
        ExpectNoCallbacks("no callback from GetRegisterData");
    }

    void SetRegisters(const Image& before)
    {
        const int kind = in_.Int8() % 3 == 0 ? 0 : in_.Int8();
        const QString address = in_.Text();
        QByteArray buffer = in_.Bytes(300);
        const QByteArray copy = buffer;
        const int count = Count();
        const int writesBefore = driver_->writeList.size();
        const bool fault = driver_->commFault.load();
        const int result =
            ::SetRegisterData(QString(), kind, address, in_.Int8(), buffer, count, in_.Int8(), in_.Int8());
        Require(buffer == copy, "SetRegisterData leaves the caller's buffer alone");
        Require(handedOver_ || (result == 0 && driver_->writeList.size() == writesBefore),
                "SetRegisterData gives 0 and queues nothing before the settings record");
        // The register index is the text's decimal value, as Qt reads it.
        const int64_t index = address.toInt(nullptr, 10);
        Image expected = before;
        const bool echoes = result != 0 && kind == 0 && info_.multiStation == 0;
        if (info_.writeMode == 2) {
            Require(result == 0 || result == driver_->writeList.size(), "queued writes report the list length");
            CheckBoundedGrowth(writesBefore, driver_->writeList.size(), "SetRegisterData within the bound");
            // While a fault is recorded each queued register that will be sent
            // goes into the image at once, a byte past the buffer's end being
            // 0. A run that cannot fill the list queues every write; one that
            // may leaves a dropped register as it was.
            if (echoes && fault) {
                QByteArray padded = copy;
                if (padded.size() < 2 * count)
                    padded.append(QByteArray(2 * count - padded.size(), '\0'));
                Image echoed = before;
                ApplyPairs(echoed, index, padded, count);
                const bool allQueued = int64_t{writesBefore} + count <= kBound;
                const int64_t end = std::min<int64_t>(index + count, Tavkon::kRegisterCount);
                for (int64_t reg = std::max<int64_t>(index, 0); reg < end; ++reg) {
                    const bool sent = info_.variant != 0 || reg == 16 || (reg >= 20 && reg <= 24);
                    if (sent && (allQueued || driver_->registerImage[reg] == echoed[reg]))
                        expected[reg] = echoed[reg];
                }
            }
            Require(ImageIs(expected), "queued writes echo only while a fault is recorded, if queued and sendable");
        } else {
            Require(result == 0 || result == 1, "image-only writes return 0 or 1");
            Require(driver_->writeList.size() == writesBefore, "image-only writes queue nothing");
            if (echoes)
                ApplyPairs(expected, index, copy, count);
            Require(ImageIs(expected), "an image-only write stores exactly its full pairs");
        }
        ExpectNoCallbacks("no callback from SetRegisterData");
    }

    void Rebuild()
    {
        QList<HostReadItem> items;
        const int n = in_.Byte() % 3;
        for (int i = 0; i < n; ++i) {
            HostReadItem item;
            item.addressText = in_.Text();
            items.append(item);
        }
        const QList<PlcVariable> cyclicBefore = driver_->cyclicReadList;
        const int result = ::ReCreatReadVarList((in_.Byte() % 8) ? &items : nullptr);
        Require(handedOver_ || result == 0, "no rebuild before the settings record");
        if (result == 0) {
            Require(driver_->cyclicReadList.size() == cyclicBefore.size(), "a refused rebuild changes nothing");
        } else {
            Require(result == 3 && driver_->cyclicReadList.size() == 3, "a rebuild leaves three entries");
            Require(driver_->cyclicReadList[0].kind == 5 && driver_->cyclicReadList[1].kind == 6 &&
                        driver_->cyclicReadList[2].kind == 1,
                    "the rebuilt entries are t, v, x");
            Require(info_.cycleComplete == 0, "a rebuild clears cycleComplete");
        }
        ExpectNoCallbacks("no callback from the rebuild");
    }

    void Setting()
    {
        // Words the host may change between calls; the counters included.
        // Mostly the values a host uses; with bit 7, any value in any word.
        const uint8_t which = in_.Byte();
        if (which & 0x80) {
            info_.*kDriverWords[which % kDriverWords.size()] = in_.Number();
            ExpectNoCallbacks("no callback from a settings change");
            return;
        }
        switch (which % 10) {
        case 0: info_.variant = in_.Byte() & 1; break;
        case 1: info_.linkTag = in_.Byte() % 3; break;
        case 2: info_.retryLimit = in_.Int8(); break;
        case 3: info_.multiStation = in_.Byte() & 1; break;
        case 4: info_.readBlockSize = in_.Number(); break;
        case 5: info_.defaultStation = in_.Number(); break;
        case 6: info_.writeMode = in_.Byte() % 4; break;
        case 7: ((in_.Byte() & 1) ? info_.failureCount : info_.framesAnswered) = in_.Number(); break;
        case 8: info_.framesPerRequest = in_.Int8(); break;
        default: info_.cycleComplete = in_.Byte() & 1; break;
        }
        ExpectNoCallbacks("no callback from a settings change");
    }

    void Callbacks()
    {
        const uint8_t which = in_.Byte();
        ::RegistCallBackFuncIntf((which & 1) ? &OnOnceReadDone : nullptr, (which & 2) ? &OnVarNotice : nullptr);
        // A callback left out is not called; the checks expect it only when set.
        registeredOnceRead_ = which & 1;
        registeredNotice_ = which & 2;
    }

    // The entry points that need no settings record and touch nothing else.
    void SmallEntryPoints()
    {
        const ListCounts sizes = ListSizes();
        switch (in_.Byte() % 3) {
        case 0: {
            const int a = in_.Number(), b = in_.Number(), c = in_.Number();
            ::FlashLocalRegister(a, b, c);
            localArgs_ = {a, b, c};
            Require(driver_->localRegisterArgs[0] == a && driver_->localRegisterArgs[1] == b &&
                        driver_->localRegisterArgs[2] == c,
                    "FlashLocalRegister stores its three numbers");
            break;
        }
        case 1: Require(::QueryFinishFlag() == 1, "QueryFinishFlag is always 1"); break;
        default: {
            const int kind = (in_.Byte() & 1) ? in_.Number() : 0;
            const QString address = in_.Text();
            const int index = ::PLCAddressChangeIntef(kind, address);
            Require(index == (kind == 0 ? address.toInt(nullptr, 10) : kind),
                    "PLCAddressChangeIntef gives the decimal value for kind 0 and the kind otherwise");
            break;
        }
        }
        Require(ListSizes() == sizes, "the small entry points change no list");
        ExpectNoCallbacks("no callback from the small entry points");
    }

    // The host may hand its record over again, or pass null, which is ignored.
    void HandOverAgain()
    {
        const ComInfo* before = driver_->comInfo;
        if (in_.Byte() & 1) {
            HandOver(&info_);
        } else {
            ::SetComInfo(nullptr);
            Require(driver_->comInfo == before, "a null settings record is ignored");
        }
        ExpectNoCallbacks("no callback from SetComInfo");
    }

    void HandOver(ComInfo* info)
    {
        ::SetComInfo(info);
        Require(driver_->comInfo == info, "SetComInfo keeps the host's record");
        handedOver_ = true;
    }

    PendingFrame* CommunicateWithoutSettings()
    {
        const ListCounts sizes = ListSizes();
        const Image before = Snapshot();
        Require(::ComCommunication() == nullptr, "ComCommunication hands out nothing before the settings record");
        Require(ListSizes() == sizes && ImageIs(before), "ComCommunication changes nothing before the settings record");
        ExpectNoCallbacks("no callback from ComCommunication before the settings record");
        return nullptr;
    }

    // The lists' sizes are int in Qt 4 and 5 and qsizetype in Qt 6.
    using ListCounts = std::array<long long, 4>;
    ListCounts ListSizes() const
    {
        return {static_cast<long long>(driver_->cyclicReadList.size()),
                static_cast<long long>(driver_->writeList.size()), static_cast<long long>(driver_->onceReadList.size()),
                static_cast<long long>(driver_->sendQueue.size())};
    }

    FuzzInput in_;
    test::FencedDriver driver_;
    ComInfo info_{};
    uint8_t mode_ = 0;
    bool forcedWrites_ = false;
    bool forcedOnceReads_ = false;
    bool registeredOnceRead_ = true;
    bool registeredNotice_ = true;
    bool echoOwed_ = false;  // the ASCII write in flight was served after a fault
    bool handedOver_ = false;
    std::array<int32_t, 3> localArgs_{};
};

}  // namespace
}  // namespace tavkon::fuzz

// The exported functions forward to the running input's fresh driver object.
Tavkon* tavkon::TheDriver() noexcept
{
    return fuzz::gDriver;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tavkon::fuzz::Run run(data, size);
    run.Go();
    return 0;
}
