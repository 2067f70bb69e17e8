// Address text to register index: decimal, for kind 0 only.
#include "lists/address.h"

namespace tavkon {

std::optional<int32_t> AddressTextToIndex(int32_t kind, const QString& addressText)
{
    if (kind != 0)
        return std::nullopt;
    // Up to nine plain digits, as every host passes a register, without
    // QString's locale-aware parse: the same value, a tenth of the work on
    // every register read.
    const int size = addressText.size();
    if (size > 0 && size <= 9) {
        const QChar* digits = addressText.constData();
        int32_t value = 0;
        int i = 0;
        for (; i < size && digits[i] >= QLatin1Char('0') && digits[i] <= QLatin1Char('9'); ++i)
            value = value * 10 + (digits[i].unicode() - '0');
        if (i == size)
            return value;
    }
    // A text that is not a decimal number is register 0; the parse flag is not consulted.
    return addressText.toInt(nullptr, 10);
}

}  // namespace tavkon
