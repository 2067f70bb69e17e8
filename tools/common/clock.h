// The steady clock the tools time their waits with, in ns.
#ifndef TAVKON_TOOLS_COMMON_CLOCK_H
#define TAVKON_TOOLS_COMMON_CLOCK_H

#include <cstdint>
#include <ctime>

namespace tavkon::tools {

inline int64_t SteadyNowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Milliseconds left to `deadlineNs`, rounded up so that a wait never ends
// before it; 0 once it has passed.
inline int MsUntil(int64_t deadlineNs)
{
    const int64_t left = deadlineNs - SteadyNowNs();
    if (left <= 0)
        return 0;
    const int64_t ms = (left + 999999) / 1000000;
    return ms > 86400000 ? 86400000 : static_cast<int>(ms);
}

constexpr int64_t kNsPerMs = 1000000;

}  // namespace tavkon::tools

#endif
