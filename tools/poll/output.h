// What tavkon-poll prints: a heading naming the line, each station's pass
// (the register table in place on a terminal, a line otherwise, JSON, CSV
// or the bare values) with its status, the trace, the give-ups and losses,
// the summary.
#ifndef TAVKON_TOOLS_POLL_OUTPUT_H
#define TAVKON_TOOLS_POLL_OUTPUT_H

#include "engine/host.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tavkon::poll {

enum class Format { Text, Json, Csv, Values };

// "ok", "errors", "failed", "idle", "busy" or "lost": how a pass went.
const char* PassStatus(const tools::PassCounts& counts, tools::PassEnd end);

struct OutputSettings {
    Format format = Format::Text;
    bool refreshInPlace = false;  // redraw the table on a terminal instead of a line per pass
    std::vector<int> registers;   // the table's rows
    std::vector<int> stations;
    std::string line;     // DescribeLine, or "built-in simulator (...)"
    std::string variant;  // "ascii" or "binary"
    int64_t startNs = 0;
};

class Output {
public:
    // A count's label in a pass line, as this format writes it.
    struct CountLabel {
        char text[16];
        unsigned char length;
    };

    explicit Output(OutputSettings settings);
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // The heading: which line, stations and variant.
    void Start();
    // One station's pass of cycle `cycle`. Its line waits for
    // WritePassLine, or for whatever is written next.
    void Pass(int cycle, size_t stationIndex, int64_t nowNs, const tools::RegisterBook& book,
              const tools::PassCounts& counts, tools::PassEnd end);
    // Formats and writes the last pass's line, if it still waits: called
    // while the next request is out, so that the exchanges never wait for it.
    void WritePassLine();
    // Writes out what the passes left in standard output's buffer: before
    // the loop pauses, so that no line waits for the next cycle.
    void Flush(int64_t nowNs);
    // After the last station's pass of a cycle.
    void CycleDone(int cycle, const tools::Stats& stats);
    // A request given up: a line on stderr, or in the table while it is
    // redrawn in place (a line on stderr would throw off its cursor moves).
    void GiveUp(const std::string& text);
    // A line on stderr: "tavkon-poll: <text>".
    void Note(const std::string& text);
    // `guardMs`: the line's effective guard time at the end.
    void Summary(const tools::Stats& stats, const tools::LineCounts& line, int guardMs);
    // One exchange: the frame, then the reply with its result code (stderr).
    void Trace(const tools::ExchangeRecord& exchange, int timeoutMs);

    static std::string SummaryLine(const tools::Stats& stats, const tools::LineCounts& line, int guardMs);

private:
    void AppendValue(size_t stationIndex, int reg, int64_t nowNs, const tools::RegisterEntry& e);
    void DrawTable(int cycle, const tools::Stats& stats);
    // A pass's counts, each after its label in this format.
    void AppendCounts(std::string& out, const tools::PassCounts& counts) const;
    // The waiting pass's line but its leading numbers, kHeadRoom bytes in:
    // the status, the counts and the registers, and the line's end.
    std::string& PassLineRest(size_t stationIndex, int64_t nowNs);
    // Pass lines go out through pending_, a write of standard output per
    // kPendingLimit bytes or per flush; whatever else is written to it
    // first writes them out.
    void WritePending();
    void FlushStandardOutput();
    // The register part of a pass's line (text, JSON or CSV) for a station.
    const std::string& RegistersText(size_t stationIndex, int64_t nowNs);

    OutputSettings s_;
    std::vector<std::vector<tools::RegisterEntry>> last_;  // per station, per table row: for the table
    std::vector<const char*> lastStatus_;                  // PassStatus's words
    // Per station: the book's changes() when last_ was copied from it, and
    // when registersText_ was formatted from last_; whether that text shows a
    // stale value, whose age it must write again every pass.
    static constexpr uint64_t kNeverCopied = UINT64_MAX;
    std::vector<uint64_t> copiedChanges_;
    std::vector<uint64_t> shownChanges_;
    std::vector<bool> shownStale_;
    std::vector<std::string> registersText_;
    std::vector<uint64_t> registersVersion_;  // grows whenever registersText_ is formatted again
    int64_t lastNs_ = 0;
    int64_t lastFlushNs_ = 0;
    int linesDrawn_ = 0;
    std::string lastGiveUp_;
    std::string line_;
    std::vector<CountLabel> countLabels_;
    // Room for a pass line's leading numbers (cycle, station, time), each
    // at most 20 characters, and their labels.
    static constexpr size_t kHeadRoom = 128;
    // Per station: the last pass line's rest, and what it was made from.
    struct LineRest {
        std::string line;  // kHeadRoom bytes of room, then the rest
        const char* status = nullptr;
        uint64_t registersVersion = 0;
        tools::PassCounts counts;
    };
    std::vector<LineRest> rests_;
    static constexpr size_t kPendingLimit = 4096;
    std::string pending_;
    struct WaitingPass {
        bool due = false;
        int cycle = 0;
        size_t stationIndex = 0;
        int64_t nowNs = 0;
        tools::PassCounts counts;
        const char* status = "";
    } waiting_;
};

}  // namespace tavkon::poll

#endif
