// Copying a variable's members into another that may hold some of them
// already: the frames' variables, the result record and the rebuilt list.
#ifndef TAVKON_STATE_VARIABLE_COPY_H
#define TAVKON_STATE_VARIABLE_COPY_H

#include "tavkon.h"

#include <cstddef>
#include <cstring>

// `to` shares `from`'s text or data block; one it shares already is left as
// it is, not let go and taken again. Through swap, which is inline, where
// assignment is a call into Qt.
template <typename Shared>
inline void ShareOrCopy(Shared& to, const Shared& from)
{
    if (!to.isSharedWith(from)) {
        Shared copy(from);
        to.swap(copy);
    }
}

// `to` takes every member of `from` but `data`, one by one.
inline void AssignAllButData(PlcVariable& to, const PlcVariable& from)
{
    to.id = from.id;
    to.subId = from.subId;
    to.direction = from.direction;
    to.variant = from.variant;
    to.linkTag = from.linkTag;
    to.resultCode = from.resultCode;
    ShareOrCopy(to.name, from.name);
    ShareOrCopy(to.addressText, from.addressText);
    to.kind = from.kind;
    to.registerIndex = from.registerIndex;
    to.station = from.station;
    to.registerCount = from.registerCount;
    to.aux1 = from.aux1;
    to.aux2 = from.aux2;
}

// `to` becomes a copy of `from`, member by member.
inline void AssignVariable(PlcVariable& to, const PlcVariable& from)
{
    AssignAllButData(to, from);
    ShareOrCopy(to.data, from.data);
}

// Whether `copy` is what AssignVariable(copy, from) would make of it: every
// integer equal, every text and the data shared.
inline bool IsCopyOf(const PlcVariable& copy, const PlcVariable& from)
{
    // The integers stand in two unbroken runs, members 1 to 6 and 9 to 14:
    // two compares of a fixed size, which the compiler does inline.
    constexpr size_t kFirstRun = offsetof(PlcVariable, name) - offsetof(PlcVariable, id);
    constexpr size_t kSecondRun = offsetof(PlcVariable, aux2) + sizeof(int32_t) - offsetof(PlcVariable, kind);
    static_assert(kFirstRun == 6 * sizeof(int32_t) && kSecondRun == 6 * sizeof(int32_t),
                  "no padding inside the runs of integers");
    return std::memcmp(&copy.id, &from.id, kFirstRun) == 0 && std::memcmp(&copy.kind, &from.kind, kSecondRun) == 0 &&
           copy.name.isSharedWith(from.name) && copy.addressText.isSharedWith(from.addressText) &&
           copy.data.isSharedWith(from.data);
}

#endif  // TAVKON_STATE_VARIABLE_COPY_H
