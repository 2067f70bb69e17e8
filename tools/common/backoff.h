// Delays between attempts at something that failed (reopening a line,
// reconnecting to a broker, accepting at the open-file limit): the first
// delay, doubling with each attempt up to the most, back to the first on
// Reset once it worked.
#ifndef TAVKON_TOOLS_COMMON_BACKOFF_H
#define TAVKON_TOOLS_COMMON_BACKOFF_H

namespace tavkon::tools {

class Backoff {
public:
    constexpr Backoff(int firstMs, int mostMs) : firstMs_(firstMs), mostMs_(mostMs), next_(firstMs) {}

    // The delay before the next attempt, in ms; each call doubles the next.
    int NextDelayMs()
    {
        const int delay = next_;
        next_ = next_ >= mostMs_ / 2 ? mostMs_ : next_ * 2;
        return delay;
    }
    void Reset() { next_ = firstMs_; }
    // The delay the next attempt would wait, without taking it.
    int peekMs() const { return next_; }

private:
    int firstMs_;
    int mostMs_;
    int next_;
};

}  // namespace tavkon::tools

#endif
