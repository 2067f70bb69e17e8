// What a host knows of one station's registers: each value with where it
// stands (never read, fresh from the last read of its block, or stale since
// that read failed) and when it was last read, so that no tool shows an
// unread or outdated value as a live one.
#ifndef TAVKON_TOOLS_COMMON_REGISTER_BOOK_H
#define TAVKON_TOOLS_COMMON_REGISTER_BOOK_H

#include "engine/protocol_facts.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavkon::tools {

enum class RegisterState : uint8_t { NeverRead, Fresh, Stale };

struct RegisterEntry {
    uint16_t value = 0;
    RegisterState state = RegisterState::NeverRead;
    // The value is one the controller acknowledged a write of, not yet
    // confirmed by a read of its block.
    bool written = false;
    int64_t readNs = 0;  // steady clock of the last good read (or acknowledged write); 0 when never read
};

class RegisterBook {
public:
    // A read of `range` was accepted: `values` (range.count of them) are now
    // the controller's.
    void Read(RegisterRange range, const uint16_t* values, int64_t nowNs);
    // A read of `range` was accepted with the values the last Read of it
    // put in: they are fresh again as of `nowNs`.
    void ReadAgain(RegisterRange range, int64_t nowNs);
    // A read of `range` was given up: what it held is stale now.
    void Failed(RegisterRange range);
    // A write the controller acknowledged, where no read will tell the value.
    void Written(int reg, uint16_t value, int64_t nowNs);
    // Everything read so far goes stale (the line was lost).
    void AllStale();
    // Every fresh value read before `oldestNs` goes stale: it is older than
    // a value may be and still be shown as the controller's.
    void Expire(int64_t oldestNs)
    {
        if (oldestNs > freshSince_)
            ExpireBefore(oldestNs);
    }

    const RegisterEntry& at(int reg) const { return entries_[static_cast<size_t>(reg)]; }
    // Grows whenever a value or a state changes (not for a read that finds
    // every value as it was), so that what shows the book can tell it need
    // not look again.
    uint64_t changes() const { return changes_; }

private:
    // Notes that every register of `range` is fresh as of changes_.
    void MadeFresh(RegisterRange range);
    void ExpireBefore(int64_t oldestNs);

    std::array<RegisterEntry, kImageRegisters> entries_{};
    uint64_t changes_ = 0;
    // No fresh value was read before this: Expire has nothing to look at
    // until its limit passes it.
    int64_t freshSince_ = INT64_MAX;
    // By a range's first register: the count of the range last made fresh
    // from there, and changes_ just after.
    std::array<uint8_t, kImageRegisters> freshCount_{};
    std::array<uint64_t, kImageRegisters> freshAt_{};
};

}  // namespace tavkon::tools

#endif
