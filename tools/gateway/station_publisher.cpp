// Register topics on change and the state document of one station.
#include "gateway/station_publisher.h"

#include "gateway/payloads.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tavkon::gateway {

StationPublisher::StationPublisher(int station, const std::vector<int>& polledKinds) : station_(station)
{
    for (const int kind : polledKinds) {
        const tools::RegisterRange range = tools::RegistersOfKind(kind);
        for (int r = range.first; r < range.first + range.count; ++r)
            published_[static_cast<size_t>(r)].listed = true;
    }
}

std::vector<StationPublisher::Change> StationPublisher::TakeChanges(const tools::RegisterBook& book, bool all)
{
    std::vector<Change> changes;
    for (int i = 0; i < tools::kImageRegisters; ++i) {
        const tools::RegisterEntry& entry = book.at(i);
        Published& p = published_[static_cast<size_t>(i)];
        if (entry.state != tools::RegisterState::NeverRead)
            p.listed = true;  // a binary write's acknowledged value
        if (!p.listed)
            continue;
        const bool fresh = entry.state == tools::RegisterState::Fresh;
        const bool differs = !p.once || fresh != p.fresh || (fresh && entry.value != p.value);
        if (!all && !differs)
            continue;
        changes.push_back({i, fresh, entry.value});
        p.once = true;
        p.fresh = fresh;
        p.value = entry.value;
    }
    return changes;
}

bool StationPublisher::DocumentDue(const tools::RegisterBook& book, const std::string& lineState, int64_t steadyNowNs,
                                   bool all)
{
    bool freshness = lineState != documentedLine_;
    bool values = false;
    for (int i = 0; i < tools::kImageRegisters; ++i) {
        const tools::RegisterEntry& entry = book.at(i);
        const Documented& d = documented_[static_cast<size_t>(i)];
        if (entry.state != d.state)
            freshness = true;
        else if (entry.state == tools::RegisterState::Fresh && entry.value != d.value)
            values = true;
    }
    const int64_t since = steadyNowNs - documentedNs_;
    const bool due = all || !documentedOnce_ || (freshness && since >= kMinGapNs) || (values && since >= kValuePeriodNs);
    if (!due)
        return false;
    for (int i = 0; i < tools::kImageRegisters; ++i)
        documented_[static_cast<size_t>(i)] = {book.at(i).state, book.at(i).value};
    documentedOnce_ = true;
    documentedLine_ = lineState;
    documentedNs_ = steadyNowNs;
    return true;
}

std::string StationPublisher::StateDocument(const tools::RegisterBook& book, const PassSummary& pass,
                                            const std::string& lineState, int64_t wallMs, int64_t steadyNowNs) const
{
    QJsonObject values;
    QJsonArray stale;
    QJsonArray neverRead;
    int64_t lastReadNs = 0;
    for (int i = 0; i < tools::kImageRegisters; ++i) {
        const tools::RegisterEntry& entry = book.at(i);
        if (!published_[static_cast<size_t>(i)].listed && entry.state == tools::RegisterState::NeverRead)
            continue;
        const QString key = QString::number(i);
        if (entry.readNs > lastReadNs)
            lastReadNs = entry.readNs;
        switch (entry.state) {
        case tools::RegisterState::Fresh:
            values[key] = entry.value;
            break;
        case tools::RegisterState::Stale:
            values[key] = QJsonValue::Null;
            stale.append(i);
            break;
        case tools::RegisterState::NeverRead:
            values[key] = QJsonValue::Null;
            neverRead.append(i);
            break;
        }
    }
    QJsonObject counts;
    counts["number"] = double(pass.number);
    counts["exchanges"] = double(pass.counts.exchanges);
    counts["accepted"] = double(pass.counts.accepted);
    counts["retried"] = double(pass.counts.retried);
    counts["givenUp"] = double(pass.counts.givenUp);
    QJsonObject document;
    document["station"] = station_;
    document["line"] = QString::fromStdString(lineState);
    document["time"] = QString::fromStdString(IsoTime(wallMs));
    document["values"] = values;
    document["stale"] = stale;
    document["neverRead"] = neverRead;
    document["lastGoodRead"] =
        lastReadNs == 0 ? QJsonValue(QJsonValue::Null)
                        : QJsonValue(QString::fromStdString(IsoTime(wallMs - (steadyNowNs - lastReadNs) / 1000000)));
    document["pass"] = counts;
    return QJsonDocument(document).toJson(QJsonDocument::Compact).toStdString();
}

}  // namespace tavkon::gateway
