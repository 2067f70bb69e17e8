// The simulated controller's registers: 100 words with a fixed, documented
// start image, and an optional live part that moves with time.
#ifndef TAVKON_TOOLS_SIM_REGISTER_MODEL_H
#define TAVKON_TOOLS_SIM_REGISTER_MODEL_H

#include <array>
#include <cstdint>

namespace tavkon::sim {

constexpr int kModelRegisters = 100;

// Registers that move when the live model is on.
constexpr int kLiveSecondsRegister = 2;   // whole seconds, sent as two digits
constexpr int kLiveCounterRegister = 10;  // tenths of a second, wraps at 65536
constexpr int kLiveWaveRegister = 11;     // 0 up to 1000 and back, every 20 s

class RegisterModel {
public:
    RegisterModel();

    // Start image: registers sent as two digits (0, 2, 18, 19, 29) hold
    // 100 + r, every other register r holds 1000 + r.
    static uint16_t StartValue(int reg);

    uint16_t Get(int reg) const { return reg >= 0 && reg < kModelRegisters ? registers_[reg] : 0; }
    // Registers outside 0..99 are ignored.
    void Set(int reg, uint16_t value);

    void SetLive(bool live) { live_ = live; }
    // Moves the live registers to the state at `elapsedMs` since start.
    void Advance(int64_t elapsedMs);
    // Changes whenever a register may have changed: a reply built at one
    // version holds for as long as it stays.
    uint32_t version() const { return version_; }

private:
    std::array<uint16_t, kModelRegisters> registers_{};
    bool live_ = false;
    uint32_t version_ = 0;
};

}  // namespace tavkon::sim

#endif
