// The seeded faults on the simulator's replies: dropped, corrupted, cut and delayed.
#include "simulator/faults.h"

namespace tavkon::sim {

uint64_t Random::Next()
{
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double Random::Unit()
{
    return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0);
}

int Random::Below(int bound)
{
    return static_cast<int>(Next() % static_cast<uint64_t>(bound));
}

int FaultInjector::Apply(QByteArray& reply)
{
    if (!Active() || reply.isEmpty())
        return 0;
    ++seen_;
    // Every reply draws the same numbers, whichever faults hit it, so one
    // fault's probability does not shift where the others fall.
    const double drawDrop = random_.Unit();
    const double drawCorrupt = random_.Unit();
    const double drawCut = random_.Unit();
    const double drawDelay = random_.Unit();
    const uint64_t position = random_.Next();
    const int flip = 1 + random_.Below(255);

    if (drawDrop < settings_.drop) {
        reply.clear();
        ++dropped;
        return 0;
    }
    if (drawCorrupt < settings_.corrupt) {
        const int at = static_cast<int>(position % static_cast<uint64_t>(reply.size()));
        reply[at] = static_cast<char>(reply[at] ^ flip);
        ++corrupted;
    }
    if (drawCut < settings_.cut && reply.size() > 1) {
        reply.truncate(1 + static_cast<int>((position >> 8) % static_cast<uint64_t>(reply.size() - 1)));
        ++cut;
    }
    if (drawDelay < settings_.delay) {
        ++delayed;
        return settings_.delayMs;
    }
    return 0;
}

}  // namespace tavkon::sim
