// tavkon-opcua's rounds: the books handed over, the writes through the write desk.
#include "opcua/engine_face.h"

#include "common/clock.h"

#include <algorithm>
#include <cstdio>

namespace tavkon::opcua {

EngineFace::EngineFace(tools::DriverApi& api, const tools::LineSettings& line, const tools::HostSettings& host,
                       int intervalMs, int rounds, ServedState& served, WriteMailbox& mailbox, bool verbose) :
    settings_(host),
    served_(served),
    mailbox_(mailbox),
    verbose_(verbose),
    rounds_(api, line, host, tools::ServingRoundSettings(intervalMs, rounds)),
    stations_(host.stations.size())
{
    rounds_.desk().onOutcome = [this](const tools::WriteOutcome& o) { WriteEnded(o); };
    // Every client's write waits for its answer, and the server bounds the
    // writes a client can have open: the desk need not bound them again.
    rounds_.desk().SetMostOpen(SIZE_MAX);
    // A read given up leaves its values stale: the clients see it at once,
    // not after the rest of a long pass.
    rounds_.host().onGiveUp = [this](const tools::GiveUpRecord& g) {
        for (size_t i = 0; i < settings_.stations.size(); ++i)
            if (g.isRead && settings_.stations[i] == g.station)
                Publish(i);
    };
}

int64_t EngineFace::LongestWriteNs() const
{
    // A write may wait behind one write per register of its station, each
    // given up only after every retry of a pass of every station, and an
    // "M" write three passes more for its station's "x" read.
    const int64_t exchange =
        int64_t(settings_.timeoutMs + rounds_.line().guardMs()) * (settings_.retries + 1) * tools::kNsPerMs;
    const int64_t pass = exchange * 8;  // five blocks and the writes among them
    const int64_t round =
        pass * int64_t(settings_.stations.size()) + int64_t(rounds_.settings().intervalMs) * tools::kNsPerMs;
    return round * 8;
}

void EngineFace::Run()
{
    PublishLine();
    rounds_.Run(*this);
    // Stopped: what is still open is answered; a write that reached the
    // host may have reached a controller, so it is not called refused.
    mailbox_.Close("tavkon-opcua is stopping");
    TakeWrites();
}

void EngineFace::LineOpened(bool again)
{
    line_ = LineState::Open;
    PublishLine();
    if (again)
        std::fprintf(stderr, "tavkon-opcua: reopened the line to %s\n", rounds_.line().description().c_str());
}

void EngineFace::LineNotOpened(const std::string& report)
{
    if (line_ == LineState::Open)
        line_ = LineState::Lost;
    PublishLine();
    if (!report.empty())
        std::fprintf(stderr, "tavkon-opcua: %s\n", report.c_str());
}

void EngineFace::LineLost()
{
    line_ = LineState::Lost;
    PublishLine();
    for (size_t i = 0; i < settings_.stations.size(); ++i)
        Publish(i);
    std::fprintf(stderr, "tavkon-opcua: lost the line to %s; opening it again\n", rounds_.line().description().c_str());
}

void EngineFace::PassDone(long, size_t stationIndex, tools::PassEnd end, const tools::PassCounts& counts)
{
    if (line_ != LineState::Open && rounds_.line().isOpen()) {
        line_ = LineState::Open;  // opened by the rounds' first pass
        PublishLine();
    }
    StationState& s = stations_[stationIndex];
    s.exchanges += static_cast<uint64_t>(counts.exchanges);
    s.accepted += static_cast<uint64_t>(counts.accepted);
    s.retried += static_cast<uint64_t>(counts.retried);
    s.givenUp += static_cast<uint64_t>(counts.givenUp);
    s.badCheck += static_cast<uint64_t>(counts.badCheck);
    if (counts.accepted > 0)
        s.lastGoodReadNs = counts.endNs;
    (void)end;
    Publish(stationIndex);
}

void EngineFace::Publish(size_t stationIndex)
{
    StationState& s = stations_[stationIndex];
    s.book = rounds_.host().book(stationIndex);
    const bool answers = rounds_.health(stationIndex).misses < tools::kSilentAfterPasses;
    // A binary line reads nothing: a station is as online as its line.
    s.online = line_ == LineState::Open && rounds_.line().isOpen() && answers && (settings_.binary || s.accepted > 0);
    // A binary line reads nothing that would renew its values: they do not age.
    served_.PutStation(stationIndex, s, settings_.binary ? 0 : rounds_.MaxAgeNs());
}

void EngineFace::PublishLine()
{
    served_.PutLine(line_, rounds_.line().guardMs());
}

void EngineFace::Serve()
{
    TakeWrites();
}

void EngineFace::TakeWrites()
{
    for (const tools::WriteOrder& order : mailbox_.TakeOrders()) {
        if (verbose_)
            std::fprintf(stderr, "tavkon-opcua: write of %d to register %d at station %d\n", order.value, order.reg,
                         order.station);
        // One after the other per register, as they came: a second write to
        // a register waits until the first one's answer.
        rounds_.desk().Submit(order, tools::WriteDesk::Fold::Queue);
    }
}

void EngineFace::WriteEnded(const tools::WriteOutcome& outcome)
{
    if (outcome.end == tools::WriteEnd::Acknowledged) {
        // The client may read the register back the moment it has its
        // answer: the server's copy shows the written value first.
        const auto at = std::find(settings_.stations.begin(), settings_.stations.end(), outcome.order.station);
        if (at != settings_.stations.end())
            Publish(static_cast<size_t>(at - settings_.stations.begin()));
    } else {
        std::fprintf(stderr, "tavkon-opcua: the write of %d to register %d at station %d was not made: %s\n",
                     outcome.order.value, outcome.order.reg, outcome.order.station, outcome.reason.c_str());
    }
    mailbox_.Answer({outcome.order.tag, StatusOfOutcome(outcome), outcome.reason});
}

void EngineFace::WaitUntil(int64_t untilNs)
{
    tools::WaitTakingWrites(untilNs, mailbox_.wakeFd(), rounds_.desk(), [this] { TakeWrites(); });
}

}  // namespace tavkon::opcua
