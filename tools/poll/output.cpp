// tavkon-poll's output: the heading, each pass's line or the redrawn table, the trace, notes and the summary.
#include "poll/output.h"

#include "common/bytes_text.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace tavkon::poll {

using tools::PassCounts;
using tools::PassEnd;
using tools::RegisterEntry;
using tools::RegisterState;

namespace {

double Seconds(int64_t ns)
{
    return static_cast<double>(ns) / 1e9;
}

std::string StationList(const std::vector<int>& stations, const char* separator)
{
    std::string text;
    for (size_t i = 0; i < stations.size(); ++i)
        text += (i ? separator : "") + std::to_string(stations[i]);
    return text;
}

// Passes closer together than this share one write of standard output;
// before a pause, a note or a pass that went wrong it is written at once.
constexpr int64_t kFlushEveryNs = 50'000'000;

// Writes `value` in decimal at `at`; returns the end. The numbers by hand:
// snprintf was most of the host's work.
char* PutNumber(char* at, long value)
{
    if (value < 0)
        *at++ = '-';
    unsigned long rest = value < 0 ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    if (rest < 10) {  // a station, a count, the seconds of a short run: most of the numbers a line shows
        *at = static_cast<char>('0' + rest);
        return at + 1;
    }
    int digits = 1;
    for (unsigned long r = rest; r >= 10; r /= 10)
        ++digits;
    char* const end = at + digits;
    for (char* d = end; d != at; rest /= 10)
        *--d = static_cast<char>('0' + rest % 10);
    return end;
}

// Copies `text` to `at`; returns the end.
char* PutText(char* at, const char* text)
{
    const size_t length = std::strlen(text);
    std::memcpy(at, text, length);
    return at + length;
}

void AppendNumber(std::string& out, long value)
{
    char text[24];
    out.append(text, static_cast<size_t>(PutNumber(text, value) - text));
}

// Seconds with three decimals, as "%.3f" shows them, written at `at`;
// returns the end.
char* PutSeconds(char* at, int64_t ns)
{
    if (ns < 0) {
        *at++ = '-';
        ns = -ns;
    }
    const int64_t ms = (ns + 500'000) / 1'000'000;
    at = PutNumber(at, static_cast<long>(ms / 1000));
    const int fraction = static_cast<int>(ms % 1000);
    *at++ = '.';
    *at++ = static_cast<char>('0' + fraction / 100);
    *at++ = static_cast<char>('0' + fraction / 10 % 10);
    *at++ = static_cast<char>('0' + fraction % 10);
    return at;
}

// Replaces what JSON cannot carry raw in a string; a device path rarely has any.
std::string JsonText(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += (static_cast<unsigned char>(c) < 0x20) ? '?' : c;
    }
    return out;
}

// A pass's counts, in the order every format gives them: JSON's key and
// CSV's column, then the words of the text line.
struct CountField {
    const char* key;
    const char* words;
    long PassCounts::*count;
};
constexpr CountField kCountFields[] = {
    {"exchanges", "exchanges", &PassCounts::exchanges}, {"accepted", "accepted", &PassCounts::accepted},
    {"retried", "retried", &PassCounts::retried},       {"given_up", "given up", &PassCounts::givenUp},
    {"bad_check", "bad check", &PassCounts::badCheck},  {"late", "late", &PassCounts::late},
};

// Each count's label must fit the room it is copied with, in every format
// (" (words ", ", words ", ",\"key\":").
static_assert(
    [] {
        for (const CountField& f : kCountFields)
            if (std::char_traits<char>::length(f.key) + 4 > sizeof Output::CountLabel::text ||
                std::char_traits<char>::length(f.words) + 3 > sizeof Output::CountLabel::text)
                return false;
        return true;
    }(),
    "a count's label fits its room");

}  // namespace

