// The host's side of the driver, shared by tavkon-poll and tavkon-gateway:
// settings, lists and the communication loop that alternates
// ComCommunication and DataCom over a Line, one station's pass at a time,
// with the record-keeping of what each exchange, read and write came to.
#ifndef TAVKON_TOOLS_COMMON_HOST_H
#define TAVKON_TOOLS_COMMON_HOST_H

#include "engine/check_characters.h"
#include "engine/driver_api.h"
#include "engine/line.h"
#include "engine/protocol_facts.h"
#include "engine/register_book.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavkon::tools {

struct HostSettings {
    std::vector<int> stations{1};  // polled in turn, one pass each, in single-station mode
    int retries = 2;               // per request: failureCount is reset after every accepted exchange
    bool binary = false;
    bool multiStation = false;
    int timeoutMs = 300;
    bool onceReads = false;          // once-reads of t, v, s, a and x each pass instead of the cyclic list
    std::vector<int> onceReadKinds;  // with onceReads: only the blocks of these kinds; empty: all five
    // Verify an ASCII read reply's check characters before the driver takes
    // it; one that fails is handed on as a reply the driver rejects. Off
    // here for hosts that offer no way to turn it off; tavkon-poll sets it.
    bool checkReplies = false;
    // The engine's rounds: a value older than this is stale; 0: three
    // rounds and a reply's wait (Rounds::MaxAgeNs).
    int maxAgeMs = 0;
};

struct Stats {
    long exchanges = 0;  // frames sent and judged by DataCom
    long accepted = 0;
    long retried = 0;
    long givenUp = 0;
    long writesAcknowledged = 0;
    long checked = 0;   // read replies whose check characters were verified
    long badCheck = 0;  // of them, the ones that failed (each also counted as retried or given up)
    long crowded = 0;   // reads that held more than one reply: not trusted (each also counted as retried or given up)

    double LossPercent() const { return exchanges ? 100.0 * (retried + givenUp) / exchanges : 0.0; }
};

// The exchanges of one pass, and what the line saw meanwhile.
struct PassCounts {
    long exchanges = 0;
    long accepted = 0;
    long retried = 0;
    long givenUp = 0;
    long badCheck = 0;  // replies whose check characters did not match
    long crowded = 0;   // reads that held more than one reply, not trusted
    long late = 0;      // replies with bytes after their end, and drains that dropped bytes
    long busy = 0;      // settles that ended with the line still talking
    int64_t endNs = 0;  // steady clock when its last reply was complete or its wait ended; 0: nothing sent
};

enum class WriteState { Waiting, Queued, Acknowledged, GivenUp, Dropped };

struct WriteRecord {
    int id;  // QueueWrite's result
    int station;
    int reg;
    int value;
    WriteState state;
    int resultCode;  // GivenUp: its own code; Dropped: the code of the give-up that dropped it
    // Why the host, not the driver, ended it (the line lost, a read it
    // needs kept failing); null when the result code says it all.
    const char* reason = nullptr;
    int passesWaited = 0;  // Waiting: passes of its station that could not send it
};

// An "M" write waits for its station's "x" read; after this many passes
// without one it is given up instead of waiting for ever.
constexpr int kMultiWriteMostPasses = 3;
constexpr char kMultiWriteNotRead[] =
    "registers 16 and 21 to 24, which the write sends together, could not be read in 3 passes of the station";
constexpr char kLineLostReason[] = "the line was lost before the controller answered";
constexpr char kStationSilentReason[] = "the station does not answer";
constexpr char kLineDownReason[] = "the line is down";

// One exchange as a trace shows it.
struct ExchangeRecord {
    int64_t sentNs;
    int64_t repliedNs;  // when the reply was complete or the wait ended
    const char* frame;
    int frameLength;
    bool sent;  // false: held back, the line would not go quiet (nothing judged)
    const char* reply;
    int replyLength;
    int expected;
    int resultCode;
    long droppedBefore;  // late bytes dropped while the line settled before this frame
    const char* extra;   // bytes that came after the reply's end in the same reads
    int extraLength;
    ReplyCheck check;      // verdict NotApplicable when not verified
    bool crowded = false;  // more than one reply in the read: handed on as a reply the driver rejects
};

// A request given up by the driver.
struct GiveUpRecord {
    int station;
    bool isRead;
    const char* block;  // a read's block name ("t", "v", "x", "s", "a"); "" for a write
    int reg;            // a write's register, -1 for a read
    int resultCode;
    bool badCheck;         // the last reply failed its check characters
    bool crowded = false;  // the last read held more than one reply
};

constexpr int kReplyCapacity = 512;

