// Address text to register index: decimal, for kind 0 only.
#include "lists/address.h"

namespace tavkon {

std::optional<int32_t> AddressTextToIndex(int32_t kind, const QString& addressText)
{
    if (kind != 0)
        return std::nullopt;
    // A text that is not a decimal number is register 0; the parse flag is not consulted.
    return addressText.toInt(nullptr, 10);
}

}  // namespace tavkon
