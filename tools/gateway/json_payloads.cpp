// The gateway's bodies in JSON, built and parsed with Qt's JSON classes.
#include "gateway/json_payloads.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <set>

namespace tavkon::gateway {

namespace {

constexpr size_t kMaxSetPayload = 1024;
constexpr int kMaxIdLength = 128;

bool JsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool Digit(char c)
{
    return c >= '0' && c <= '9';
}

void AppendUtf8(uint32_t code, std::string* out)
{
    if (code < 0x80) {
        out->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out->push_back(static_cast<char>(0xc0 | (code >> 6)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else if (code < 0x10000) {
        out->push_back(static_cast<char>(0xe0 | (code >> 12)));
        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else {
        out->push_back(static_cast<char>(0xf0 | (code >> 18)));
        out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3f)));
    }
}

// A second reading of a text Qt took as a JSON object, for what Qt's
// reading hides: it keeps the last of a key given twice, and reads a
// number as the nearest double (0.99999999999999999999 as 1).
class StrictReader {
public:
    explicit StrictReader(const std::string& text) : t_(text) {}

    // False at the first key given twice in any object, named in `twice`.
    // `value`: the text of the object's "value" when that is a number.
    bool Read(std::string* twice, std::string* value)
    {
        twice_ = twice;
        value_ = value;
        Space();
        return Value(0);
    }

private:
    void Space()
    {
        while (at_ < t_.size() && JsonSpace(t_[at_]))
            ++at_;
    }
    bool Value(int depth)
    {
        if (at_ >= t_.size())
            return false;
        const char c = t_[at_];
        if (c == '{')
            return Object(depth);
        if (c == '[') {
            ++at_;
            for (Space(); at_ < t_.size() && t_[at_] != ']'; Space()) {
                if (!Value(depth + 1))
                    return false;
                Space();
                if (at_ < t_.size() && t_[at_] == ',')
                    ++at_;
                Space();
            }
            ++at_;
            return true;
        }
        if (c == '"')
            return SkipString();
        // A number or a literal: Qt has checked them.
        const size_t start = at_;
        while (at_ < t_.size() && (Digit(t_[at_]) || (t_[at_] >= 'a' && t_[at_] <= 'z') || t_[at_] == 'E' ||
                                   t_[at_] == '-' || t_[at_] == '+' || t_[at_] == '.'))
            ++at_;
        return at_ > start;
    }
    bool Object(int depth)
    {
        ++at_;
        std::set<std::string> keys;
        for (Space(); at_ < t_.size() && t_[at_] != '}'; Space()) {
            std::string key;
            if (!String(&key))
                return false;
            if (!keys.insert(key).second) {
                *twice_ = key;
                return false;
            }
            Space();
            ++at_;  // ':'
            Space();
            const size_t start = at_;
            if (!Value(depth + 1))
                return false;
            if (depth == 0 && key == "value" && start < at_ && (Digit(t_[start]) || t_[start] == '-'))
                *value_ = t_.substr(start, at_ - start);
            Space();
            if (at_ < t_.size() && t_[at_] == ',')
                ++at_;
        }
        ++at_;
        return true;
    }
    // The string's text with its escapes undone, so that "\u0075" and "u" are one key.
    bool String(std::string* out)
    {
        ++at_;  // '"'
        while (at_ < t_.size()) {
            const char c = t_[at_++];
            if (c == '"')
                return true;
            if (c != '\\') {
                out->push_back(c);
                continue;
            }
            if (at_ >= t_.size())
                return false;
            const char e = t_[at_++];
            switch (e) {
            case 'b': out->push_back('\b'); break;
            case 'f': out->push_back('\f'); break;
            case 'n': out->push_back('\n'); break;
            case 'r': out->push_back('\r'); break;
            case 't': out->push_back('\t'); break;
            case 'u': {
                uint32_t code = 0;
                if (!Hex4(&code))
                    return false;
                uint32_t low = 0;
                if (code >= 0xd800 && code < 0xdc00 && at_ + 1 < t_.size() && t_[at_] == '\\' && t_[at_ + 1] == 'u') {
                    const size_t back = at_;
                    at_ += 2;
                    if (Hex4(&low) && low >= 0xdc00 && low < 0xe000)
                        code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
                    else
                        at_ = back;
                }
                AppendUtf8(code, out);
                break;
            }
            default: out->push_back(e); break;
            }
        }
        return false;
    }
    // A string value's text is not needed: passed over, escapes and all.
    bool SkipString()
    {
        ++at_;  // '"'
        while (at_ < t_.size()) {
            const char c = t_[at_++];
            if (c == '"')
                return true;
            if (c == '\\')
                ++at_;
        }
        return false;
    }
    bool Hex4(uint32_t* code)
    {
        if (at_ + 4 > t_.size())
            return false;
        for (int i = 0; i < 4; ++i) {
            const char h = t_[at_++];
            const int d = Digit(h) ? h - '0' : (h >= 'a' && h <= 'f') ? h - 'a' + 10 : (h >= 'A' && h <= 'F') ? h - 'A' + 10 : -1;
            if (d < 0)
                return false;
            *code = *code * 16 + static_cast<uint32_t>(d);
        }
        return true;
    }

    const std::string& t_;
    size_t at_ = 0;
    std::string* twice_ = nullptr;
    std::string* value_ = nullptr;
};

enum class Exact { Whole, Fraction, OutOfRange, Malformed };

// A JSON number as written, without rounding: a whole number from 0 to
// `max` (in `*value`), one with a fraction, one out of range, or no JSON
// number at all (Qt takes "1." too).
Exact ExactNumber(const std::string& text, int max, int* value)
{
    size_t at = 0;
    const bool negative = at < text.size() && text[at] == '-';
    if (negative)
        ++at;
    std::string digits;  // of the integer part and the fraction, together
    const size_t integerStart = at;
    while (at < text.size() && Digit(text[at]))
        digits.push_back(text[at++]);
    const size_t integerDigits = at - integerStart;
    if (integerDigits == 0 || (integerDigits > 1 && text[integerStart] == '0'))
        return Exact::Malformed;
    long fraction = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && Digit(text[at])) {
            digits.push_back(text[at++]);
            ++fraction;
        }
        if (fraction == 0)
            return Exact::Malformed;
    }
    // Bounded: past it the number is out of range or has a fraction anyway,
    // whatever the digits (there are at most 1024 of them).
    constexpr long kExponentBound = 1000000;
    long exponent = 0;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        bool minus = false;
        if (at < text.size() && (text[at] == '+' || text[at] == '-'))
            minus = text[at++] == '-';
        const size_t start = at;
        while (at < text.size() && Digit(text[at])) {
            if (exponent < kExponentBound)
                exponent = exponent * 10 + (text[at] - '0');
            ++at;
        }
        if (at == start)
            return Exact::Malformed;
        if (minus)
            exponent = -exponent;
    }
    if (at != text.size())
        return Exact::Malformed;
    // The number is digits × 10^scale.
    long scale = exponent - fraction;
    const size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) {
        *value = 0;  // -0 too: the same number
        return Exact::Whole;
    }
    digits.erase(0, first);
    while (digits.back() == '0') {
        digits.pop_back();
        ++scale;
    }
    if (scale < 0)
        return Exact::Fraction;
    if (negative || static_cast<long>(digits.size()) + scale > 5)
        return Exact::OutOfRange;
    long v = std::stol(digits);
    for (long i = 0; i < scale; ++i)
        v *= 10;
    if (v > max)
        return Exact::OutOfRange;
    *value = static_cast<int>(v);
    return Exact::Whole;
}