// Done: the reads of the pass are finished; Idle: nothing was left to send;
// LineBusy: the line would not go quiet, the next frame is still unsent;
// The engine's rounds leave a pass out as Resting (the station has not been
// answering) or NoLine (the line is down).
enum class PassEnd { Done, Idle, Interrupted, LinkLost, LineBusy, Resting, NoLine };

class Host {
public:
    Host(DriverApi& api, Line& line, const HostSettings& settings);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Hands the settings and callbacks to the driver and fills its lists.
    void Start();
    // A write of `value` to `reg` at `station` (one of the settings'),
    // handed to the driver in that station's next pass; the ASCII variant's
    // "M" registers (16, 21 to 24) only once that pass's "x" read has filled
    // their neighbours in the image. In the ASCII variant no write is handed
    // over after a write's exchange that ended without its reply until a
    // read has been accepted since: its late acknowledgement then meets a
    // read, whose reply is longer, instead of passing for another write's.
    // Returns the write's id, or -1 for a station the settings do not poll.
    int QueueWrite(int station, int reg, int value);
    // Exchanges for settings.stations[index] until one pass of its reads is
    // finished (or nothing is left to send, the run is interrupted or the
    // line is lost).
    // `probe`: the station has not been answering; the pass ends at its
    // first request given up instead of trying every block.
    PassEnd RunPass(size_t stationIndex, bool probe = false);

    const RegisterBook& book(size_t stationIndex) const { return books_[stationIndex]; }
    const Stats& stats() const { return stats_; }
    const PassCounts& lastPass() const { return pass_; }
    const std::vector<WriteRecord>& writes() const { return writes_; }
    int writesWaiting() const;         // not yet handed to the driver
    int writesUnacknowledged() const;  // handed to it and never acknowledged
    // Drops the records of finished writes (a long-running host's history).
    void ForgetFinishedWrites();
    // Marks every register read so far stale, for a lost line.
    void LineLost();
    // Marks stale what the station's book holds that was read before `oldestNs`.
    void ExpireBook(size_t stationIndex, int64_t oldestNs) { books_[stationIndex].Expire(oldestNs); }
    // With the line gone: gives up the writes queued in the driver now, each
    // request as if its reply never came, instead of sending them whenever
    // the line is back. A frame that awaits no reply is left alone, as it
    // would count as done. Call only between passes.
    // Each write finished so carries `reason` when not null.
    void GiveUpQueuedWrites(const char* reason = nullptr);
    // With the line gone, or the station not answering: drops the writes
    // not yet handed to the driver (each finished as Dropped, result code
    // 0, with `reason`), so that none goes out long after it was asked
    // for. `station` -1: every station's.
    void DropWaitingWrites(int station = -1, const char* reason = nullptr);

    // Each called on the loop's thread, when set.
    std::function<void(const ExchangeRecord&)> onExchange;
    std::function<void(const GiveUpRecord&)> onGiveUp;
    std::function<void(const WriteRecord&)> onWriteDone;
    // Once a request is out, before its reply is awaited: work done here
    // overlaps the controller's turn instead of holding up the next request.
    std::function<void()> onAwaitingReply;

private:
    static void TAVKON_CALL OnOnceReadDone(int context, int id, int subId, int status);
    static void TAVKON_CALL OnVarNotice(QList<PlcVariable>& variables, int id, int flag);
    // Sets the driver to the station and its cyclic list to the station's
    // reads at the head.
    void SwitchTo(size_t stationIndex);
    // Rebuilds the driver's cyclic list: the station's three reads, then, in
    // the all-stations list, every other station's in the order of the passes.
    void ListCyclicReads(size_t stationIndex, bool allStations);
    // Whether the station has a write waiting to be queued.
    bool HasWaitingWrite(int station) const;
    void QueueWaitingWrites(bool multiToo);
    void QueueOnceReads();
    bool HasWaitingMultiWrite() const;
    int StationIndex(int station) const;
    // What a frame asked for, kept past DataCom, which drops the frame.
    struct Request {
        bool isRead;
        int kind;
        int station;
        int reg;
        int expected;  // the reply's length
    };
    static Request RequestOf(const PendingFrame& frame);
    // After the driver finished a request with `code`: a cyclic read went to
    // the back of its list.
    void CountCyclicTurn(const Request& request, int code);
    // Records a request the driver finished with `code` (not 0): the register
    // book, the write's record, and on a give-up the writes dropped with it,
    // after telling onGiveUp when `tellGiveUp`.
    void RecordOutcome(const Request& request, int code, int64_t nowNs, bool badCheck, bool tellGiveUp);
    // An accepted read, its reply in reply_ and its check in replyCheck_.
    void RecordRead(const Request& request, int code, int64_t nowNs);
    struct LastReply;
    // Puts the read's values into the register book as the image holds them, and keeps its reply
    // as `last` when the driver took the values from it.
    void ReadValuesFromImage(LastReply& last, const Request& request, int code, int64_t nowNs);
    // The last reply taken for the read's station and block; null for a
    // write or a station the settings do not poll.
    LastReply* LastReplyFor(const Request& request);
    // Whether the reply in reply_ is, byte for byte, `last`'s.
    bool RepeatsLastReply(const LastReply& last, const Request& request) const;
    void RecordWrite(int station, int reg, int code, int64_t nowNs);
    void DropQueuedWrites(int station, int code);
    // Counts an exchange the driver judged with `code`, `got` bytes of its
    // reply in, and keeps the line quiet for a reply that may still come;
    // after a write whose reply did not come whole and alone writes wait
    // for an accepted read.
    void CountExchange(int code, const Request& request, int got);
    // The reply in reply_ came with another in the same read: counted, and
    // left in rejected_ as the reply to hand the driver instead.
    void RefuseCrowded();
    // reply_ shows the first `length` bytes of replyBytes_.
    void ShowReply(int length);
    // Verifies the check characters of the read reply in reply_; a bad one
    // leaves rejected_ as the reply to hand the driver instead.
    ReplyCheck VerifyCheckCharacters();
    // The check of a reply byte for byte like one that had `check`, counted as verified.
    ReplyCheck RepeatedCheck(const ReplyCheck& check);
    // Whatever of the station's reads no accepted reply of this pass renewed.
    void MarkUnreadStale(size_t stationIndex);
    // After a pass of the station without its "x" read: its waiting "M"
    // writes have waited one pass more, and the ones that waited too long
    // are dropped.
    void AgeWaitingMultiWrites(size_t stationIndex);
    void Finish(WriteRecord& w, WriteState state, int code);

