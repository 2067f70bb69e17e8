#include "poll/host.h"

#include <cstring>
#include <iterator>

namespace tavkon::poll {

namespace {

constexpr int kBlockXKind = 1;

// The blocks a once-read cycle asks for: kind and command letter.
struct BlockRead {
    int kind;
    const char* name;
};
constexpr BlockRead kOnceReadBlocks[] = {{5, "t"}, {6, "v"}, {4, "s"}, {3, "a"}, {1, "x"}};

Host* gHost = nullptr;  // the driver's callbacks carry no pointer of ours

bool Accepted(int code)
{
    return code == 1 || code == 100;
}

// "M" carries 21..24 and 16 together, its other four taken from the image.
bool InMultiWrite(int reg)
{
    return reg == 16 || (reg >= 21 && reg <= 24);
}

}  // namespace

Host::Host(DriverApi& api, Link& link, const HostSettings& settings)
    : api_(api), link_(link), settings_(settings), imageAddress_("0")
{
    reply_.reserve(kReplyCapacity);
    values_.reserve(2 * 100);
    gHost = this;
}

Host::~Host()
{
    if (gHost == this)
        gHost = nullptr;
}

void Host::Start(const std::vector<RegisterWrite>& writes)
{
    info_.readBlockSize = settings_.blockSize;
    info_.defaultStation = settings_.station;
    info_.retryLimit = settings_.retries;
    info_.multiStation = settings_.multiStation ? 1 : 0;
    info_.variant = settings_.binary ? 1 : 0;
    info_.linkTag = 0;
    info_.writeMode = 2;
    info_.callbackContext = 0;
    api_.SetComInfo(&info_);
    api_.RegistCallBackFuncIntf(&Host::OnOnceReadDone, &Host::OnVarNotice);

    if (!settings_.onceReads) {
        HostReadItem item;
        item.addressText = "0";
        readItems_.append(item);
        cyclicEntries_ = api_.ReCreatReadVarList(&readItems_);
    } else {
        for (int i = 0; i < static_cast<int>(std::size(kOnceReadBlocks)); ++i) {
            PlcVariable v;
            v.id = i;
            v.direction = 0;
            v.name = kOnceReadBlocks[i].name;
            v.addressText = "0";
            v.kind = kOnceReadBlocks[i].kind;
            v.station = settings_.station;
            v.registerCount = 1;
            onceReads_.push_back(v);
        }
    }
    pendingWrites_ = writes;
    if (!NeedsBlockReadFirst())
        QueueWrites();
}

bool Host::NeedsBlockReadFirst() const
{
    // An "M" write sends four neighbours from the image: until a block read
    // has filled it they would go out as 0 and overwrite the controller's.
    if (settings_.binary || blockReadDone_)
        return false;
    for (const RegisterWrite& w : pendingWrites_)
        if (InMultiWrite(w.reg))
            return true;
    return false;
}

void Host::QueueWrites()
{
    for (const RegisterWrite& w : pendingWrites_) {
        QByteArray bytes;
        bytes.append(static_cast<char>(w.value & 0xFF));
        bytes.append(static_cast<char>((w.value >> 8) & 0xFF));
        api_.SetRegisterData(QString(), 0, QString::number(w.reg), settings_.station, bytes, 1, 0, 0);
        ++writesQueued_;
        ++writesOutstanding_;
    }
    pendingWrites_.clear();
}

void Host::QueueOnceReads()
{
    onceReadsOpen_ = 0;
    for (size_t i = 0; i < onceReads_.size(); ++i) {
        PlcVariable& v = onceReads_[i];
        v.subId = cycle_;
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

CycleEnd Host::RunCycle()
{
    ++cycle_;
    if (!pendingWrites_.empty() && !NeedsBlockReadFirst())
        QueueWrites();
    if (settings_.onceReads)
        QueueOnceReads();

    int readsFinished = 0;
    int idleCalls = 0;
    for (;;) {
        if (gInterrupted)
            return CycleEnd::Interrupted;
        PendingFrame* frame = api_.ComCommunication();
        if (!frame) {
            // One empty call can be the scheduler's pause after a streak of
            // writes or once-reads; two in a row mean nothing is left.
            if (++idleCalls >= 2)
                return CycleEnd::Idle;
            continue;
        }
        idleCalls = 0;
        // The frame goes away in DataCom; keep what is needed after it.
        const bool isRead = frame->variable.direction == 0;
        const int kind = frame->variable.kind;
        const int expected = frame->expectedReplyLength;

        // Kept for the trace only; frames are at most a few hundred bytes.
        int sentLength = 0;
        if (onExchange) {
            sentLength = frame->frameLength < kReplyCapacity ? frame->frameLength : kReplyCapacity;
            std::memcpy(sent_, frame->frame.constData(), static_cast<size_t>(sentLength));
        }

        const int64_t sent = SteadyNowNs();
        if (!link_.Send(frame->frame.constData(), frame->frameLength))
            return gInterrupted ? CycleEnd::Interrupted : CycleEnd::LinkLost;
        reply_.resize(kReplyCapacity);
        int got = 0;
        if (expected != 0)
            got = link_.Receive(reply_.data(), kReplyCapacity, expected, sent + int64_t(settings_.timeoutMs) * 1000000);
        const int64_t replied = SteadyNowNs();
        if (gInterrupted)
            return CycleEnd::Interrupted;
        reply_.resize(got);

        const PlcVariable* result = api_.DataCom(reply_, got);
        const int code = result->resultCode;
        ++stats_.exchanges;
        const bool finished = code != 0;
        if (Accepted(code))
            ++stats_.accepted;
        else if (code == 0)
            ++stats_.retried;
        else
            ++stats_.givenUp;
        if (onExchange)
            onExchange({sent, replied, sent_, sentLength, reply_.constData(), got, expected, code});

        if (link_.lost())
            return CycleEnd::LinkLost;
        if (!finished)
            continue;
        if (!Accepted(code)) {
            // A give-up makes the driver drop every waiting write and
            // once-read (of this station, with several; all ours share it).
            writesOutstanding_ = 0;
            onceReadsOpen_ = 0;
        } else if (!isRead) {
            ++stats_.writesAcknowledged;
            --writesOutstanding_;
        } else if (kind == kBlockXKind && !blockReadDone_) {
            blockReadDone_ = true;
            if (!pendingWrites_.empty())
                QueueWrites();  // now the image holds the neighbours of an "M" write
        }
        if (isRead)
            ++readsFinished;
        const bool readsDone = settings_.onceReads ? onceReadsOpen_ == 0 : readsFinished >= cyclicEntries_;
        // Writes go before reads, so a second pass of reads means none is left.
        if (readsDone && (writesOutstanding_ <= 0 || readsFinished >= 2 * cyclicEntries_))
            return CycleEnd::Done;
    }
}

const std::array<uint16_t, 100>& Host::ReadImage()
{
    api_.GetRegisterData(QString(), 0, imageAddress_, settings_.station, values_, 100);
    for (int r = 0; r < 100 && 2 * r + 1 < values_.size(); ++r)
        image_[r] = static_cast<uint16_t>(static_cast<uint8_t>(values_[2 * r]) |
                                          static_cast<uint8_t>(values_[2 * r + 1]) << 8);
    return image_;
}

}  // namespace tavkon::poll
