// The host's communication loop over a Line and the record-keeping of its exchanges, reads and writes.
#include "engine/host.h"

#include "common/clock.h"
#include "common/interrupt.h"
#include "engine/result_words.h"

#include <QSysInfo>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace tavkon::tools {

namespace {

Host* gHost = nullptr;  // the driver's callbacks carry no pointer of ours

// The result of a reply whose values the driver put into the image (100 is
// accepted with the values not taken).
constexpr int kAcceptedValuesTaken = 1;

}  // namespace

Host::Host(DriverApi& api, Line& line, const HostSettings& settings) :
    api_(api),
    line_(line),
    settings_(settings),
    books_(settings.stations.size())
{
    if (settings_.stations.empty()) {
        settings_.stations.push_back(1);
        books_.resize(1);
    }
    lastReplies_.resize(books_.size());
    readKinds_.resize(books_.size());
    for (size_t i = 0; i < lastReplies_.size(); ++i) {
        for (int kind = 0; kind < kKindSlots; ++kind) {
            lastReplies_[i][static_cast<size_t>(kind)].stationIndex = i;
            lastReplies_[i][static_cast<size_t>(kind)].range = RegistersOfKind(kind);
        }
    }
    line_.SetReplyTimeoutMs(settings_.timeoutMs);
    reply_ = QByteArray::fromRawData(replyBytes_, 0);
    otherReply_ = QByteArray::fromRawData(replyBytes_, 0);
    values_.reserve(2 * kImageRegisters);
    for (const Block& block : kBlocks)
        rangeAddress_[block.registers.first] = QString::number(block.registers.first);
    gHost = this;
}

Host::~Host()
{
    if (gHost == this)
        gHost = nullptr;
}

void Host::Start()
{
    info_.readBlockSize = 1;  // every once-read asks for one block
    info_.defaultStation = settings_.stations.front();
    info_.retryLimit = settings_.retries;
    info_.multiStation = settings_.multiStation ? 1 : 0;
    info_.variant = settings_.binary ? 1 : 0;
    info_.linkTag = 0;
    info_.writeMode = 2;
    info_.callbackContext = 0;
    api_.SetComInfo(&info_);
    api_.RegistCallBackFuncIntf(&Host::OnOnceReadDone, &Host::OnVarNotice);
    current_ = 0;

    if (!settings_.onceReads) {
        HostReadItem item;
        item.addressText = "0";
        readItems_.append(item);
        // A binary line sends no reads: its list is never served.
        everyStation_ = settings_.stations.size() > 1 && !settings_.binary;
        ListCyclicReads(0, everyStation_);
    } else {
        for (const Block& block : kBlocks) {
            const std::vector<int>& only = settings_.onceReadKinds;
            if (!only.empty() && std::find(only.begin(), only.end(), block.kind) == only.end())
                continue;
            PlcVariable v;
            v.id = static_cast<int>(onceReads_.size());
            v.direction = 0;
            v.name = block.name;
            v.addressText = "0";
            v.kind = block.kind;
            v.registerCount = 1;
            onceReads_.push_back(v);
        }
    }
}

int Host::QueueWrite(int station, int reg, int value)
{
    if (StationIndex(station) < 0)
        return -1;
    // A newer value for a write still waiting here replaces it, as the
    // driver folds a repeated write into its waiting one.
    for (WriteRecord& w : writes_) {
        if (w.state == WriteState::Waiting && w.station == station && w.reg == reg) {
            w.value = value;
            return w.id;
        }
    }
    const int id = nextWriteId_++;
    writes_.push_back({id, station, reg, value, WriteState::Waiting, 0});
    return id;
}

int Host::writesWaiting() const
{
    int n = 0;
    for (const WriteRecord& w : writes_)
        n += w.state == WriteState::Waiting;
    return n;
}

int Host::writesUnacknowledged() const
{
    int n = 0;
    for (const WriteRecord& w : writes_)
        n += w.state == WriteState::Queued || w.state == WriteState::GivenUp || w.state == WriteState::Dropped;
    return n;
}

int Host::StationIndex(int station) const
{
    for (size_t i = 0; i < settings_.stations.size(); ++i)
        if (settings_.stations[i] == station)
            return static_cast<int>(i);
    return -1;
}