    DriverApi& api_;
    Line& line_;
    HostSettings settings_;
    ComInfo info_{};
    QList<HostReadItem> readItems_;
    int cyclicEntries_ = 0;  // a station's cyclic reads
    size_t current_ = 0;     // index of the station the driver is set to
    // With several stations on a line that reads, the driver's cyclic list
    // holds every station's reads in the order of the passes, so that a pass
    // that read its three leaves the next station's at the head and no
    // switch rebuilds it. A pass with writes narrows it to its station's
    // reads: an "M" write takes its neighbours from the image, which no
    // other station's "x" may fill in between.
    bool everyStation_ = false;       // the passes may use the all-stations list
    bool listsEveryStation_ = false;  // the driver holds it now
    size_t headStation_ = 0;          // the station of the read at its head, as counted
    int headRead_ = 0;                // and which of that station's reads
    bool blockReadDone_ = false;      // this station's "x" is in the image
    std::vector<WriteRecord> writes_;
    int queued_ = 0;  // writes in the driver's list
    int nextWriteId_ = 0;
    int cycle_ = 0;
    std::vector<PlcVariable> onceReads_;
    unsigned onceReadsOpen_ = 0;  // bit per once-read of the current pass
    std::vector<RegisterBook> books_;
    Stats stats_;
    PassCounts pass_;
    // The reply as the driver is handed it: its bytes stay in replyBytes_,
    // which reply_ shows without a copy, the header reused every exchange.
    char replyBytes_[kReplyCapacity];
    QByteArray reply_;
    QByteArray otherReply_;  // another length's header over replyBytes_, for ShowReply
    QByteArray rejected_;    // a reply that failed its check, as the driver is handed it
    QByteArray values_;
    unsigned readThisPass_ = 0;           // bit per kind: accepted in this pass
    std::vector<unsigned> readKinds_;     // per station, bit per kind: read from a reply at least once
    bool retrying_ = false;               // the frame out now is a retry
    const char* finishReason_ = nullptr;  // given to every write finished while set
    bool writesHeld_ = false;             // a write ended without its reply, and no read was accepted since
    char extra_[kReplyCapacity];
    // Per station and block kind: the last reply whose values went into the book
    // from the image, and its check; empty when none may stand for the next.
    struct LastReply {
        size_t stationIndex = 0;
        RegisterRange range{0, 0};  // the registers its block fills
        std::string bytes;
        ReplyCheck check;
    };
    static constexpr int kKindSlots = 8;
    std::vector<std::array<LastReply, kKindSlots>> lastReplies_;
    // For the reply in reply_: LastReplyFor its request, whether it repeats
    // that one, and its check.
    LastReply* lastReply_ = nullptr;
    bool repeat_ = false;
    ReplyCheck replyCheck_;
    QString rangeAddress_[kImageRegisters];
    uint16_t rangeValues_[kImageRegisters];
};

}  // namespace tavkon::tools

#endif
