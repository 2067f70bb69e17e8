// What tavkon-poll prints: the register table per cycle (in place on a
// terminal, a line otherwise, or JSON / CSV), the trace and the summary.
#ifndef TAVKON_TOOLS_POLL_OUTPUT_H
#define TAVKON_TOOLS_POLL_OUTPUT_H

#include "poll/host.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tavkon::poll {

enum class Format { Text, Json, Csv };

class Output {
public:
    // `registers`: the table's rows; `refreshInPlace`: redraw the table on
    // a terminal instead of printing a line per cycle.
    Output(Format format, bool refreshInPlace, std::vector<int> registers, std::string heading, int64_t startNs);

    void Cycle(int cycle, int64_t nowNs, const std::array<uint16_t, 100>& image, const Stats& stats);
    void Summary(const Stats& stats);
    // One exchange: the frame, then the reply with its result code (stderr).
    void Trace(const ExchangeRecord& exchange, int timeoutMs);

    static std::string SummaryLine(const Stats& stats);

private:
    void TableInPlace(int cycle, const std::array<uint16_t, 100>& image, const Stats& stats);

    Format format_;
    bool refreshInPlace_;
    std::vector<int> registers_;
    std::string heading_;
    int64_t startNs_;
    int linesDrawn_ = 0;
    bool csvHeaderDone_ = false;
    std::string line_;
};

}  // namespace tavkon::poll

#endif