const char* PassStatus(const PassCounts& counts, PassEnd end)
{
    if (end == PassEnd::LinkLost)
        return "lost";
    if (end == PassEnd::LineBusy)
        return "busy";
    if (end == PassEnd::Resting)
        return "silent";
    if (counts.exchanges == 0)
        return "idle";
    if (counts.accepted == 0)
        return "failed";
    return counts.givenUp > 0 || counts.retried > 0 || counts.late > 0 ? "errors" : "ok";
}

Output::Output(OutputSettings settings) :
    s_(std::move(settings)),
    last_(s_.stations.size(), std::vector<RegisterEntry>(s_.registers.size())),
    lastStatus_(s_.stations.size(), ""),
    copiedChanges_(s_.stations.size(), kNeverCopied),
    shownChanges_(s_.stations.size(), kNeverCopied),
    shownStale_(s_.stations.size(), false),
    registersText_(s_.stations.size()),
    registersVersion_(s_.stations.size(), 0),
    rests_(s_.stations.size())
{
    line_.reserve(2048);
    pending_.reserve(kPendingLimit + 2048);
    // Each count's label as this format writes it, made once.
    for (const CountField& f : kCountFields) {
        std::string text = ",";
        if (s_.format == Format::Text)
            text = (countLabels_.empty() ? " (" : ", ") + std::string(f.words) + " ";
        else if (s_.format == Format::Json)
            text = ",\"" + std::string(f.key) + "\":";
        CountLabel label{};
        text.copy(label.text, sizeof label.text);
        label.length = static_cast<unsigned char>(text.size());
        countLabels_.push_back(label);
    }
}

Output::~Output()
{
    FlushStandardOutput();
}

void Output::Start()
{
    const std::string stations = StationList(s_.stations, ",");
    switch (s_.format) {
    case Format::Text:
        if (!s_.refreshInPlace)
            std::printf("line %s  station %s  %s\n", s_.line.c_str(), stations.c_str(), s_.variant.c_str());
        break;
    case Format::Json:
        std::printf("{\"line\":\"%s\",\"stations\":[%s],\"variant\":\"%s\",\"version\":\"%s\"}\n",
                    JsonText(s_.line).c_str(), stations.c_str(), s_.variant.c_str(), TAVKON_VERSION);
        break;
    case Format::Values: break;  // standard output holds the values alone
    case Format::Csv: {
        // Standard output stays one clean table; the line is named on stderr.
        Note("line " + s_.line + ", station " + stations + ", " + s_.variant);
        std::string header = "station,cycle,time,status";
        for (const CountField& f : kCountFields)
            header += std::string(",") + f.key;
        for (int reg : s_.registers)
            header += ",r" + std::to_string(reg);
        header += ",stale";
        std::printf("%s\n", header.c_str());
        break;
    }
    }
    FlushStandardOutput();
}

void Output::GiveUp(const std::string& text)
{
    WritePassLine();
    if (s_.format == Format::Text && s_.refreshInPlace)
        lastGiveUp_ = text;
    else
        Note(text);
}

void Output::Note(const std::string& text)
{
    WritePassLine();
    FlushStandardOutput();  // what was said before comes before it, where both streams go to one file
    std::fprintf(stderr, "tavkon-poll: %s\n", text.c_str());
}

std::string Output::SummaryLine(const tools::Stats& stats, const tools::LineCounts& line, int guardMs)
{
    char text[320];
    std::snprintf(text, sizeof text,
                  "exchanges %ld, accepted %ld, retried %ld, given up %ld, bad check %ld, loss %.1f%%, late %ld, "
                  "busy %ld, lost %ld, reopened %ld, guard %d ms",
                  stats.exchanges, stats.accepted, stats.retried, stats.givenUp, stats.badCheck, stats.LossPercent(),
                  line.late, line.busy, line.losses, line.reopens, guardMs);
    return text;
}

