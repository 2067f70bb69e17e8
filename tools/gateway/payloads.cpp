// Parsing write requests and building the result and counts documents.
#include "gateway/payloads.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace tavkon::gateway {

const char kAcknowledged[] = "acknowledged";
const char kGivenUp[] = "given up";
const char kSuperseded[] = "superseded";
const char kError[] = "error";

namespace {

constexpr size_t kMaxSetPayload = 1024;
constexpr int kMaxIdLength = 128;

// Canonical decimal only: one number has one spelling, so that a broker's
// access rule on a topic cannot be passed by writing its number otherwise.
bool ParseDecimal(const std::string& text, int max, int* value)
{
    if (text.empty() || text.size() > 5 || (text.size() > 1 && text.front() == '0'))
        return false;
    int v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (v > max)
        return false;
    *value = v;
    return true;
}

bool JsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

bool ParseLevelNumber(const std::string& text, int max, int* value)
{
    return ParseDecimal(text, max, value);
}

SetPayload ParseSetPayload(const std::string& payload)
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
        if (!ParseDecimal(payload, 65535, &parsed.value)) {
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

std::string ResultPayload(const WriteResult& r)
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
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

std::string CountsPayload(const LineCounts& c, int64_t wallMs)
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
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

std::string IsoTime(int64_t wallMs)
{
    return QDateTime::fromMSecsSinceEpoch(wallMs, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
}

}  // namespace tavkon::gateway
