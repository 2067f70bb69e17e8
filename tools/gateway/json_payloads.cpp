// The gateway's bodies in JSON. The state and counts documents, which go out
// on every change, are written straight into their text by rapidjson's
// writer; a write's result and the parse of a request, which come with the
// requests, use Qt's JSON classes.
#include "gateway/json_payloads.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <rapidjson/writer.h>

#include <array>
#include <set>

namespace tavkon::gateway {

namespace {

// Counted in bytes and checked by ParseSet before it reads anything else. The limit also bounds
// how deep StrictReader can recurse and how many digits ExactNumber can be given, so raising it
// touches both.
constexpr size_t kMaxSetPayload = 1024;
// Compared with QString::size(), which counts UTF-16 units, so a character above U+FFFF uses up
// two of the 128.
constexpr int kMaxIdLength = 128;

bool JsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool Digit(char c)
{
    return c >= '0' && c <= '9';
}

// The shift picks the bits of each byte and the mask keeps six of them for a continuation byte:
// 0xe9 becomes 0xc3 0xa9. An escaped key thus ends up with the same bytes as one written directly
// in UTF-8, and the two compare equal.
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
        // Depth 0 marks the outermost object, the only one whose "value" is picked out. What
        // follows that object is not looked at, since Qt has already taken the whole text.
        return Value(0);
    }

private:
    void Space()
    {
        while (at_ < t_.size() && JsonSpace(t_[at_]))
            ++at_;
    }
    // Reads one value with at_ on its first character and leaves at_ just past it. Objects and
    // arrays come back here for their members with a greater depth, and a false from any level
    // ends the whole reading.
    bool Value(int depth)
    {
        if (at_ >= t_.size())
            return false;
        const char c = t_[at_];
        if (c == '{')
            return Object(depth);
        if (c == '[') {
            ++at_;
            // The comma is stepped over where there is one but not insisted on, as Qt has checked
            // the grammar. Each round moves at_ forward or returns false, so the loop ends on any
            // text.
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
        // Lower-case letters cover true, false and null as well as the exponent's e; the rest
        // covers numbers such as -1.5E+3.
        while (at_ < t_.size() &&
               (Digit(t_[at_]) || (t_[at_] >= 'a' && t_[at_] <= 'z') || t_[at_] == 'E' || t_[at_] == '-' ||
                t_[at_] == '+' || t_[at_] == '.'))
            ++at_;
        // A character that starts no value moves nothing and must give false, or the loops in
        // Value and Object would stand still on it.
        return at_ > start;
    }
    bool Object(int depth)
    {
        ++at_;
        // One set for each object, so {"a": {"a": 1}} is accepted and only a repeat within the
        // same braces is refused.
        std::set<std::string> keys;
        for (Space(); at_ < t_.size() && t_[at_] != '}'; Space()) {
            std::string key;
            if (!String(&key))
                return false;
            // The key is compared after String has undone its escapes. The name goes out through
            // twice_ before the false, which the callers pass up unchanged.
            if (!keys.insert(key).second) {
                *twice_ = key;
                return false;
            }
            Space();
            ++at_;  // ':'
            Space();
            // Taken after the white space, so that the text cut out below begins with the number's
            // own first character.
            const size_t start = at_;
            if (!Value(depth + 1))
                return false;
            // Only a number's text is kept: for a string, true, null or a nested object the first
            // character fails the test and *value_ stays as it was. From {"value": 1.50} it keeps
            // "1.50", zeros and all.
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
                    // If the second escape is no low surrogate, the reading goes back to its
                    // backslash, and the outer loop takes it as a character of its own.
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
            // The quote, the backslash and the slash stand for themselves after a backslash.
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
    // Adds exactly four hex digits, highest first, to a code that must be 0 on entry: "00e9" gives
    // 14 * 16 + 9 = 233. On failure at_ may already have moved, which is why String remembers
    // where to go back to.
    bool Hex4(uint32_t* code)
    {
        if (at_ + 4 > t_.size())
            return false;
        for (int i = 0; i < 4; ++i) {
            const char h = t_[at_++];
            const int d = Digit(h)       ? h - '0'
                : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                         : -1;
            if (d < 0)
                return false;
            *code = *code * 16 + static_cast<uint32_t>(d);
        }
        return true;
    }

    // A reference, not a copy: the text must outlive the reader.
    const std::string& t_;
    size_t at_ = 0;
    std::string* twice_ = nullptr;
    std::string* value_ = nullptr;
};

// ExactNumber sets its output only for Whole; ParseSet turns each of the others into a reason of
// its own.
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
    // JSON wants at least one digit before the point and no leading zero: "-", ".5" and "01" end
    // here, while "0" and "0.5" go on.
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
            // Digits past the bound are still read but no longer counted. The exponent can reach
            // 9999999 at most, which fits a long of 32 bits, however many digits the text has.
            if (exponent < kExponentBound)
                exponent = exponent * 10 + (text[at] - '0');
            ++at;
        }
        // An exponent sign or letter with no digit after it, as in "1e" or "1e+".
        if (at == start)
            return Exact::Malformed;
        if (minus)
            exponent = -exponent;
    }
    // Anything left over means that the text was not one number from end to end.
    if (at != text.size())
        return Exact::Malformed;
    // The number is digits × 10^scale.
    long scale = exponent - fraction;
    // For "1.5e3" the digits are "15" with one of them after the point, so scale is 3 - 1 = 2. For
    // "12.50" they are "1250" with scale -2.
    const size_t first = digits.find_first_not_of('0');
    // Zero has to be settled first: the loop below needs a digit other than 0 to stop at, and the
    // test for a minus sign would refuse -0.
    if (first == std::string::npos) {
        *value = 0;  // -0 too: the same number
        return Exact::Whole;
    }
    digits.erase(0, first);
    // Moves trailing zeros into the scale, so that a number has one form however it was written:
    // "1500" becomes "15" with scale 2, and "1.0" becomes "1" with scale 0.
    while (digits.back() == '0') {
        digits.pop_back();
        ++scale;
    }
    // The last digit is not 0 by now, so a negative scale means a real fraction. This comes before
    // the range test, so -1.5 is reported as a fraction and not as out of range.
    if (scale < 0)
        return Exact::Fraction;
    // Digits plus scale is the length of the number written out. More than five cannot be within
    // 65535, and stopping here keeps std::stol and the multiplying below from overflowing. A `max`
    // above 99999 would need a larger limit.
    if (negative || static_cast<long>(digits.size()) + scale > 5)
        return Exact::OutOfRange;
    long v = std::stol(digits);
    for (long i = 0; i < scale; ++i)
        v *= 10;
    // Five digits can still be too many: 70000 gets this far and is refused here.
    if (v > max)
        return Exact::OutOfRange;
    *value = static_cast<int>(v);
    return Exact::Whole;
}

