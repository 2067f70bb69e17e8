// The built-in simulator's thread: started on a pseudo-terminal pair, stopped on request.
#include "poll/built_in_simulator.h"

#include <csignal>
#include <pthread.h>

namespace tavkon::poll {

BuiltInSimulator::~BuiltInSimulator()
{
    Stop();
}

bool BuiltInSimulator::Start(const sim::SimSettings& settings, int64_t clockStartNs, std::string* why)
{
    if (!pty_.Open(why))
        return false;
    simulator_ = std::make_unique<sim::Simulator>(settings);
    // Signals go to the host's thread, where they end a wait; the
    // simulator's thread starts with them blocked.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    thread_ = std::thread([this, clockStartNs] { sim::Serve(*simulator_, pty_.master(), &stop_, clockStartNs); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return true;
}

void BuiltInSimulator::Stop()
{
    if (thread_.joinable()) {
        stop_.Raise();
        thread_.join();
    }
}

}  // namespace tavkon::poll
