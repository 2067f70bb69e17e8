// Seeded fault injection on the simulator's replies, so that a run with the
// same seed and the same requests fails in the same places.
#ifndef TAVKON_TOOLS_SIM_FAULTS_H
#define TAVKON_TOOLS_SIM_FAULTS_H

#include <QByteArray>

#include <cstdint>

namespace tavkon::sim {

struct FaultSettings {
    double drop = 0;     // probability that a reply is not sent
    double corrupt = 0;  // ... that one byte of it is changed
    double cut = 0;      // ... that it ends early
    double delay = 0;    // ... that it is sent late
    int delayMs = 500;
    uint64_t seed = 1;
    int onlyFirst = 0;  // faults hit only the first this many replies; 0: all

    bool Any() const { return drop > 0 || corrupt > 0 || cut > 0 || delay > 0; }
};

// splitmix64: small, and the same sequence on every platform.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t Next();
    double Unit();         // [0, 1)
    int Below(int bound);  // [0, bound), bound > 0

private:
    uint64_t state_;
};

class FaultInjector {
public:
    explicit FaultInjector(const FaultSettings& settings) :
        settings_(settings),
        any_(settings.Any()),
        random_(settings.seed)
    {}

    // Applies the faults drawn for one reply: it may come back empty
    // (dropped), changed or shorter. Returns the delay in ms, 0 for none.
    int Apply(QByteArray& reply);
    // Whether Apply may change or draw for the next reply; when not, a reply
    // need not go through it.
    bool Active() const { return any_ && (settings_.onlyFirst <= 0 || seen_ < settings_.onlyFirst); }

    int dropped = 0;
    int corrupted = 0;
    int cut = 0;
    int delayed = 0;

private:
    int seen_ = 0;
    FaultSettings settings_;
    bool any_;  // settings_.Any(), asked for every reply
    Random random_;
};

}  // namespace tavkon::sim

#endif