void Output::Pass(int cycle, size_t stationIndex, int64_t nowNs, const tools::RegisterBook& book,
                  const PassCounts& counts, PassEnd end)
{
    WritePassLine();
    const char* status = PassStatus(counts, end);
    // Copied again only when a value or a state changed: what is shown of a
    // fresh value does not depend on when it was read.
    if (book.changes() != copiedChanges_[stationIndex]) {
        for (size_t i = 0; i < s_.registers.size(); ++i)
            last_[stationIndex][i] = book.at(s_.registers[i]);
        copiedChanges_[stationIndex] = book.changes();
    }
    lastStatus_[stationIndex] = status;
    lastNs_ = nowNs;
    if (s_.format == Format::Text && s_.refreshInPlace)
        return;  // drawn once per cycle
    waiting_ = {true, cycle, stationIndex, nowNs, counts, status};
}

void Output::WritePassLine()
{
    if (!waiting_.due)
        return;
    waiting_.due = false;
    const int cycle = waiting_.cycle;
    const size_t stationIndex = waiting_.stationIndex;
    const int64_t nowNs = waiting_.nowNs;
    const int station = s_.stations[stationIndex];
    const int64_t sinceStart = nowNs - s_.startNs;
    // The numbers that change with every pass, put together here and
    // written just before the rest, which seldom changes.
    char head[kHeadRoom];
    char* at = head;
    switch (s_.format) {
    case Format::Text:
        at = PutText(at, "cycle ");
        at = PutNumber(at, cycle);
        at = PutText(at, "  station ");
        at = PutNumber(at, station);
        at = PutText(at, "  ");
        break;
    case Format::Values: break;
    case Format::Json:
        at = PutText(at, "{\"cycle\":");
        at = PutNumber(at, cycle);
        at = PutText(at, ",\"station\":");
        at = PutNumber(at, station);
        at = PutText(at, ",\"time\":");
        at = PutSeconds(at, sinceStart);
        break;
    case Format::Csv:
        at = PutNumber(at, station);
        *at++ = ',';
        at = PutNumber(at, cycle);
        *at++ = ',';
        at = PutSeconds(at, sinceStart);
        *at++ = ',';
        break;
    }
    std::string& line = PassLineRest(stationIndex, nowNs);
    const auto headLength = static_cast<size_t>(at - head);
    char* const start = &line[kHeadRoom - headLength];
    std::memcpy(start, head, headLength);
    pending_.append(start, line.size() - (kHeadRoom - headLength));
    if (pending_.size() >= kPendingLimit)
        WritePending();
    if (nowNs - lastFlushNs_ >= kFlushEveryNs || std::strcmp(waiting_.status, "ok") != 0)
        Flush(nowNs);
}

std::string& Output::PassLineRest(size_t stationIndex, int64_t nowNs)
{
    const PassCounts& counts = waiting_.counts;
    const char* status = waiting_.status;
    const std::string& registers = RegistersText(stationIndex, nowNs);
    LineRest& rest = rests_[stationIndex];
    // Made again only when the status, a count or the registers' text
    // changed: most passes go alike.
    const bool same = rest.status == status && rest.registersVersion == registersVersion_[stationIndex] &&
        std::all_of(std::begin(kCountFields), std::end(kCountFields),
                    [&](const CountField& f) { return counts.*f.count == rest.counts.*f.count; });
    if (same)
        return rest.line;
    rest.status = status;
    rest.registersVersion = registersVersion_[stationIndex];
    rest.counts = counts;
    std::string& out = rest.line;
    out.assign(kHeadRoom, ' ');
    switch (s_.format) {
    case Format::Text:
        out += status;
        if (std::strcmp(status, "ok") == 0)
            break;
        AppendCounts(out, counts);
        out += ')';
        break;
    case Format::Values: break;
    case Format::Json:
        out += ",\"status\":\"";
        out += status;
        out += '"';
        AppendCounts(out, counts);
        break;
    case Format::Csv:
        out += status;
        AppendCounts(out, counts);
        break;
    }
    out += registers;
    out += '\n';
    return out;
}

