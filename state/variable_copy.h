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

// The integers stand in two unbroken runs, members 1 to 6 and 9 to 14,
// which copies and compares take in one go each.
constexpr size_t kFirstIntegerRun = offsetof(PlcVariable, name) - offsetof(PlcVariable, id);
constexpr size_t kSecondIntegerRun = offsetof(PlcVariable, aux2) + sizeof(int32_t) - offsetof(PlcVariable, kind);
static_assert(kFirstIntegerRun == 6 * sizeof(int32_t) && kSecondIntegerRun == 6 * sizeof(int32_t),
              "no padding inside the runs of integers");

// `to` takes every member of `from` but `data`.
inline void AssignAllButData(PlcVariable& to, const PlcVariable& from)
{
    std::memcpy(&to.id, &from.id, kFirstIntegerRun);
    ShareOrCopy(to.name, from.name);
    ShareOrCopy(to.addressText, from.addressText);
    std::memcpy(&to.kind, &from.kind, kSecondIntegerRun);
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
    return std::memcmp(&copy.id, &from.id, kFirstIntegerRun) == 0 &&
        std::memcmp(&copy.kind, &from.kind, kSecondIntegerRun) == 0 && copy.name.isSharedWith(from.name) &&
        copy.addressText.isSharedWith(from.addressText) && copy.data.isSharedWith(from.data);
}

#endif  // TAVKON_STATE_VARIABLE_COPY_H
