// Ctrl-C and SIGTERM for the tools' loops: a flag to test and a descriptor
// that every wait on a line includes, so an interrupt ends any wait at once.
#ifndef TAVKON_TOOLS_COMMON_INTERRUPT_H
#define TAVKON_TOOLS_COMMON_INTERRUPT_H

#include <atomic>

namespace tavkon::tools {

namespace detail {
extern std::atomic<bool> interrupted;  // set by RequestInterrupt only
}  // namespace detail

// Installs the handlers of SIGINT and SIGTERM (and ignores SIGPIPE). Call
// once, early, on the thread that waits on the line: an interrupt that comes
// on another thread is sent on to it as SIGINT.
void InstallInterruptHandlers();
// True once SIGINT or SIGTERM arrived, or RequestInterrupt was called.
// Inline: every wait on a line asks.
inline bool Interrupted()
{
    return detail::interrupted.load(std::memory_order_relaxed);
}
// Readable once interrupted; -1 before InstallInterruptHandlers.
int InterruptFd();
// Interrupts as a signal would; safe from any thread and from a handler.
void RequestInterrupt();

}  // namespace tavkon::tools

#endif