void Output::AppendCounts(std::string& out, const PassCounts& counts) const
{
    // Written in place: each label copied with its whole room (a fixed-size
    // copy is a move or two) and the text grown once.
    const size_t from = out.size();
    out.resize(from + std::size(kCountFields) * (sizeof(CountLabel::text) + 24));
    char* const first = &out[from];
    char* at = first;
    for (size_t i = 0; i < std::size(kCountFields); ++i) {
        std::memcpy(at, countLabels_[i].text, sizeof countLabels_[i].text);
        at += countLabels_[i].length;
        at = PutNumber(at, counts.*kCountFields[i].count);
    }
    out.resize(from + static_cast<size_t>(at - first));
}

const std::string& Output::RegistersText(size_t stationIndex, int64_t nowNs)
{
    // Formatted again only when a value or its state changed; a stale
    // value's age changes with every pass.
    const std::vector<RegisterEntry>& now = last_[stationIndex];
    std::string& out = registersText_[stationIndex];
    if (!out.empty() && shownChanges_[stationIndex] == copiedChanges_[stationIndex] && !shownStale_[stationIndex])
        return out;
    shownChanges_[stationIndex] = copiedChanges_[stationIndex];
    ++registersVersion_[stationIndex];
    shownStale_[stationIndex] =
        std::any_of(now.begin(), now.end(), [](const RegisterEntry& e) { return e.state == RegisterState::Stale; });
    out.clear();
    std::string stale;
    char text[64];
    auto age = [&](const RegisterEntry& e) { return Seconds(nowNs - e.readNs); };
    switch (s_.format) {
    case Format::Text:
        for (size_t i = 0; i < now.size(); ++i) {
            out += "  ";
            AppendNumber(out, s_.registers[i]);
            out += '=';
            if (now[i].state == RegisterState::NeverRead) {
                out += "--";
                continue;
            }
            AppendNumber(out, now[i].value);
            if (now[i].state == RegisterState::Stale) {
                std::snprintf(text, sizeof text, "(stale %.1fs)", age(now[i]));
                out += text;
            }
        }
        break;
    case Format::Json:
        out += ",\"registers\":{";
        for (size_t i = 0; i < now.size(); ++i) {
            if (i)
                out += ',';
            out += '"';
            AppendNumber(out, s_.registers[i]);
            out += "\":";
            if (now[i].state == RegisterState::NeverRead)
                out += "null";
            else
                AppendNumber(out, now[i].value);
            if (now[i].state == RegisterState::Stale) {
                std::snprintf(text, sizeof text, "%s\"%d\":%.1f", stale.empty() ? "" : ",", s_.registers[i],
                              age(now[i]));
                stale += text;
            }
        }
        out += "},\"stale\":{" + stale + "}";
        // Values the controller acknowledged a write of, no read has confirmed yet.
        if (std::any_of(now.begin(), now.end(),
                        [](const RegisterEntry& e) { return e.written && e.state == RegisterState::Fresh; })) {
            out += ",\"written\":[";
            bool first = true;
            for (size_t i = 0; i < now.size(); ++i) {
                if (!now[i].written || now[i].state != RegisterState::Fresh)
                    continue;
                if (!first)
                    out += ',';
                first = false;
                AppendNumber(out, s_.registers[i]);
            }
            out += ']';
        }
        out += '}';
        break;
    case Format::Values:
        // Only a value this pass read; anything else would pass for one in a script.
        for (size_t i = 0; i < now.size(); ++i) {
            if (i)
                out += ' ';
            if (now[i].state == RegisterState::Fresh)
                AppendNumber(out, now[i].value);
            else
                out += "--";
        }
        break;
    case Format::Csv:
        for (size_t i = 0; i < now.size(); ++i) {
            out += ',';
            if (now[i].state == RegisterState::NeverRead)
                continue;
            AppendNumber(out, now[i].value);
            if (now[i].state == RegisterState::Stale) {
                std::snprintf(text, sizeof text, "%s%d:%.1f", stale.empty() ? "" : " ", s_.registers[i], age(now[i]));
                stale += text;
            }
        }
        out += "," + stale;
        break;
    }
    return out;
}

void Output::WritePending()
{
    if (pending_.empty())
        return;
    std::fwrite(pending_.data(), 1, pending_.size(), stdout);
    pending_.clear();
}

