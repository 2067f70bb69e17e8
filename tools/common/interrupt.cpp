// SIGINT and SIGTERM turned into a flag and a descriptor that ends every wait.
#include "common/interrupt.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace tavkon::tools {

std::atomic<bool> detail::interrupted{false};

namespace {

int gWake[2] = {-1, -1};
// The thread that waits on the line: a read that waits there is ended by a
// signal to that thread only, so the first interrupt raised on any other
// thread is sent on to it.
pthread_t gWaiter;
std::atomic<bool> gHaveWaiter{false};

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
    gWaiter = pthread_self();
    gHaveWaiter.store(true);
    struct sigaction action {};
    action.sa_handler = OnInterruptSignal;  // no SA_RESTART: a signal must end a wait
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

int InterruptFd()
{
    return gWake[0];
}

void RequestInterrupt()
{
    const bool first = !detail::interrupted.exchange(true);
    if (gWake[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] ssize_t n = write(gWake[1], &byte, 1);  // the byte stays: every later wait ends too
    }
    if (first && gHaveWaiter.load() && !pthread_equal(pthread_self(), gWaiter))
        pthread_kill(gWaiter, SIGINT);  // its handler finds the flag set and sends nothing on
}

}  // namespace tavkon::tools