// A key as a reason may quote it: short and printable.
std::string Quoted(const std::string& key)
{
    // The size is in bytes. A longer key, or one with a control character or a byte outside ASCII,
    // gives the empty string, and the reason then goes out without the name.
    bool plain = key.size() <= 40;
    for (const char c : key)
        plain = plain && c >= 0x20 && c < 0x7f;
    return plain ? " (\"" + key + "\")" : std::string();
}

std::string Compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// rapidjson's output stream, into a std::string.
class TextStream {
public:
    using Ch = char;
    explicit TextStream(std::string* text) : text_(text) {}
    void Put(char c) { text_->push_back(c); }
    // Put has already appended each character to the string, so nothing is waiting to be written.
    void Flush() {}

private:
    std::string* text_;
};

using Writer = rapidjson::Writer<TextStream>;

void Time(Writer& w, int64_t wallMs)
{
    // Room for the 24 characters of FormatIsoTime, which adds no terminating zero; the length must
    // therefore go along with the text.
    char text[32];
    const size_t n = FormatIsoTime(wallMs, text);
    if (n > 0) {
        w.String(text, static_cast<rapidjson::SizeType>(n));
    } else {
        const std::string qt = IsoTime(wallMs);
        w.String(qt.data(), static_cast<rapidjson::SizeType>(qt.size()));
    }
}