bool Host::HasWaitingMultiWrite() const
{
    // An "M" write sends four neighbours from the image: until this
    // station's block read has filled it they would go out as 0, or as
    // another station's values, and overwrite the controller's.
    if (settings_.binary)
        return false;
    const int station = settings_.stations[current_];
    for (const WriteRecord& w : writes_)
        if (w.state == WriteState::Waiting && w.station == station && InMultiWrite(w.reg))
            return true;
    return false;
}

void Host::QueueWaitingWrites(bool multiToo)
{
    if (writesHeld_)
        return;  // until a read has been accepted: RunPass hands them over then
    const int station = settings_.stations[current_];
    for (WriteRecord& w : writes_) {
        if (w.state != WriteState::Waiting || w.station != station)
            continue;
        if (!settings_.binary && InMultiWrite(w.reg) && !multiToo)
            continue;
        if (listsEveryStation_)
            ListCyclicReads(current_, false);  // no other station's read until the writes are out
        QByteArray bytes;
        bytes.append(static_cast<char>(w.value & 0xFF));
        bytes.append(static_cast<char>((w.value >> 8) & 0xFF));
        if (api_.SetRegisterData(QString(), 0, QString::number(w.reg), station, bytes, 1, 0, 0) > 0) {
            w.state = WriteState::Queued;
            ++queued_;
        } else {
            Finish(w, WriteState::GivenUp, 0);  // refused by the driver
        }
    }
}

void Host::QueueOnceReads()
{
    onceReadsOpen_ = 0;
    for (size_t i = 0; i < onceReads_.size(); ++i) {
        PlcVariable& v = onceReads_[i];
        v.subId = cycle_;
        v.station = settings_.stations[current_];
        v.registerIndex = 0;
        v.registerCount = 1;
        if (api_.AddListOnceReadVar(&v, 0) > 0)
            onceReadsOpen_ |= 1u << i;
    }
}

void TAVKON_CALL Host::OnOnceReadDone(int, int id, int subId, int)
{
    if (gHost && subId == gHost->cycle_ && id >= 0 && id < 32)
        gHost->onceReadsOpen_ &= ~(1u << id);
}

void TAVKON_CALL Host::OnVarNotice(QList<PlcVariable>&, int, int) {}

void Host::SwitchTo(size_t stationIndex)
{
    if (stationIndex != current_) {
        current_ = stationIndex;
        info_.defaultStation = settings_.stations[stationIndex];
        // The cyclic entries carry the station they were made with.
        if (!settings_.onceReads && !everyStation_)
            cyclicEntries_ = api_.ReCreatReadVarList(&readItems_);
    }
    if (!everyStation_)
        return;
    const bool narrow = HasWaitingWrite(settings_.stations[stationIndex]);
    if (listsEveryStation_ == !narrow && headStation_ == stationIndex && headRead_ == 0)
        return;  // the last pass read its station's three and left this one's first
    ListCyclicReads(stationIndex, !narrow);
}

void Host::ListCyclicReads(size_t stationIndex, bool allStations)
{
    info_.defaultStation = settings_.stations[stationIndex];
    cyclicEntries_ = api_.ReCreatReadVarList(&readItems_);
    listsEveryStation_ = allStations;
    headStation_ = stationIndex;
    headRead_ = 0;
    if (!allStations)
        return;
    // As the rebuild makes its entries, for every other station.
    PlcVariable read;
    read.id = 0;
    read.subId = -1;
    read.direction = 0;
    read.variant = info_.variant;
    read.linkTag = info_.linkTag;
    read.addressText = readItems_.first().addressText;
    read.registerIndex = 0;
    read.registerCount = 1;
    const size_t stations = settings_.stations.size();
    for (size_t k = 1; k < stations; ++k) {
        read.station = settings_.stations[(stationIndex + k) % stations];
        for (const Block& block : kBlocks) {
            if (!block.cyclic)
                continue;
            read.name = block.name;
            read.kind = block.kind;
            api_.AddListReadVar(&read);
        }
    }
}

inline void Host::CountCyclicTurn(const Request& request, int code)
{
    // Only cyclic reads are read where a list holds several stations'.
    if (!everyStation_ || code == 0 || !request.isRead)
        return;
    if (++headRead_ < cyclicEntries_)
        return;
    headRead_ = 0;
    if (listsEveryStation_ && ++headStation_ == settings_.stations.size())
        headStation_ = 0;
}

bool Host::HasWaitingWrite(int station) const
{
    for (const WriteRecord& w : writes_)
        if (w.state == WriteState::Waiting && w.station == station)
            return true;
    return false;
}

