// The simulated controller's register image and its live registers.
#include "simulator/register_model.h"

namespace tavkon::sim {

namespace {

bool SentAsTwoDigits(int reg)
{
    return reg == 0 || reg == 2 || reg == 18 || reg == 19 || reg == 29;
}

}  // namespace

RegisterModel::RegisterModel()
{
    for (int r = 0; r < kModelRegisters; ++r)
        registers_[r] = StartValue(r);
}

uint16_t RegisterModel::StartValue(int reg)
{
    return static_cast<uint16_t>(SentAsTwoDigits(reg) ? 100 + reg : 1000 + reg);
}

void RegisterModel::Set(int reg, uint16_t value)
{
    if (reg >= 0 && reg < kModelRegisters) {
        registers_[reg] = value;
        ++version_;
    }
}

void RegisterModel::Advance(int64_t elapsedMs)
{
    if (!live_ || elapsedMs < 0)
        return;
    const int64_t phase = elapsedMs % 20000;  // 10 s up, 10 s down
    const uint16_t seconds = static_cast<uint16_t>((elapsedMs / 1000) % 256);
    const uint16_t counter = static_cast<uint16_t>((elapsedMs / 100) % 65536);
    const uint16_t wave = static_cast<uint16_t>(phase < 10000 ? phase / 10 : (20000 - phase) / 10);
    if (registers_[kLiveSecondsRegister] == seconds && registers_[kLiveCounterRegister] == counter &&
        registers_[kLiveWaveRegister] == wave)
        return;
    registers_[kLiveSecondsRegister] = seconds;
    registers_[kLiveCounterRegister] = counter;
    registers_[kLiveWaveRegister] = wave;
    ++version_;
}

}  // namespace tavkon::sim