void Text(Writer& w, const std::string& text)
{
    // The length is passed explicitly, so a zero character inside the text does not cut it short.
    w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

// The registers 0 to 99 in the order of their decimal text: 0, 1, 10 to 19, 2, 20...
constexpr std::array<uint8_t, 100> TextOrder()
{
    std::array<uint8_t, 100> order{};
    size_t at = 0;
    // 0 stands alone, as no two-digit key begins with it. Each lead from 1 to 9 then brings itself
    // and ten more, which makes 1 + 9 * 11 = 100 entries.
    order[at++] = 0;
    for (int lead = 1; lead <= 9; ++lead) {
        order[at++] = static_cast<uint8_t>(lead);
        for (int second = 0; second <= 9; ++second)
            order[at++] = static_cast<uint8_t>(lead * 10 + second);
    }
    return order;
}
constexpr std::array<uint8_t, 100> kTextOrder = TextOrder();
// StationDocument also writes its keys with two digits at most, so a larger image needs changes
// there as well as in the table.
static_assert(tools::kImageRegisters == 100, "the key order covers registers 0 to 99");

// A state document's text is about 40 bytes a register.
constexpr size_t kStateBytesPerRegister = 40;
// These sizes only serve reserve(): a longer text still comes out whole, at the cost of another
// allocation.
constexpr size_t kStateBytesFixed = 256;
constexpr size_t kCountsBytes = 384;

}  // namespace

std::string JsonPayloads::RegisterValue(bool fresh, uint16_t value) const
{
    return fresh ? std::to_string(value) : std::string();
}

// Both documents' keys in the order Qt's JSON objects kept them (by their
// text), which subscribers have had from the start.
std::string JsonPayloads::StationDocument(const StationState& s) const
{
    // Where each register is in s.registers, to walk them in key order.
    std::array<int16_t, tools::kImageRegisters> at;
    // -1 marks a register that the state does not list.
    at.fill(-1);
    // The range test keeps a register outside the image from writing past the array. Such a
    // register gets no entry in "values", and of a register listed twice the later entry counts.
    for (size_t i = 0; i < s.registers.size(); ++i)
        if (s.registers[i].reg >= 0 && s.registers[i].reg < tools::kImageRegisters)
            at[static_cast<size_t>(s.registers[i].reg)] = static_cast<int16_t>(i);
    std::string text;
    text.reserve(kStateBytesFixed + kStateBytesPerRegister * s.registers.size());
    TextStream stream(&text);
    Writer w(stream);
    w.StartObject();
    // The writer puts out keys in the order of these calls and sorts nothing. A new key must be
    // placed by hand where its text belongs, inside "pass" too, or the order changes for
    // subscribers.
    w.Key("lastGoodRead");
    // Any negative time counts as no good read and goes out as null, so it must not reach Time,
    // which would write it as a date before 1970.
    if (s.lastGoodReadMs < 0)
        w.Null();
    else
        Time(w, s.lastGoodReadMs);
    w.Key("line");
    Text(w, s.line);
    w.Key("neverRead");
    w.StartArray();
    // This list and the one under "stale" follow the order of s.registers, not the order of the
    // keys in "values".
    for (const StationState::Register& r : s.registers)
        if (r.state == tools::RegisterState::NeverRead)
            w.Int(r.reg);
    w.EndArray();
    w.Key("pass");
    w.StartObject();
    w.Key("accepted");
    w.Int64(s.pass.counts.accepted);
    w.Key("exchanges");
    w.Int64(s.pass.counts.exchanges);
    w.Key("givenUp");
    w.Int64(s.pass.counts.givenUp);
    w.Key("number");
    w.Int64(s.pass.number);
    w.Key("retried");
    w.Int64(s.pass.counts.retried);
    w.EndObject();
    w.Key("stale");
    w.StartArray();
    for (const StationState::Register& r : s.registers)
        if (r.state == tools::RegisterState::Stale)
            w.Int(r.reg);
    w.EndArray();
    w.Key("station");
    w.Int(s.station);
    w.Key("time");
    Time(w, s.wallMs);
    w.Key("values");
    w.StartObject();
    for (const uint8_t reg : kTextOrder) {
        // A register the state does not list gets no key at all, whereas a listed one without a
        // fresh value gets null.
        if (at[reg] < 0)
            continue;
        const StationState::Register& r = s.registers[static_cast<size_t>(at[reg])];
        // Not zero-terminated, hence the explicit lengths. Register 7 gives '0' and '7' and is
        // written from the second character as "7"; register 42 uses both.
        const char key[2] = {static_cast<char>('0' + reg / 10), static_cast<char>('0' + reg % 10)};
        if (reg < 10)
            w.Key(key + 1, 1, true);
        else
            w.Key(key, 2, true);
        if (r.state == tools::RegisterState::Fresh)
            w.Uint(r.value);
        else
            w.Null();
    }
    w.EndObject();
    w.EndObject();
    return text;
}

