// The write desk: waiting writes, the ones with the host, and their outcomes.
#include "engine/write_desk.h"

#include "engine/result_words.h"

#include <algorithm>
#include <cstdint>

namespace tavkon::tools {

// Carries each write from request to outcome: Submit answers at once what cannot go out and puts
// the rest in waiting_, HandOver moves them to handed_ under the id the host gave, and Finished
// takes them out and reports how they ended. Outcomes leave through Tell alone; Withdraw removes
// waiting writes without one. Nothing here takes a lock, so the calls must come from one thread.
void WriteDesk::Tell(const WriteOutcome& outcome)
{
    if (onOutcome)
        onOutcome(outcome);
}

bool WriteDesk::Answering(int station) const
{
    // Only the exceptions are listed, so a station nobody has reported on counts as answering.
    return std::find(silent_.begin(), silent_.end(), station) == silent_.end();
}

void WriteDesk::SetAnswering(int station, bool answering)
{
    // A station is listed at most once: repeating a call changes nothing, and one erase is enough.
    const auto it = std::find(silent_.begin(), silent_.end(), station);
    if (answering && it != silent_.end())
        silent_.erase(it);
    else if (!answering && it == silent_.end())
        silent_.push_back(station);
}

void WriteDesk::Submit(const WriteOrder& order, Fold fold)
{
    WriteOutcome refused;
    refused.order = order;
    refused.end = WriteEnd::Refused;
    refused.reason = gate_.Refusal(order.station, order.reg);
    if (refused.reason.empty()) {
        // It could go out, but not now: given up, not refused.
        if (!closed_.empty())
            refused.reason = closed_;
        else if (!Answering(order.station))
            refused.reason = "station " + std::to_string(order.station) + " does not answer";
        refused.end = WriteEnd::GivenUp;
    }
    if (!refused.reason.empty()) {
        Tell(refused);
        return;
    }
    // Folding adds no entry, so it comes before the bound: with 256 of 256 open, a newer value for
    // a waiting register is still taken. Writes in handed_ are not looked at; the host already has
    // them.
    if (fold == Fold::NewerWins) {
        for (WriteOrder& w : waiting_) {
            if (w.station != order.station || w.reg != order.reg)
                continue;
            // The register keeps its place in the order; the newer value takes it.
            WriteOutcome superseded;
            superseded.order = w;
            superseded.end = WriteEnd::Superseded;
            superseded.reason = "a newer request to the register came before this one was sent";
            superseded.supersededBy = order.tag;
            // Replaced before Tell, so the callback finds the newer write waiting. The return
            // after it matters too: a callback that submits could make w and the loop's iterators
            // invalid.
            w = order;
            Tell(superseded);
            return;
        }
    }
    if (open() >= mostOpen_) {
        refused.end = WriteEnd::Refused;
        refused.reason = "too many writes open on the line (" + std::to_string(mostOpen_) + ")";
        Tell(refused);
        return;
    }
    waiting_.push_back(order);
}

size_t WriteDesk::Withdraw(long tag)
{
    const auto from =
        std::remove_if(waiting_.begin(), waiting_.end(), [tag](const WriteOrder& w) { return w.tag == tag; });
    // Counted before the erase, which invalidates `from`.
    const auto count = static_cast<size_t>(waiting_.end() - from);
    waiting_.erase(from, waiting_.end());
    return count;
}

bool WriteDesk::Handed(long tag) const
{
    return std::any_of(handed_.begin(), handed_.end(),
                       [tag](const std::pair<const int, WriteOrder>& h) { return h.second.tag == tag; });
}

bool WriteDesk::Handed(int station, int reg) const
{
    return std::any_of(handed_.begin(), handed_.end(), [&](const std::pair<const int, WriteOrder>& h) {
        return h.second.station == station && h.second.reg == reg;
    });
}

void WriteDesk::HandOver(int station, const std::function<int(const WriteOrder&)>& queue)
{
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        // Of two queued writes to station 3, register 10, the first enters handed_ and the second
        // is passed over until a HandOver after Finished removed the first. Writes to other
        // registers may overtake it.
        if (it->station != station || Handed(it->station, it->reg)) {
            ++it;
            continue;
        }
        const WriteOrder order = *it;
        it = waiting_.erase(it);
        const int id = queue(order);
        if (id < 0) {
            WriteOutcome lost;
            lost.order = order;
            lost.end = WriteEnd::Refused;
            lost.reason = gate_.Refusal(order.station, order.reg);
            Tell(lost);
            continue;
        }
        handed_[id] = order;
    }
}

void WriteDesk::Finished(const WriteRecord& record)
{
    const auto it = handed_.find(record.id);
    if (it == handed_.end())
        return;
    WriteOutcome outcome;
    outcome.order = it->second;
    // Removed before Tell, so in the callback the write no longer counts in open() and its
    // register is free.
    handed_.erase(it);
    outcome.code = record.resultCode;
    outcome.reachedHost = true;
    switch (record.state) {
    case WriteState::Acknowledged:
        outcome.end = WriteEnd::Acknowledged;
        outcome.sent = true;
        break;
    case WriteState::Dropped:
        outcome.end = WriteEnd::GivenUp;
        outcome.sent = false;
        outcome.reason = record.reason
            ? record.reason
            : std::string("dropped when another request was given up (") + ResultWords(record.resultCode) + ")";
        break;
    default:
        outcome.end = WriteEnd::GivenUp;
        // Code 0 here means the driver refused it and no frame went out; any other code counts as
        // sent.
        outcome.sent = record.resultCode != 0;
        outcome.reason = record.reason ? record.reason
            : record.resultCode == 0   ? "refused by the driver"
                                       : ResultWords(record.resultCode);
        break;
    }
    Tell(outcome);
}

void WriteDesk::GiveUpWaiting(int station, const std::string& reason)
{
    // Gathered first and told after the loop, because a callback that submits would change
    // waiting_ under the iterator.
    std::vector<WriteOrder> ended;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (station >= 0 && it->station != station) {
            ++it;
            continue;
        }
        ended.push_back(*it);
        it = waiting_.erase(it);
    }
    for (const WriteOrder& order : ended) {
        WriteOutcome outcome;
        outcome.order = order;
        outcome.end = WriteEnd::GivenUp;
        outcome.reason = reason;
        Tell(outcome);
    }
}

}  // namespace tavkon::tools
