// Reopening a lost line when the backoff allows, with its failures worded at a bounded rate.
#include "engine/reopener.h"

#include "common/clock.h"

#include <cstdio>

namespace tavkon::tools {

void Reopener::Lost(int64_t nowNs)
{
    line_.Close();
    backoff_.Reset();
    attempts_ = 0;
    shownReason_.clear();
    dueNs_ = nowNs + int64_t(backoff_.NextDelayMs()) * kNsPerMs;
}

Reopener::Outcome Reopener::TryIfDue(int64_t nowNs)
{
    report_.clear();
    if (nowNs < dueNs_)
        return Outcome::NotDue;
    ++attempts_;
    std::string why;
    if (line_.Open(&why))
        return Outcome::Reopened;
    const int delayMs = backoff_.NextDelayMs();
    dueNs_ = nowNs + int64_t(delayMs) * kNsPerMs;
    if (why.empty())
        why = "cannot open the line";
    if (why != shownReason_ || nowNs - shownNs_ >= kReportEveryNs) {
        char tail[80];
        std::snprintf(tail, sizeof tail, " (attempt %d; trying again in %.1f s)", attempts_, delayMs / 1000.0);
        report_ = why + tail;
        shownReason_ = why;
        shownNs_ = nowNs;
    }
    return Outcome::Failed;
}

}  // namespace tavkon::tools