void Output::FlushStandardOutput()
{
    WritePending();
    std::fflush(stdout);
}

void Output::Flush(int64_t nowNs)
{
    WritePassLine();
    FlushStandardOutput();
    lastFlushNs_ = nowNs;
}

void Output::CycleDone(int cycle, const tools::Stats& stats)
{
    if (s_.format == Format::Text && s_.refreshInPlace)
        DrawTable(cycle, stats);
}

void Output::DrawTable(int cycle, const tools::Stats& stats)
{
    line_.clear();
    if (linesDrawn_ > 0)
        line_ += "\x1b[" + std::to_string(linesDrawn_) + "A";
    char text[200];
    int lines = 0;
    auto endLine = [&] {
        line_ += "\x1b[K\n";  // short lines: one that wraps would throw off the cursor moves
        ++lines;
    };
    std::snprintf(text, sizeof text, "%s  station %s  %s", s_.line.c_str(), StationList(s_.stations, ",").c_str(),
                  s_.variant.c_str());
    line_ += text;
    endLine();
    std::snprintf(text, sizeof text, "cycle %d  exchanges %ld  accepted %ld  retried %ld  given up %ld  bad check %ld",
                  cycle, stats.exchanges, stats.accepted, stats.retried, stats.givenUp, stats.badCheck);
    line_ += text;
    endLine();
    if (s_.registers.empty()) {
        line_ += "(no registers: the image is not used with --multi-station)";
        endLine();
    } else if (s_.stations.size() == 1) {
        // Two columns of rows, so the table fits a small terminal.
        std::snprintf(text, sizeof text, "status %s    -- never read, * stale: not read in this pass (age)",
                      lastStatus_[0]);
        line_ += text;
        endLine();
        line_ += " reg   value     hex              reg   value     hex";
        endLine();
        const size_t rows = (s_.registers.size() + 1) / 2;
        for (size_t row = 0; row < rows; ++row) {
            for (size_t column = 0; column < 2; ++column) {
                const size_t i = row + column * rows;
                if (i >= s_.registers.size())
                    break;
                const RegisterEntry& e = last_[0][i];
                const int reg = s_.registers[i];
                if (e.state == RegisterState::NeverRead)
                    std::snprintf(text, sizeof text, "%s%4d      --      --          ", column ? "    " : "", reg);
                else if (e.state == RegisterState::Stale)
                    std::snprintf(text, sizeof text, "%s%4d  %6u  0x%04X *%5.1fs  ", column ? "    " : "", reg, e.value,
                                  e.value, Seconds(lastNs_ - e.readNs));
                else
                    std::snprintf(text, sizeof text, "%s%4d  %6u  0x%04X          ", column ? "    " : "", reg, e.value,
                                  e.value);
                line_ += text;
            }
            endLine();
        }
    } else {
        // A column per station: value, * when stale, -- when never read.
        line_ += "status";
        for (size_t k = 0; k < s_.stations.size(); ++k) {
            std::snprintf(text, sizeof text, " %8s", lastStatus_[k]);
            line_ += text;
        }
        line_ += "    * stale, -- never read";
        endLine();
        line_ += " reg";
        for (int station : s_.stations) {
            std::snprintf(text, sizeof text, "  stn %3d", station);
            line_ += text;
        }
        endLine();
        for (size_t i = 0; i < s_.registers.size(); ++i) {
            std::snprintf(text, sizeof text, "%4d", s_.registers[i]);
            line_ += text;
            for (size_t k = 0; k < s_.stations.size(); ++k) {
                const RegisterEntry& e = last_[k][i];
                if (e.state == RegisterState::NeverRead)
                    std::snprintf(text, sizeof text, "       -- ");
                else
                    std::snprintf(text, sizeof text, "   %6u%c", e.value, e.state == RegisterState::Stale ? '*' : ' ');
                line_ += text;
            }
            endLine();
        }
    }
    if (!lastGiveUp_.empty()) {
        line_ += "last give-up: " + lastGiveUp_.substr(0, 100);
        endLine();
    }
    linesDrawn_ = lines;
    WritePending();
    std::fputs(line_.c_str(), stdout);
    FlushStandardOutput();
}

