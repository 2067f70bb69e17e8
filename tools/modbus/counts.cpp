/*
 * Formats the shared counters as one line and turns SIGUSR1 into a readable descriptor. The
 * handler only writes a byte to a pipe, because formatting text is not async-signal-safe; normal
 * code drains the pipe and can print then. The pipe is made before the handler that writes to it.
 */
#include "modbus/counts.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace tavkon::modbus {

namespace {

int gRequestPipe[2] = {-1, -1};

void OnUsr1(int)
{
    // The signal may land between a call's failure and the check of errno in the code it
    // interrupts.
    const int saved = errno;
    const char byte = 1;
    if (write(gRequestPipe[1], &byte, 1) < 0) {
        // A full pipe holds requests enough.
    }
    errno = saved;
}

}  // namespace

std::string CountsLine(const Counts& c)
{
    long exceptions = 0;
    std::string byCode;
    // One 02 and one 0B give "02 1, 0B 1" and 2 exceptions; codes with no count are left out.
    for (int code = 1; code < kExceptionCodes; ++code) {
        const long n = c.exceptions[code];
        exceptions += n;
        if (n == 0)
            continue;
        char item[32];
        std::snprintf(item, sizeof item, "%s%02X %ld", byCode.empty() ? "" : ", ", code, n);
        byCode += item;
    }
    char text[1024];
    std::snprintf(text, sizeof text,
                  "requests %ld (%ld answered, %ld exceptions%s%s); clients %ld now, %ld accepted, %ld refused "
                  "outside --allow, %ld refused over --max-clients, %ld evicted for new ones, %ld dropped for bad "
                  "requests, %ld for silence, %ld for answers not taken; "
                  "line: %ld exchanges, %ld accepted, %ld given up, lost %ld times, guard %ld ms",
                  c.requests.load(), c.requests.load() - exceptions, exceptions, byCode.empty() ? "" : ": ",
                  byCode.c_str(), c.clientsNow.load(), c.clientsAccepted.load(), c.refusedNotAllowed.load(),
                  c.refusedFull.load(), c.evicted.load(), c.droppedBadRequest.load(), c.droppedSilent.load(),
                  c.droppedNotReading.load(), c.exchanges.load(), c.exchangesAccepted.load(), c.exchangesGivenUp.load(),
                  c.lineLost.load(), c.guardMs.load());
    return text;
}

void InstallCountsSignal()
{
    // A second call finds the pipe open and changes nothing; when no pipe can be made, SIGUSR1
    // keeps the action it had.
    if (gRequestPipe[0] >= 0 || pipe2(gRequestPipe, O_NONBLOCK | O_CLOEXEC) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = OnUsr1;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, nullptr);
}

int CountsRequestFd()
{
    return gRequestPipe[0];
}

bool TakeCountsRequest()
{
    char bytes[64];
    bool any = false;
    // Drained to the end, or the descriptor would stay readable; signals that piled up count as
    // one request.
    while (read(gRequestPipe[0], bytes, sizeof bytes) > 0)
        any = true;
    return any;
}

}  // namespace tavkon::modbus
