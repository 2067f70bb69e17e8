// The register book: what a host knows of each of one station's registers.
#include "engine/register_book.h"

namespace tavkon::tools {

namespace {

bool Inside(RegisterRange r)
{
    return r.first >= 0 && r.count > 0 && r.first + r.count <= kImageRegisters;
}

}  // namespace

void RegisterBook::Read(RegisterRange range, const uint16_t* values, int64_t nowNs)
{
    if (!Inside(range))
        return;
    bool changed = false;
    for (int i = 0; i < range.count; ++i) {
        RegisterEntry& e = entries_[static_cast<size_t>(range.first + i)];
        // Without a branch: most reads find every value as it was.
        changed |= (e.value != values[i]) | (e.state != RegisterState::Fresh) | e.written;
        e.value = values[i];
        e.state = RegisterState::Fresh;
        e.written = false;
        e.readNs = nowNs;
    }
    changes_ += changed;
    if (nowNs < freshSince_)
        freshSince_ = nowNs;
    MadeFresh(range);
}

void RegisterBook::ReadAgain(RegisterRange range, int64_t nowNs)
{
    if (!Inside(range))
        return;
    const auto first = static_cast<size_t>(range.first);
    // Nothing went stale since the range was last made fresh (that would
    // have grown changes_): only its times move.
    if (freshCount_[first] == range.count && freshAt_[first] == changes_) {
        RegisterEntry* const e = &entries_[first];
        int i = 0;
        // Four at a time: a block's twenty times are most of a repeated read's work.
        for (; i + 4 <= range.count; i += 4)
            e[i].readNs = e[i + 1].readNs = e[i + 2].readNs = e[i + 3].readNs = nowNs;
        for (; i < range.count; ++i)
            e[i].readNs = nowNs;
        return;
    }
    if (nowNs < freshSince_)
        freshSince_ = nowNs;
    bool changed = false;
    for (int i = 0; i < range.count; ++i) {
        RegisterEntry& e = entries_[first + static_cast<size_t>(i)];
        changed |= e.state != RegisterState::Fresh;
        e.state = RegisterState::Fresh;
        e.readNs = nowNs;
    }
    changes_ += changed;
    MadeFresh(range);
}

void RegisterBook::MadeFresh(RegisterRange range)
{
    freshCount_[static_cast<size_t>(range.first)] = static_cast<uint8_t>(range.count);
    freshAt_[static_cast<size_t>(range.first)] = changes_;
}

void RegisterBook::Failed(RegisterRange range)
{
    if (!Inside(range))
        return;
    for (int i = 0; i < range.count; ++i) {
        RegisterEntry& e = entries_[static_cast<size_t>(range.first + i)];
        if (e.state == RegisterState::Fresh) {
            e.state = RegisterState::Stale;
            ++changes_;
        }
    }
}

void RegisterBook::Written(int reg, uint16_t value, int64_t nowNs)
{
    if (!Inside({reg, 1}))
        return;
    RegisterEntry& e = entries_[static_cast<size_t>(reg)];
    if (e.state == RegisterState::Fresh && e.value == value) {
        // What the book shows already, read or written: only its time moves.
        e.readNs = nowNs;
        return;
    }
    Read({reg, 1}, &value, nowNs);
    e.written = true;
}

void RegisterBook::ExpireBefore(int64_t oldestNs)
{
    int64_t since = INT64_MAX;
    for (RegisterEntry& e : entries_) {
        if (e.state != RegisterState::Fresh)
            continue;
        if (e.readNs < oldestNs) {
            e.state = RegisterState::Stale;
            ++changes_;
        } else if (e.readNs < since) {
            since = e.readNs;
        }
    }
    freshSince_ = since;
}

void RegisterBook::AllStale()
{
    for (RegisterEntry& e : entries_) {
        if (e.state == RegisterState::Fresh) {
            e.state = RegisterState::Stale;
            ++changes_;
        }
    }
}

}  // namespace tavkon::tools