void Host::Finish(WriteRecord& w, WriteState state, int code)
{
    if (w.state == WriteState::Queued)
        --queued_;
    w.state = state;
    w.resultCode = code;
    if (finishReason_ && !w.reason)
        w.reason = finishReason_;
    if (onWriteDone)
        onWriteDone(w);
}

inline Host::Request Host::RequestOf(const PendingFrame& frame)
{
    return {frame.variable.direction == 0, frame.variable.kind, frame.variable.station, frame.variable.registerIndex,
            frame.expectedReplyLength};
}

inline void Host::RecordOutcome(const Request& request, int code, int64_t nowNs, bool badCheck, bool tellGiveUp)
{
    const bool accepted = Accepted(code);
    if (!request.isRead) {
        RecordWrite(request.station, request.reg, code, nowNs);
    } else if (accepted) {
        RecordRead(request, code, nowNs);
        if (request.kind >= 0 && request.kind < 32 && request.station == settings_.stations[current_])
            readThisPass_ |= 1u << request.kind;
    } else {
        const int index = StationIndex(request.station);
        if (index >= 0)
            books_[static_cast<size_t>(index)].Failed(RegistersOfKind(request.kind));
    }
    if (!accepted) {
        if (tellGiveUp && onGiveUp)
            onGiveUp({request.station, request.isRead, request.isRead ? BlockName(request.kind) : "",
                      request.isRead ? -1 : request.reg, code, badCheck, line_.crowded()});
        DropQueuedWrites(request.station, code);
        onceReadsOpen_ = 0;
    } else if (request.isRead && request.kind == kBlockXKind && !blockReadDone_ &&
               request.station == settings_.stations[current_]) {
        blockReadDone_ = true;
        if (HasWaitingMultiWrite())
            QueueWaitingWrites(true);  // now the image holds the neighbours of an "M" write
    }
}

Host::LastReply* Host::LastReplyFor(const Request& request)
{
    static_assert(
        [] {
            for (const Block& block : kBlocks)
                if (block.kind < 0 || block.kind >= kKindSlots)
                    return false;
            return true;
        }(),
        "every block's kind has a slot for its last reply");
    const int station = request.station;
    const int index = station == settings_.stations[current_] ? static_cast<int>(current_) : StationIndex(station);
    if (index < 0 || !request.isRead || request.kind < 0 || request.kind >= kKindSlots)
        return nullptr;
    return &lastReplies_[static_cast<size_t>(index)][static_cast<size_t>(request.kind)];
}

bool Host::RepeatsLastReply(const LastReply& last, const Request& request) const
{
    const size_t length = static_cast<size_t>(reply_.size());
    return length > 0 && reply_.size() == request.expected && last.bytes.size() == length &&
        std::memcmp(last.bytes.data(), reply_.constData(), length) == 0;
}

inline void Host::RecordRead(const Request& request, int code, int64_t nowNs)
{
    // None for a station the settings do not poll or a kind that fills no
    // register; with several stations the image holds no station's values.
    LastReply* const last = lastReply_;
    if (!last || last->range.count == 0 || settings_.multiStation)
        return;
    // The values come from the reply alone: one the driver took them from
    // that is byte for byte the last one taken holds the same values.
    if (code == kAcceptedValuesTaken && repeat_)
        books_[last->stationIndex].ReadAgain(last->range, nowNs);
    else
        ReadValuesFromImage(*last, request, code, nowNs);
}

