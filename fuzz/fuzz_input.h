// Reads a fuzzer's input front to back, so a seed written as a byte vector
// drives the same operations it reads as. A finished input reads as zeros.
#ifndef TAVKON_FUZZ_FUZZ_INPUT_H
#define TAVKON_FUZZ_FUZZ_INPUT_H

#include "tavkon.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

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
            QByteArray pattern;
            for (int i = 0; i < period; ++i)
                pattern.append(static_cast<char>(Byte()));
            QByteArray out(n, '\0');
            char* bytes = out.data();
            for (int i = 0; i < n; ++i)
                bytes[i] = pattern[i % period];
            return out;
        }
        const int wanted = low | (high & 0x01) << 8;  // 0 to 511
        const int n = wanted < most ? wanted : most;
        QByteArray out;
        for (int i = 0; i < n && !Done(); ++i)
            out.append(static_cast<char>(Byte()));
        return out;
    }

    QString Text()
    {
        const int n = Byte() % 16;
        QByteArray latin;
        for (int i = 0; i < n && !Done(); ++i)
            latin.append(static_cast<char>(Byte()));
        return QString::fromLatin1(latin);
    }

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
