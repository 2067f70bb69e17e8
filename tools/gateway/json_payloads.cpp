// The gateway's bodies in JSON, built and parsed with Qt's JSON classes.
#include "gateway/json_payloads.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace tavkon::gateway {

namespace {

constexpr size_t kMaxSetPayload = 1024;
constexpr int kMaxIdLength = 128;

bool JsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string Compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

}  // namespace

std::string JsonPayloads::RegisterValue(bool fresh, uint16_t value) const
{
    return fresh ? std::to_string(value) : std::string();
}

std::string JsonPayloads::StationDocument(const StationState& s) const
{
    QJsonObject values;
    QJsonArray stale;
    QJsonArray neverRead;
    for (const StationState::Register& r : s.registers) {
        const QString key = QString::number(r.reg);
        switch (r.state) {
        case tools::RegisterState::Fresh:
            values[key] = r.value;
            break;
        case tools::RegisterState::Stale:
            values[key] = QJsonValue::Null;
            stale.append(r.reg);
            break;
        case tools::RegisterState::NeverRead:
            values[key] = QJsonValue::Null;
            neverRead.append(r.reg);
            break;
        }
    }
    QJsonObject counts;
    counts["number"] = double(s.pass.number);
    counts["exchanges"] = double(s.pass.counts.exchanges);
    counts["accepted"] = double(s.pass.counts.accepted);
    counts["retried"] = double(s.pass.counts.retried);
    counts["givenUp"] = double(s.pass.counts.givenUp);
    QJsonObject document;
    document["station"] = s.station;
    document["line"] = QString::fromStdString(s.line);
    document["time"] = QString::fromStdString(IsoTime(s.wallMs));
    document["values"] = values;
    document["stale"] = stale;
    document["neverRead"] = neverRead;
    document["lastGoodRead"] = s.lastGoodReadMs < 0 ? QJsonValue(QJsonValue::Null)
                                                    : QJsonValue(QString::fromStdString(IsoTime(s.lastGoodReadMs)));
    document["pass"] = counts;
    return Compact(document);
}

std::string JsonPayloads::Counts(const LineCounts& c, int64_t wallMs) const
{
    QJsonObject writes;
    writes["acknowledged"] = double(c.writesAcknowledged);
    writes["givenUp"] = double(c.writesGivenUp);
    writes["refused"] = double(c.writesRefused);
    writes["superseded"] = double(c.writesSuperseded);
    writes["dropped"] = double(c.requestsDropped);
    QJsonObject object;
    object["line"] = QString::fromStdString(c.state);
    object["time"] = QString::fromStdString(IsoTime(wallMs));
    object["cycles"] = double(c.cycles);
    object["exchanges"] = double(c.exchanges);
    object["accepted"] = double(c.accepted);
    object["retried"] = double(c.retried);
    object["givenUp"] = double(c.givenUp);
    object["late"] = double(c.late);
    object["lineLost"] = double(c.lineLost);
    object["lineReopened"] = double(c.lineReopened);
    object["badCheck"] = double(c.badCheck);
    object["busy"] = double(c.busy);
    object["writes"] = writes;
    return Compact(object);
}

std::string JsonPayloads::Result(const WriteResult& r) const
{
    QJsonObject object;
    if (r.station >= 0)
        object["station"] = r.station;
    if (r.reg >= 0)
        object["register"] = r.reg;
    if (r.value >= 0)
        object["value"] = r.value;
    if (!r.id.isUndefined())
        object["id"] = r.id;
    object["result"] = QString::fromStdString(r.result);
    if (!r.reason.empty())
        object["reason"] = QString::fromStdString(r.reason);
    if (r.code >= 0)
        object["code"] = r.code;
    if (r.request > 0)
        object["request"] = double(r.request);
    if (r.supersededBy > 0) {
        QJsonObject by;
        by["request"] = double(r.supersededBy);
        if (!r.supersededById.isUndefined())
            by["id"] = r.supersededById;
        object["supersededBy"] = by;
    }
    return Compact(object);
}

SetPayload JsonPayloads::ParseSet(const std::string& payload) const
{
    SetPayload parsed;
    if (payload.size() > kMaxSetPayload) {
        parsed.error = "the request is longer than 1024 bytes";
        return parsed;
    }
    if (payload.empty()) {
        parsed.error = "the request is empty";
        return parsed;
    }
    size_t first = 0;
    while (first < payload.size() && JsonSpace(payload[first]))
        ++first;
    if (first == payload.size() || payload[first] != '{') {
        if (!ParseCanonicalDecimal(payload, 65535, &parsed.value)) {
            parsed.error = "the value must be a whole number from 0 to 65535 in decimal digits alone (no sign, "
                           "spaces or leading zeros)";
            return parsed;
        }
        parsed.ok = true;
        return parsed;
    }
    QJsonParseError jsonError{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(payload), &jsonError);
    if (jsonError.error != QJsonParseError::NoError || !document.isObject()) {
        parsed.error = "the request is neither a number nor a JSON object";
        return parsed;
    }
    const QJsonObject object = document.object();
    const QJsonValue id = object.value("id");
    if (id.isString() && id.toString().size() <= kMaxIdLength) {
        parsed.id = id;
    } else if (id.isDouble()) {
        parsed.id = id;
    } else if (!id.isUndefined()) {
        parsed.error = "the id must be a number or a text of at most 128 characters";
        return parsed;
    }
    const QJsonValue value = object.value("value");
    const double v = value.toDouble(-1);
    if (!value.isDouble() || v < 0 || v > 65535 || std::floor(v) != v) {
        parsed.error = "\"value\" must be a whole number from 0 to 65535";
        return parsed;
    }
    parsed.value = static_cast<int>(v);
    parsed.ok = true;
    return parsed;
}

std::string IsoTime(int64_t wallMs)
{
    return QDateTime::fromMSecsSinceEpoch(wallMs, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
}

}  // namespace tavkon::gateway