std::string JsonPayloads::Counts(const LineCounts& c, int64_t wallMs) const
{
    std::string text;
    text.reserve(kCountsBytes);
    TextStream stream(&text);
    Writer w(stream);
    // Keys are again placed by hand in the order of their text, and those inside "writes" have an
    // order of their own.
    w.StartObject();
    w.Key("accepted");
    w.Int64(c.accepted);
    w.Key("badCheck");
    w.Int64(c.badCheck);
    w.Key("busy");
    w.Int64(c.busy);
    w.Key("cycles");
    w.Int64(c.cycles);
    w.Key("exchanges");
    w.Int64(c.exchanges);
    w.Key("givenUp");
    w.Int64(c.givenUp);
    w.Key("guardMs");
    w.Int64(c.guardMs);
    w.Key("late");
    w.Int64(c.late);
    // In this document "line" carries the state text, while in the station document the same key
    // carries s.line.
    w.Key("line");
    Text(w, c.state);
    w.Key("lineLost");
    w.Int64(c.lineLost);
    w.Key("lineReopened");
    w.Int64(c.lineReopened);
    w.Key("retried");
    w.Int64(c.retried);
    w.Key("time");
    Time(w, wallMs);
    w.Key("writes");
    w.StartObject();
    w.Key("acknowledged");
    w.Int64(c.writesAcknowledged);
    w.Key("dropped");
    w.Int64(c.requestsDropped);
    w.Key("givenUp");
    w.Int64(c.writesGivenUp);
    w.Key("refused");
    w.Int64(c.writesRefused);
    w.Key("superseded");
    w.Int64(c.writesSuperseded);
    w.EndObject();
    w.EndObject();
    return text;
}

std::string JsonPayloads::Result(const WriteResult& r) const
{
    // The order of the assignments below does not matter, as QJsonObject keeps its keys sorted. A
    // field that does not apply is left out and not sent as null.
    QJsonObject object;
    // Negative means absent here and for the register, the value and the code, because 0 is a real
    // number for each and must be sent.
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
    // Request numbers count from 1 as far as this document goes: 0 leaves the key out. JSON
    // numbers are doubles in Qt, exact up to 2^53.
    if (r.request > 0)
        object["request"] = double(r.request);
    if (r.supersededBy > 0) {
        QJsonObject by;
        by["request"] = double(r.supersededBy);
        // The later request is named by its number, and by its id only if it has one.
        if (!r.supersededById.isUndefined())
            by["id"] = r.supersededById;
        object["supersededBy"] = by;
    }
    return Compact(object);
}

// The first character after any white space decides between the two forms. A plain number goes to
// ParseCanonicalDecimal; an object goes through Qt for the grammar, StrictReader for repeated keys
// and the number's text, and ExactNumber for the value. Each refusal returns with `error` filled
// in, and `ok` is set only where a value has been accepted.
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
    // White space is skipped only to find the brace: the other branch hands over the whole
    // payload, leading blanks included. A payload of nothing but blanks goes that way too.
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
    // Qt must come first, since StrictReader steps over colons and commas without checking them.
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(payload), &jsonError);
    if (jsonError.error != QJsonParseError::NoError || !document.isObject()) {
        parsed.error = "the request is neither a number nor a JSON object";
        return parsed;
    }
    std::string twice, valueText;
    if (!StrictReader(payload).Read(&twice, &valueText)) {
        parsed.error = twice.empty()
            ? "the request is neither a number nor a JSON object"
            : "the request names a key twice" + Quoted(twice) + ": which of the two was meant cannot be told";
        return parsed;
    }
    const QJsonObject object = document.object();
    // The id is taken before the value is looked at, so a request refused for its value still
    // carries its id back.
    const QJsonValue id = object.value("id");
    if (id.isString() && id.toString().size() <= kMaxIdLength) {
        parsed.id = id;
    } else if (id.isDouble()) {
        parsed.id = id;
    } else if (!id.isUndefined()) {
        // Reached by a text that is too long and by null, true, false, an array or an object. A
        // missing id is undefined and is accepted.
        parsed.error = "the id must be a number or a text of at most 128 characters";
        return parsed;
    }
    const char kWholeNumber[] = "\"value\" must be a whole number from 0 to 65535";
    // Catches a missing "value" and one in quotes, such as "1500". For these StrictReader has kept
    // no text, so ExactNumber would have nothing to judge.
    if (!object.value("value").isDouble()) {
        parsed.error = kWholeNumber;
        return parsed;
    }
    // Judged from the text and not from Qt's double, which may have been rounded: 1.5e3 is
    // accepted as 1500, and 1499.99999999999999999999 is refused.
    switch (ExactNumber(valueText, 65535, &parsed.value)) {
    case Exact::Whole: parsed.ok = true; break;
    case Exact::Fraction:
        parsed.error = std::string(kWholeNumber) + ", and this one has a fraction, however small (it is not rounded)";
        break;
    case Exact::OutOfRange: parsed.error = kWholeNumber; break;
    case Exact::Malformed: parsed.error = std::string(kWholeNumber) + ", written as JSON writes a number"; break;
    }
    // -1 is outside the range of a register, and Result leaves a negative value out.
    if (!parsed.ok)
        parsed.value = -1;
    return parsed;
}

