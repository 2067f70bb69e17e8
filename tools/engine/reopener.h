// Reopening a lost line from a host's cycle loop: an attempt only when the
// backoff says one is due, no wait of its own, so that the loop's cycles go
// on while the line is down, and each failure worded with its reason for
// the user, at a bounded rate.
#ifndef TAVKON_TOOLS_COMMON_REOPENER_H
#define TAVKON_TOOLS_COMMON_REOPENER_H

#include "common/backoff.h"
#include "engine/line.h"

#include <cstdint>
#include <string>

namespace tavkon::tools {

// A lost line is tried again after 0.5 s, then after doubling delays up to 10 s.
constexpr int kReopenFirstMs = 500;
constexpr int kReopenMostMs = 10000;

class Reopener {
public:
    explicit Reopener(Line& line) : line_(line) {}

    // The line was lost at `nowNs`: it is closed, and the first attempt is
    // due one backoff delay later.
    void Lost(int64_t nowNs);

    enum class Outcome { NotDue, Reopened, Failed };
    // One attempt to open the line, when one is due at `nowNs`.
    Outcome TryIfDue(int64_t nowNs);
    // After Failed: the line to show, such as "cannot open /dev/ttyUSB0: No
    // such file or directory (attempt 3; trying again in 2.0 s)"; empty when
    // the same reason was shown less than kReportEveryNs ago.
    const std::string& report() const { return report_; }
    int attempts() const { return attempts_; }  // since the loss

    static constexpr int64_t kReportEveryNs = int64_t(10000) * 1000000;

private:
    Line& line_;
    Backoff backoff_{kReopenFirstMs, kReopenMostMs};
    int64_t dueNs_ = 0;
    int attempts_ = 0;
    std::string shownReason_;
    int64_t shownNs_ = 0;
    std::string report_;
};

}  // namespace tavkon::tools

#endif
