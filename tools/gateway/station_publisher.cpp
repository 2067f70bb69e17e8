// Register topics on change and the state document of one station.
#include "gateway/station_publisher.h"

namespace tavkon::gateway {

// Listing a register here without setting `once` makes the first TakeChanges report it even though
// it was never read, which gives the cleared topic at the start.
StationPublisher::StationPublisher(int station, const std::vector<int>& polledKinds, const PayloadFormat& format) :
    station_(station),
    format_(&format)
{
    for (const int kind : polledKinds) {
        const tools::RegisterRange range = tools::RegistersOfKind(kind);
        for (int r = range.first; r < range.first + range.count; ++r)
            published_[static_cast<size_t>(r)].listed = true;
    }
}

const std::vector<StationPublisher::Change>& StationPublisher::TakeChanges(const tools::RegisterBook& book, bool all)
{
    changes_.clear();
    // changesSeen_ starts at kNotSeen, so the first call normally goes on to the registers; `all`
    // goes on even when the count stands still.
    if (!all && book.changes() == changesSeen_)
        return changes_;
    changesSeen_ = book.changes();
    for (int i = 0; i < tools::kImageRegisters; ++i) {
        const tools::RegisterEntry& entry = book.at(i);
        Published& p = published_[static_cast<size_t>(i)];
        if (entry.state != tools::RegisterState::NeverRead)
            p.listed = true;  // a binary write's acknowledged value
        if (!p.listed)
            continue;
        const bool fresh = entry.state == tools::RegisterState::Fresh;
        // Stale and never read both count as not fresh, and the value matters only while fresh. A
        // register published as 7 that goes stale and then reads 7 again is therefore reported
        // twice: once as cleared, once as 7.
        const bool differs = !p.once || fresh != p.fresh || (fresh && entry.value != p.value);
        if (!all && !differs)
            continue;
        changes_.push_back({i, fresh, entry.value, format_->RegisterValue(fresh, entry.value)});
        p.once = true;
        p.fresh = fresh;
        p.value = entry.value;
    }
    return changes_;
}

bool StationPublisher::DocumentDue(const tools::RegisterBook& book, const std::string& lineState, int64_t steadyNowNs,
                                   bool all)
{
    if (book.changes() != documentSeen_) {
        documentSeen_ = book.changes();
        // Both flags are worked out anew against the last document, so a value that went from 5 to
        // 6 and back to 5 before a document was due leaves nothing to publish.
        freshnessDiffers_ = valuesDiffer_ = false;
        for (int i = 0; i < tools::kImageRegisters; ++i) {
            const tools::RegisterEntry& entry = book.at(i);
            const Documented& d = documented_[static_cast<size_t>(i)];
            if (entry.state != d.state)
                freshnessDiffers_ = true;
            else if (entry.state == tools::RegisterState::Fresh && entry.value != d.value)
                valuesDiffer_ = true;
        }
    }
    // The line's state is not part of the book's count, so it is compared on every call.
    const bool freshness = freshnessDiffers_ || lineState != documentedLine_;
    const int64_t since = steadyNowNs - documentedNs_;
    // The flags outlast a refusal: a value that changed 300 ms after the last document is refused
    // then, and is due on the first call at 1000 ms or later, without another change in the book.
    const bool due =
        all || !documentedOnce_ || (freshness && since >= kMinGapNs) || (valuesDiffer_ && since >= kValuePeriodNs);
    if (!due)
        return false;
    // The whole image is noted, not just what differed, since the next comparison is against this
    // document.
    for (int i = 0; i < tools::kImageRegisters; ++i)
        documented_[static_cast<size_t>(i)] = {book.at(i).state, book.at(i).value};
    freshnessDiffers_ = valuesDiffer_ = false;
    documentedOnce_ = true;
    documentedLine_ = lineState;
    documentedNs_ = steadyNowNs;
    return true;
}

std::string StationPublisher::StateDocument(const tools::RegisterBook& book, const PassSummary& pass,
                                            const std::string& lineState, int64_t wallMs, int64_t steadyNowNs) const
{
    StationState state;
    state.station = station_;
    state.line = lineState;
    state.wallMs = wallMs;
    state.pass = pass;
    int64_t lastReadNs = 0;
    for (int i = 0; i < tools::kImageRegisters; ++i) {
        const tools::RegisterEntry& entry = book.at(i);
        if (!published_[static_cast<size_t>(i)].listed && entry.state == tools::RegisterState::NeverRead)
            continue;
        if (entry.readNs > lastReadNs)
            lastReadNs = entry.readNs;
        state.registers.push_back({i, entry.state, entry.value});
    }
    // Zero stands for no read at all, and lastGoodReadMs then keeps its default. Otherwise the
    // read's age is taken off the wall time: 2,500,000,000 ns before a wallMs of 10,000 gives
    // 7,500.
    if (lastReadNs != 0)
        state.lastGoodReadMs = wallMs - (steadyNowNs - lastReadNs) / 1000000;
    return format_->StationDocument(state);
}

}  // namespace tavkon::gateway
