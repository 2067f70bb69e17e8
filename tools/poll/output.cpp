#include "poll/output.h"

#include "common/bytes_text.h"

namespace tavkon::poll {

namespace {

double Seconds(int64_t ns)
{
    return static_cast<double>(ns) / 1e9;
}

}  // namespace

Output::Output(Format format, bool refreshInPlace, std::vector<int> registers, std::string heading, int64_t startNs)
    : format_(format),
      refreshInPlace_(refreshInPlace),
      registers_(std::move(registers)),
      heading_(std::move(heading)),
      startNs_(startNs)
{
    line_.reserve(2048);
}

std::string Output::SummaryLine(const Stats& stats)
{
    char text[200];
    std::snprintf(text, sizeof text, "exchanges %ld, accepted %ld, retried %ld, given up %ld, loss %.1f%%",
                  stats.exchanges, stats.accepted, stats.retried, stats.givenUp, stats.LossPercent());
    return text;
}

void Output::TableInPlace(int cycle, const std::array<uint16_t, 100>& image, const Stats& stats)
{
    // Two columns of rows, so the table fits a small terminal.
    const size_t rows = (registers_.size() + 1) / 2;
    line_.clear();
    if (linesDrawn_ > 0)
        line_ += "\x1b[" + std::to_string(linesDrawn_) + "A";
    char text[160];
    // Short lines: one that wraps would throw off the cursor moves.
    line_ += heading_;
    line_ += "\x1b[K\n";
    std::snprintf(text, sizeof text, "cycle %d  exchanges %ld  accepted %ld  retried %ld  given up %ld", cycle,
                  stats.exchanges, stats.accepted, stats.retried, stats.givenUp);
    line_ += text;
    line_ += "\x1b[K\n";
    line_ += registers_.empty() ? "(no registers: the image is not used with several stations)\x1b[K\n"
                                : " reg   value     hex    reg   value     hex\x1b[K\n";
    for (size_t row = 0; row < rows; ++row) {
        for (size_t column = 0; column < 2; ++column) {
            const size_t i = row + column * rows;
            if (i >= registers_.size())
                break;
            const int reg = registers_[i];
            std::snprintf(text, sizeof text, "%s%4d  %6u  0x%04X", column ? "   " : "", reg, image[reg], image[reg]);
            line_ += text;
        }
        line_ += "\x1b[K\n";
    }
    linesDrawn_ = static_cast<int>(rows) + 3;
    std::fputs(line_.c_str(), stdout);
    std::fflush(stdout);
}

void Output::Cycle(int cycle, int64_t nowNs, const std::array<uint16_t, 100>& image, const Stats& stats)
{
    char text[64];
    const double t = Seconds(nowNs - startNs_);
    switch (format_) {
    case Format::Text:
        if (refreshInPlace_) {
            TableInPlace(cycle, image, stats);
            return;
        }
        std::snprintf(text, sizeof text, "cycle %d", cycle);
        line_ = text;
        for (int reg : registers_) {
            std::snprintf(text, sizeof text, "  %d=%u", reg, image[reg]);
            line_ += text;
        }
        break;
    case Format::Json:
        std::snprintf(text, sizeof text, "{\"cycle\":%d,\"time\":%.3f,\"registers\":{", cycle, t);
        line_ = text;
        for (size_t i = 0; i < registers_.size(); ++i) {
            std::snprintf(text, sizeof text, "%s\"%d\":%u", i ? "," : "", registers_[i], image[registers_[i]]);
            line_ += text;
        }
        line_ += "}}";
        break;
    case Format::Csv:
        if (!csvHeaderDone_) {
            std::string header = "cycle,time";
            for (int reg : registers_)
                header += ",r" + std::to_string(reg);
            std::printf("%s\n", header.c_str());
            csvHeaderDone_ = true;
        }
        std::snprintf(text, sizeof text, "%d,%.3f", cycle, t);
        line_ = text;
        for (int reg : registers_) {
            std::snprintf(text, sizeof text, ",%u", image[reg]);
            line_ += text;
        }
        break;
    }
    std::printf("%s\n", line_.c_str());
    std::fflush(stdout);
}

void Output::Summary(const Stats& stats)
{
    switch (format_) {
    case Format::Text:
        std::printf("%s\n", SummaryLine(stats).c_str());
        break;
    case Format::Json:
        std::printf("{\"summary\":{\"exchanges\":%ld,\"accepted\":%ld,\"retried\":%ld,\"given_up\":%ld,"
                    "\"loss_percent\":%.1f}}\n",
                    stats.exchanges, stats.accepted, stats.retried, stats.givenUp, stats.LossPercent());
        break;
    case Format::Csv:  // keeps standard output a clean table
        std::fprintf(stderr, "%s\n", SummaryLine(stats).c_str());
        break;
    }
    std::fflush(stdout);
}

void Output::Trace(const ExchangeRecord& exchange, int timeoutMs)
{
    std::string text = tools::DescribeBytes(exchange.frame, exchange.frameLength);
    std::fprintf(stderr, "%10.3f  ->  %s\n", Seconds(exchange.sentNs - startNs_), text.c_str());
    const double t = Seconds(exchange.repliedNs - startNs_);
    if (exchange.expected == 0) {
        std::fprintf(stderr, "%10.3f  <-  (no reply awaited)  result %d\n", t, exchange.resultCode);
    } else if (exchange.replyLength == 0) {
        std::fprintf(stderr, "%10.3f  <-  (nothing within %d ms)  result %d\n", t, timeoutMs, exchange.resultCode);
    } else {
        text = tools::DescribeBytes(exchange.reply, exchange.replyLength);
        std::fprintf(stderr, "%10.3f  <-  %s  result %d%s\n", t, text.c_str(), exchange.resultCode,
                     exchange.replyLength < exchange.expected ? "  (short)" : "");
    }
}

}  // namespace tavkon::poll
