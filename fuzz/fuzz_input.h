// Reads a fuzzer's input front to back, so a seed written as a byte vector
// drives the same operations it reads as. A finished input reads as zeros.
#ifndef TAVKON_FUZZ_FUZZ_INPUT_H
#define TAVKON_FUZZ_FUZZ_INPUT_H

#include "tavkon.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// A check's plain loop over large data, left out of the coverage
// instrumentation: traced, its compares would be an input's main cost and
// add no edge worth keeping.
#if defined(__clang__)
#  define TAVKON_FUZZ_UNTRACED __attribute__((no_sanitize("coverage")))
#else
#  define TAVKON_FUZZ_UNTRACED
#endif

namespace tavkon::fuzz {

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool Done() const { return at_ >= size_; }

    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }

    int32_t Int8() { return static_cast<int8_t>(Byte()); }

    int32_t Int16()
    {
        const uint16_t low = Byte();
        return static_cast<int16_t>(low | Byte() << 8);
    }

    int32_t Int32()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= static_cast<uint32_t>(Byte()) << (8 * i);
        return static_cast<int32_t>(value);
    }

    // Mostly small values, now and then the extremes of 32 bits.
    int32_t Number()
    {
        const uint8_t how = Byte();
        switch (how & 7) {
        case 0: return Int32();
        case 1: return Int16();
        case 2: return (how & 8) ? INT32_MIN : INT32_MAX;
        default: return static_cast<int8_t>(Byte());
        }
    }

    // Up to `most` bytes taken from the input. When the length's second byte
    // is 2 or 3: up to 128 KiB instead, a short pattern from the input
    // repeated, so large data costs an input a few bytes (and, being rare,
    // little speed).
    QByteArray Bytes(int most)
    {
        const int low = Byte();
        const int high = Byte();
        if ((high & 0xFE) == 0x02) {
            const int n = (low | (high & 0x01) << 8) << 8 | Byte();  // 0 to 131071
            const int period = Byte() % 16 + 1;
            char pattern[16];
            for (int i = 0; i < period; ++i)
                pattern[i] = static_cast<char>(Byte());
            // The pattern, then what is filled copied behind itself: a few
            // copies instead of a loop over every byte, which the coverage
            // instrumentation would make the input's main cost.
            QByteArray out(n, Qt::Uninitialized);
            char* bytes = out.data();
            int filled = std::min(period, n);
            std::memcpy(bytes, pattern, static_cast<size_t>(filled));
            while (filled < n) {
                const int copy = std::min(filled, n - filled);
                std::memcpy(bytes + filled, bytes, static_cast<size_t>(copy));
                filled += copy;
            }
            return out;
        }
        const int wanted = low | (high & 0x01) << 8;  // 0 to 511
        return Take(wanted < most ? wanted : most);
    }

    QString Text() { return QString::fromLatin1(Take(Byte() % 16)); }

    PlcVariable Record()
    {
        PlcVariable v;
        v.id = Number();
        v.subId = Number();
        v.direction = Int8();
        v.variant = Number();
        v.linkTag = Int8();
        v.resultCode = Number();
        v.name = Text();
        v.addressText = Text();
        v.kind = Int8();
        v.registerIndex = Number();
        v.station = Number();
        v.registerCount = Number();
        v.aux1 = Number();
        v.aux2 = Number();
        v.data = Bytes(400);
        return v;
    }

private:
    // Up to `n` bytes, as many as the input still holds.
    QByteArray Take(int n)
    {
        const int take = static_cast<int>(std::min<size_t>(static_cast<size_t>(n), size_ - at_));
        const QByteArray out(reinterpret_cast<const char*>(data_ + at_), take);
        at_ += static_cast<size_t>(take);
        return out;
    }

    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// An invariant broken: the message names it, abort() makes it a crash.
[[noreturn]] inline void Violation(const char* what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

inline void Require(bool holds, const char* what)
{
    if (!holds)
        Violation(what);
}

}  // namespace tavkon::fuzz

#endif