void Host::ReadValuesFromImage(LastReply& last, const Request& request, int code, int64_t nowNs)
{
    const RegisterRange range = last.range;
    last.bytes.clear();
    // Straight after the reply the image holds what it said; later a write
    // may echo a value the controller never confirmed.
    api_.GetRegisterData(QString(), 0, rangeAddress_[range.first], request.station, values_, range.count);
    if (values_.size() < 2 * range.count)
        return;
    if constexpr (QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
        // Low byte first is how this machine holds the words already.
        std::memcpy(rangeValues_, values_.constData(), 2 * static_cast<size_t>(range.count));
    } else {
        const auto* bytes = reinterpret_cast<const uint8_t*>(values_.constData());
        for (int i = 0; i < range.count; ++i)
            rangeValues_[i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    books_[last.stationIndex].Read(range, rangeValues_, nowNs);
    readKinds_[last.stationIndex] |= 1u << request.kind;
    if (code == kAcceptedValuesTaken && reply_.size() > 0 && reply_.size() == request.expected) {
        last.bytes.assign(reply_.constData(), static_cast<size_t>(reply_.size()));
        last.check = replyCheck_;
    }
}

void Host::RecordWrite(int station, int reg, int code, int64_t nowNs)
{
    for (WriteRecord& w : writes_) {
        if (w.state != WriteState::Queued || w.station != station || w.reg != reg)
            continue;
        if (Accepted(code)) {
            ++stats_.writesAcknowledged;
            // The controller has the value now: the book shows it at once,
            // marked as written, until a read of its block says otherwise
            // (on a binary line no read ever does). With several stations
            // the book holds nothing of the image.
            const int index = StationIndex(station);
            if (!settings_.multiStation && index >= 0) {
                books_[static_cast<size_t>(index)].Written(reg, static_cast<uint16_t>(w.value), nowNs);
                // The block's next reply must go into the book in full, even one
                // byte for byte like the last.
                for (LastReply& last : lastReplies_[static_cast<size_t>(index)])
                    if (reg >= last.range.first && reg < last.range.first + last.range.count)
                        last.bytes.clear();
            }
            Finish(w, WriteState::Acknowledged, code);
        } else {
            Finish(w, WriteState::GivenUp, code);
        }
        return;
    }
}

void Host::DropQueuedWrites(int station, int code)
{
    // A give-up makes the driver drop the waiting writes: all of them in
    // single-station mode, the failed request's station's with several.
    for (WriteRecord& w : writes_)
        if (w.state == WriteState::Queued && (!settings_.multiStation || w.station == station))
            Finish(w, WriteState::Dropped, code);
}

void Host::MarkUnreadStale(size_t stationIndex)
{
    // A binary line reads nothing: its book holds acknowledged writes.
    if (settings_.binary || stationIndex >= books_.size())
        return;
    // On a line that reads, only a block's own reply makes its registers
    // fresh: a block never read holds nothing to mark.
    const unsigned unread = readKinds_[stationIndex] & ~readThisPass_;
    for (const Block& block : kBlocks)
        if (unread & 1u << block.kind)
            books_[stationIndex].Failed(block.registers);
}

void Host::ForgetFinishedWrites()
{
    std::vector<WriteRecord> open;
    for (const WriteRecord& w : writes_)
        if (w.state == WriteState::Waiting || w.state == WriteState::Queued)
            open.push_back(w);
    writes_.swap(open);
}

void Host::LineLost()
{
    for (RegisterBook& b : books_)
        b.AllStale();
}

void Host::GiveUpQueuedWrites(const char* reason)
{
    finishReason_ = reason;
    // A reply of 0 bytes is a failure; retries + 1 of them give a request
    // up, and the give-up drops every write queued with it.
    info_.failureCount = 0;
    int idleCalls = 0;
    for (int calls = 0; queued_ > 0 && calls < 4 * (settings_.retries + 2); ++calls) {
        PendingFrame* frame = api_.ComCommunication();
        if (!frame) {
            if (++idleCalls >= 2)
                break;
            continue;
        }
        idleCalls = 0;
        if (frame->expectedReplyLength == 0)
            break;
        const Request request = RequestOf(*frame);
        ShowReply(0);
        lastReply_ = LastReplyFor(request);
        repeat_ = false;
        replyCheck_ = ReplyCheck{};
        const int code = api_.DataCom(reply_, 0)->resultCode;
        CountCyclicTurn(request, code);
        if (code != 0)
            RecordOutcome(request, code, SteadyNowNs(), false, false);
    }
    info_.failureCount = 0;
    retrying_ = false;
    finishReason_ = nullptr;
}

void Host::AgeWaitingMultiWrites(size_t stationIndex)
{
    // Only an "M" write waits past its station's pass, for the "x" read.
    if (settings_.binary || blockReadDone_ || stationIndex >= settings_.stations.size())
        return;
    const int station = settings_.stations[stationIndex];
    for (WriteRecord& w : writes_) {
        if (w.state != WriteState::Waiting || w.station != station || !InMultiWrite(w.reg))
            continue;
        if (++w.passesWaited >= kMultiWriteMostPasses) {
            w.reason = kMultiWriteNotRead;
            Finish(w, WriteState::Dropped, 0);
        }
    }
}

void Host::DropWaitingWrites(int station, const char* reason)
{
    for (WriteRecord& w : writes_) {
        if (w.state == WriteState::Waiting && (station < 0 || w.station == station)) {
            w.reason = reason;
            Finish(w, WriteState::Dropped, 0);
        }
    }
}

ReplyCheck Host::VerifyCheckCharacters()
{
    const ReplyCheck check = CheckReadReply(reply_.constData(), reply_.size());
    if (check.verdict != CheckVerdict::NotApplicable)
        ++stats_.checked;
    if (check.verdict == CheckVerdict::Bad) {
        ++stats_.badCheck;
        ++pass_.badCheck;
        // Without its carriage return the driver rejects it, and retries or
        // gives up as for any bad reply.
        rejected_ = reply_;
        rejected_[reply_.size() - 1] = '\0';
    }
    return check;
}

ReplyCheck Host::RepeatedCheck(const ReplyCheck& check)
{
    if (check.verdict != CheckVerdict::NotApplicable)
        ++stats_.checked;
    return check;
}

void Host::RefuseCrowded()
{
    ++stats_.crowded;
    ++pass_.crowded;
    // Without its carriage return the driver rejects it, as a bad check.
    rejected_ = reply_;
    rejected_[reply_.size() - 1] = '\0';
}

inline void Host::CountExchange(int code, const Request& request, int got)
{
    ++stats_.exchanges;
    ++pass_.exchanges;
    // A reply to this frame, or to the one it retried, may still come:
    // the next frame waits out the guard time, so it cannot take it.
    const bool accepted = Accepted(code);
    if (code == 0 || !accepted || retrying_) {
        line_.RequireQuiet();
        // A write's late "A" would pass for the next write's
        // acknowledgement; in a read's wait it is too short, and caught.
        if (!accepted && !request.isRead && !settings_.binary && (got < request.expected || line_.crowded()))
            writesHeld_ = true;
    }
    retrying_ = code == 0;
    if (accepted) {
        ++stats_.accepted;
        ++pass_.accepted;
        // Retries are per request: the driver would count on from the
        // failures of earlier requests.
        info_.failureCount = 0;
    } else if (code == 0) {
        ++stats_.retried;
        ++pass_.retried;
    } else {
        ++stats_.givenUp;
        ++pass_.givenUp;
    }
}

void Host::ShowReply(int length)
{
    // No copy and, while nothing else holds reply_, no allocation either.
    // Replies come in two or three lengths in turn: the header of the
    // length before last is kept beside, so most turns swap the two.
    if (reply_.size() == length && reply_.constData() == replyBytes_)
        return;
    reply_.swap(otherReply_);
    if (reply_.size() != length || reply_.constData() != replyBytes_)
        reply_.setRawData(replyBytes_, static_cast<uint>(length));
}

PassEnd Host::RunPass(size_t stationIndex, bool probe)
{
    pass_ = PassCounts{};
    readThisPass_ = 0;
    const LineCounts lineBefore = line_.counts();
    auto end = [&](PassEnd how) {
        pass_.late = line_.counts().late - lineBefore.late;
        pass_.busy = line_.counts().busy - lineBefore.busy;
        // However the pass ended, a value it did not read is not shown as fresh.
        MarkUnreadStale(stationIndex);
        if (!writes_.empty() && how != PassEnd::Interrupted && how != PassEnd::LinkLost)
            AgeWaitingMultiWrites(stationIndex);
        return how;
    };
    if (stationIndex >= settings_.stations.size())
        return end(PassEnd::Idle);
    const size_t before = current_;
    SwitchTo(stationIndex);
    if (before != current_ || settings_.stations.size() > 1)
        blockReadDone_ = false;  // the image holds another station's values now
    ++cycle_;
    if (!writes_.empty())
        QueueWaitingWrites(blockReadDone_);
    if (settings_.onceReads)
        QueueOnceReads();

    char sentCopy[kReplyCapacity];
    int readsFinished = 0;
    int idleCalls = 0;
    for (;;) {
        if (Interrupted())
            return end(PassEnd::Interrupted);
        PendingFrame* frame = api_.ComCommunication();
        if (!frame) {
            // One empty call can be the scheduler's pause after a streak of
            // writes or once-reads; two in a row mean nothing is left.
            if (++idleCalls >= 2)
                return end(PassEnd::Idle);
            continue;
        }
        idleCalls = 0;
        const Request request = RequestOf(*frame);
        const int expected = frame->expectedReplyLength;
        int sentLength = 0;
        if (onExchange) {
            sentLength = frame->frameLength < kReplyCapacity ? frame->frameLength : kReplyCapacity;
            std::memcpy(sentCopy, frame->frame.constData(), static_cast<size_t>(sentLength));
        }

        // Nothing goes out until what came after the last exchange has died
        // down: late bytes within the time-out, or within the guard's excess,
        // and the guard time after them.
        const int64_t timeoutNs = int64_t(settings_.timeoutMs) * kNsPerMs;
        const long lateBytesBefore = line_.counts().lateBytes;
        if (line_.unsettled() &&
            !line_.Settle(SteadyNowNs() + timeoutNs +
                          int64_t(2 * line_.effectiveGuardMs() - line_.guardMs()) * kNsPerMs)) {
            if (line_.lost())
                return end(PassEnd::LinkLost);
            if (Interrupted())
                return end(PassEnd::Interrupted);
            // The frame stays queued in the driver, unjudged, for the next pass.
            if (onExchange)
                onExchange({SteadyNowNs(), SteadyNowNs(), sentCopy, sentLength, false, nullptr, 0, expected, 0,
                            line_.counts().lateBytes - lateBytesBefore, nullptr, 0, ReplyCheck{}});
            return end(PassEnd::LineBusy);
        }
        const long droppedBefore = line_.counts().lateBytes - lateBytesBefore;

        const int64_t sent = SteadyNowNs();
        if (!line_.Send(frame->frame.constData(), frame->frameLength, sent + timeoutNs))
            return end(Interrupted() ? PassEnd::Interrupted : PassEnd::LinkLost);
        if (onAwaitingReply)
            onAwaitingReply();
        int got = 0;
        if (expected != 0)
            got = line_.Receive(replyBytes_, kReplyCapacity, expected, sent + timeoutNs, sent);
        if (Interrupted())
            return end(PassEnd::Interrupted);
        const int64_t replied = SteadyNowNs();
        pass_.endNs = replied;
        const int extra = got > 0 ? line_.extraBytes() : 0;
        if (onExchange && extra > 0)
            std::memcpy(extra_, replyBytes_ + got, static_cast<size_t>(extra));
        ShowReply(got);

        // A reply like the last one taken for its block passed the same
        // check: its verdict is known. One that came with another in the
        // same read may be another request's: it is not trusted at all.
        lastReply_ = LastReplyFor(request);
        repeat_ = lastReply_ && RepeatsLastReply(*lastReply_, request);
        ReplyCheck check;
        const bool crowded = extra > 0 && line_.crowded();
        if (crowded)
            RefuseCrowded();
        else if (settings_.checkReplies && !settings_.binary && request.isRead && got == expected)
            check = repeat_ ? RepeatedCheck(lastReply_->check) : VerifyCheckCharacters();
        replyCheck_ = check;
        const QByteArray& handed = check.verdict == CheckVerdict::Bad || crowded ? rejected_ : reply_;
        const PlcVariable* result = api_.DataCom(handed, got);
        const int code = result->resultCode;
        CountCyclicTurn(request, code);
        CountExchange(code, request, got);
        if (onExchange)
            onExchange({sent, replied, sentCopy, sentLength, true, reply_.constData(), got, expected, code,
                        droppedBefore, extra_, extra, check, line_.crowded()});

        if (line_.lost())
            return end(PassEnd::LinkLost);
        if (code == 0)
            continue;
        RecordOutcome(request, code, replied, check.verdict == CheckVerdict::Bad, true);
        if (probe && !Accepted(code))
            return end(PassEnd::Done);
        if (request.isRead) {
            ++readsFinished;
            if (writesHeld_ && Accepted(code)) {
                // A reply longer than a write's came whole and alone: a late
                // acknowledgement has come and been caught, or is later still.
                writesHeld_ = false;
                QueueWaitingWrites(blockReadDone_);
            }
        }
        const bool writesOpen = queued_ > 0;
        const bool readsDone = settings_.onceReads ? onceReadsOpen_ == 0 : readsFinished >= cyclicEntries_;
        // Writes go before reads, so a second pass of reads means none is left.
        if (readsDone && (!writesOpen || readsFinished >= 2 * cyclicEntries_))
            return end(PassEnd::Done);
    }
}

}  // namespace tavkon::tools
