// What the server did, counted from every thread, and the line it prints on
// stderr at the end of a run and whenever SIGUSR1 asks for it.
#ifndef TAVKON_TOOLS_MODBUS_COUNTS_H
#define TAVKON_TOOLS_MODBUS_COUNTS_H

#include "modbus/request_map.h"

#include <atomic>
#include <string>

namespace tavkon::modbus {

struct Counts {
    std::atomic<long> requests{0};
    std::atomic<long> exceptions[kExceptionCodes] = {};
    std::atomic<long> clientsNow{0};
    std::atomic<long> clientsAccepted{0};
    std::atomic<long> refusedNotAllowed{0};  // from an address outside --allow
    std::atomic<long> refusedFull{0};        // over --max-clients
    std::atomic<long> droppedBadRequest{0};  // a request no Modbus TCP client sends, or one cut short
    std::atomic<long> droppedSilent{0};      // nothing sent for --idle-timeout
    std::atomic<long> droppedNotReading{0};  // an answer left untaken for --idle-timeout
    std::atomic<long> evicted{0};            // idle longest when a new client came at --max-clients
    // The polling loop's, put after each pass.
    std::atomic<long> exchanges{0};
    std::atomic<long> exchangesAccepted{0};
    std::atomic<long> exchangesGivenUp{0};
    std::atomic<long> lineLost{0};
    std::atomic<long> guardMs{0};  // the quiet time the line waits now, raised by late replies

    void CountException(Exception e)
    {
        if (e > kNoException && e < kExceptionCodes)
            ++exceptions[e];
    }
};

// "requests 12 (10 answered, exceptions: 02 1, 0B 1); clients: ..."
std::string CountsLine(const Counts& counts);

// SIGUSR1 makes countsRequestFd() readable; call once, early.
void InstallCountsSignal();
int CountsRequestFd();
// After the descriptor was readable: true when a request was pending.
bool TakeCountsRequest();

}  // namespace tavkon::modbus

#endif
