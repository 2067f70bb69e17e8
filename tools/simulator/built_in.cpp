#include "simulator/built_in.h"

#include <csignal>
#include <pthread.h>

namespace tavkon::sim {

bool BuiltInSimulator::Start(const SimSettings& settings, int64_t clockStartNs, std::string* error)
{
    if (!pty_.Open(error))
        return false;
    simulator_ = std::make_unique<Simulator>(settings);
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGUSR1);  // a host's request for its counts
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    thread_ = std::thread([this, clockStartNs] { Serve(*simulator_, pty_.master(), &stop_, clockStartNs); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return true;
}

void BuiltInSimulator::Stop()
{
    if (!thread_.joinable())
        return;
    stop_.Raise();
    thread_.join();
}

}  // namespace tavkon::sim
