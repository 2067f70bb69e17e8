// The register book: what a host knows of each of one station's registers.
#include "common/register_book.h"

namespace tavkon::tools {

namespace {

// An empty range, a negative start or one running past the image is refused, and the caller then
// leaves every entry as it was.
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
        changed |= (e.value != values[i]) | (e.state != RegisterState::Fresh);
        e.value = values[i];
        e.state = RegisterState::Fresh;
        e.readNs = nowNs;
    }
    // Adds 0 or 1 for the whole range, however many registers differed, whereas Failed and
    // AllStale add one for each entry they turn stale.
    changes_ += changed;
}

// Leaves the stored values alone, so the caller must already know they match; the host calls it
// when a reply repeats the last one byte for byte.
void RegisterBook::ReadAgain(RegisterRange range, int64_t nowNs)
{
    if (!Inside(range))
        return;
    bool changed = false;
    for (int i = 0; i < range.count; ++i) {
        RegisterEntry& e = entries_[static_cast<size_t>(range.first + i)];
        changed |= e.state != RegisterState::Fresh;
        e.state = RegisterState::Fresh;
        e.readNs = nowNs;
    }
    changes_ += changed;
}

void RegisterBook::Failed(RegisterRange range)
{
    if (!Inside(range))
        return;
    for (int i = 0; i < range.count; ++i) {
        RegisterEntry& e = entries_[static_cast<size_t>(range.first + i)];
        // Only a fresh entry turns stale, keeping its value and read time, so a repeated failure
        // does not raise the change count again.
        if (e.state == RegisterState::Fresh) {
            e.state = RegisterState::Stale;
            ++changes_;
        }
    }
}

void RegisterBook::Written(int reg, uint16_t value, int64_t nowNs)
{
    Read({reg, 1}, &value, nowNs);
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