std::string IsoTime(int64_t wallMs)
{
    return QDateTime::fromMSecsSinceEpoch(wallMs, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
}

size_t FormatIsoTime(int64_t wallMs, char* out)
{
    // Years 1 to 9999 only: Qt writes others its own way (year 0 as nothing).
    constexpr int64_t kMsPerDay = 86'400'000;
    constexpr int64_t kFirstMs = -62'135'596'800'000;  // 0001-01-01T00:00:00.000Z
    constexpr int64_t kEndMs = 253'402'300'800'000;    // 10000-01-01T00:00:00.000Z
    if (wallMs < kFirstMs || wallMs >= kEndMs)
        return 0;
    int64_t days = wallMs / kMsPerDay;
    int64_t inDay = wallMs % kMsPerDay;
    // Division in C++ rounds towards zero, so a time before 1970 has a negative remainder and is
    // moved to the day before. For -1 ms this gives day -1 and 86399999 ms, which is
    // 1969-12-31T23:59:59.999Z.
    if (inDay < 0) {
        inDay += kMsPerDay;
        --days;
    }
    // The civil date of a day count from 1970-01-01, in eras of 400 years from 0000-03-01.
    const int64_t z = days + 719'468;
    const int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
    // An era always has 146097 days. For 2026-01-31, day 20484 since 1970, z is 739952, the era is
    // 5 and the day within it 9467.
    const int64_t dayOfEra = z - era * 146'097;
    // The corrections take the leap days out, so that dividing by 365 gives the year within the
    // era, 0 to 399: (9467 - 6) / 365 = 25.
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Years start in March here, which puts the leap day last, and any five months from March or
    // August on have 153 days. Day 336 of the year gives month 10, which is January, and the line
    // below gives day 336 - 306 + 1 = 31.
    const int64_t shifted = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
    const int month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
    // January and February close a year that began in March, so they belong to the next calendar
    // year: 25 + 5 * 400 + 1 = 2026.
    const int year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
    const int ms = static_cast<int>(inDay % 1000);
    const int s = static_cast<int>(inDay / 1000 % 60);
    const int m = static_cast<int>(inDay / 60'000 % 60);
    const int h = static_cast<int>(inDay / 3'600'000);
    // The fields in the order of the text, each with its width and the character that follows it.
    const struct {
        int value;
        int digits;
        char after;
    } parts[] = {{year, 4, '-'}, {month, 2, '-'}, {day, 2, 'T'}, {h, 2, ':'}, {m, 2, ':'}, {s, 2, '.'}, {ms, 3, 'Z'}};
    size_t at = 0;
    for (const auto& part : parts) {
        int value = part.value;
        // Digits are filled in from the last to the first, which pads with zeros: 7 as a month
        // gives "07", and 5 ms gives "005".
        for (int i = part.digits - 1; i >= 0; --i, value /= 10)
            out[at + static_cast<size_t>(i)] = static_cast<char>('0' + value % 10);
        at += static_cast<size_t>(part.digits);
        out[at++] = part.after;
    }
    // 17 digits and 7 separators make the 24 characters; no terminating zero is written. A change
    // to the table above must keep this sum.
    return kIsoTimeBytes;
}

}  // namespace tavkon::gateway
