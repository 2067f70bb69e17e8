#include "common/interrupt.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tavkon::tools {

namespace {

std::atomic<bool> gInterrupted{false};
int gWake[2] = {-1, -1};

extern "C" void OnInterruptSignal(int)
{
    RequestInterrupt();
}

}  // namespace

void InstallInterruptHandlers()
{
    if (gWake[0] < 0 && pipe(gWake) == 0) {
        for (int fd : gWake) {
            fcntl(fd, F_SETFD, FD_CLOEXEC);
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
    }
    struct sigaction action {};
    action.sa_handler = OnInterruptSignal;  // no SA_RESTART: a signal must end a wait
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

bool Interrupted()
{
    return gInterrupted.load(std::memory_order_relaxed);
}

int InterruptFd()
{
    return gWake[0];
}

void RequestInterrupt()
{
    gInterrupted.store(true);
    if (gWake[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] ssize_t n = write(gWake[1], &byte, 1);  // the byte stays: every later wait ends too
    }
}

}  // namespace tavkon::tools