// A key as a reason may quote it: short and printable.
std::string Quoted(const std::string& key)
{
    bool plain = key.size() <= 40;
    for (const char c : key)
        plain = plain && c >= 0x20 && c < 0x7f;
    return plain ? " (\"" + key + "\")" : std::string();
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
    object["guardMs"] = double(c.guardMs);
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
    std::string twice, valueText;
    if (!StrictReader(payload).Read(&twice, &valueText)) {
        parsed.error = twice.empty() ? "the request is neither a number nor a JSON object"
                                     : "the request names a key twice" + Quoted(twice) +
                                           ": which of the two was meant cannot be told";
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
    const char kWholeNumber[] = "\"value\" must be a whole number from 0 to 65535";
    if (!object.value("value").isDouble()) {
        parsed.error = kWholeNumber;
        return parsed;
    }
    switch (ExactNumber(valueText, 65535, &parsed.value)) {
    case Exact::Whole:
        parsed.ok = true;
        break;
    case Exact::Fraction:
        parsed.error = std::string(kWholeNumber) + ", and this one has a fraction, however small (it is not rounded)";
        break;
    case Exact::OutOfRange:
        parsed.error = kWholeNumber;
        break;
    case Exact::Malformed:
        parsed.error = std::string(kWholeNumber) + ", written as JSON writes a number";
        break;
    }
    if (!parsed.ok)
        parsed.value = -1;
    return parsed;
}

std::string IsoTime(int64_t wallMs)
{
    return QDateTime::fromMSecsSinceEpoch(wallMs, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
}

}  // namespace tavkon::gateway
