// Address text to register index: decimal, for kind 0 only.
#include "lists/address.h"

namespace tavkon {

int32_t DecimalValueOf(const QString& addressText)
{
    // A text that is not a decimal number is register 0; the parse flag is not consulted.
    return addressText.toInt(nullptr, 10);
}

}  // namespace tavkon