void Output::Summary(const tools::Stats& stats, const tools::LineCounts& line, int guardMs)
{
    WritePassLine();
    FlushStandardOutput();
    switch (s_.format) {
    case Format::Text: std::printf("%s\n", SummaryLine(stats, line, guardMs).c_str()); break;
    case Format::Json:
        std::printf("{\"summary\":{\"exchanges\":%ld,\"accepted\":%ld,\"retried\":%ld,\"given_up\":%ld,"
                    "\"bad_check\":%ld,\"loss_percent\":%.1f,\"late\":%ld,\"busy\":%ld,\"lost\":%ld,"
                    "\"reopened\":%ld,\"writes_acknowledged\":%ld,\"line\":\"%s\",\"guard_ms\":%d}}\n",
                    stats.exchanges, stats.accepted, stats.retried, stats.givenUp, stats.badCheck, stats.LossPercent(),
                    line.late, line.busy, line.losses, line.reopens, stats.writesAcknowledged,
                    JsonText(s_.line).c_str(), guardMs);
        break;
    case Format::Values:  // a script reads the values alone, and the exit status
        break;
    case Format::Csv:  // keeps standard output a clean table
        std::fprintf(stderr, "%s\n", SummaryLine(stats, line, guardMs).c_str());
        break;
    }
    FlushStandardOutput();
}

void Output::Trace(const tools::ExchangeRecord& exchange, int timeoutMs)
{
    WritePassLine();
    FlushStandardOutput();  // the passes' lines keep their place among the exchanges
    std::string text = tools::DescribeBytes(exchange.frame, exchange.frameLength);
    const double t = Seconds(exchange.repliedNs - s_.startNs);
    if (exchange.droppedBefore > 0)
        std::fprintf(stderr, "%10s  ..  (%ld late byte(s) dropped while the line settled)\n", "",
                     exchange.droppedBefore);
    if (!exchange.sent) {
        std::fprintf(stderr, "%10.3f  --  %s  (held back: the line did not go quiet)\n",
                     Seconds(exchange.sentNs - s_.startNs), text.c_str());
        return;
    }
    std::fprintf(stderr, "%10.3f  ->  %s\n", Seconds(exchange.sentNs - s_.startNs), text.c_str());
    if (exchange.expected == 0) {
        std::fprintf(stderr, "%10.3f  <-  (no reply awaited)  result %d\n", t, exchange.resultCode);
    } else if (exchange.replyLength == 0) {
        std::fprintf(stderr, "%10.3f  <-  (nothing within %d ms)  result %d\n", t, timeoutMs, exchange.resultCode);
    } else {
        text = tools::DescribeBytes(exchange.reply, exchange.replyLength);
        char check[80] = "";
        if (exchange.check.verdict == tools::CheckVerdict::Bad) {
            if (exchange.check.sent < 0)
                std::snprintf(check, sizeof check, "  (bad check: no hex digits, data sum %02X)",
                              exchange.check.computed);
            else
                std::snprintf(check, sizeof check, "  (bad check: sent %02X, data sum %02X)", exchange.check.sent,
                              exchange.check.computed);
        }
        const char* note = "";
        if (exchange.crowded)
            note = "  (not trusted: more than one reply in the read)";
        else if (exchange.replyLength < exchange.expected)
            note = exchange.reply[exchange.replyLength - 1] == '\r' ? "  (short: a shorter whole reply, counted late)"
                                                                    : "  (short)";
        std::fprintf(stderr, "%10.3f  <-  %s  result %d%s%s\n", t, text.c_str(), exchange.resultCode, note, check);
    }
    if (exchange.extraLength > 0) {
        text = tools::DescribeBytes(exchange.extra, exchange.extraLength);
        std::fprintf(stderr, "%10s  ..  %s  (%d byte(s) after the reply, counted late)\n", "", text.c_str(),
                     exchange.extraLength);
    }
}

}  // namespace tavkon::poll
