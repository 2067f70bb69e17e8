// The host's side of the driver: settings, lists, and the communication loop
// that alternates ComCommunication and DataCom over a link.
#ifndef TAVKON_TOOLS_POLL_HOST_H
#define TAVKON_TOOLS_POLL_HOST_H

#include "poll/driver_api.h"
#include "poll/link.h"

#include <QByteArray>
#include <QList>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace tavkon::poll {

struct HostSettings {
    int station = 1;
    int retries = 2;
    bool binary = false;
    int blockSize = 10;
    bool multiStation = false;
    int timeoutMs = 300;
    bool onceReads = false;  // --read: once-reads each cycle instead of cyclic polling
};

struct RegisterWrite {
    int reg;
    int value;
};

struct Stats {
    long exchanges = 0;
    long accepted = 0;
    long retried = 0;
    long givenUp = 0;
    int writesAcknowledged = 0;

    double LossPercent() const { return exchanges ? 100.0 * (retried + givenUp) / exchanges : 0.0; }
};

// One exchange as the trace shows it.
struct ExchangeRecord {
    int64_t sentNs;
    int64_t repliedNs;  // when the reply was complete or the wait ended
    const char* frame;
    int frameLength;
    const char* reply;
    int replyLength;
    int expected;
    int resultCode;
};

constexpr int kReplyCapacity = 512;

enum class CycleEnd { Done, Idle, Interrupted, LinkLost };

class Host {
public:
    Host(DriverApi& api, Link& link, const HostSettings& settings);
    ~Host();

    // Hands the settings and callbacks to the driver and fills its lists.
    void Start(const std::vector<RegisterWrite>& writes);
    // Exchanges until one pass of the reads is finished (or nothing is left
    // to send, the run is interrupted or the line is lost).
    CycleEnd RunCycle();
    // The registers 0..99 as the driver's image holds them now.
    const std::array<uint16_t, 100>& ReadImage();

    const Stats& stats() const { return stats_; }
    int writesQueued() const { return writesQueued_; }
    int writesPending() const { return static_cast<int>(pendingWrites_.size()); }

    // Called after every exchange, when set.
    std::function<void(const ExchangeRecord&)> onExchange;

private:
    static void TAVKON_CALL OnOnceReadDone(int context, int id, int subId, int status);
    static void TAVKON_CALL OnVarNotice(QList<PlcVariable>& variables, int id, int flag);
    void QueueWrites();
    void QueueOnceReads();
    bool NeedsBlockReadFirst() const;

    DriverApi& api_;
    Link& link_;
    HostSettings settings_;
    ComInfo info_{};
    QList<HostReadItem> readItems_;
    int cyclicEntries_ = 0;
    std::vector<RegisterWrite> pendingWrites_;
    int writesQueued_ = 0;
    int writesOutstanding_ = 0;  // queued in the driver, not yet finished
    bool blockReadDone_ = false;
    int cycle_ = 0;
    std::vector<PlcVariable> onceReads_;
    unsigned onceReadsOpen_ = 0;  // bit per once-read of the current cycle
    Stats stats_;
    QByteArray reply_;
    char sent_[kReplyCapacity];
    QByteArray values_;
    QString imageAddress_;
    std::array<uint16_t, 100> image_{};
};

}  // namespace tavkon::poll

#endif
