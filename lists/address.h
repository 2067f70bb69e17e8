// Address texts to register indices, shared by registration and register access.
#ifndef TAVKON_LISTS_ADDRESS_H
#define TAVKON_LISTS_ADDRESS_H

#include <QString>

#include <cstdint>
#include <optional>

namespace tavkon {

// Any text as QString::toInt reads it in base 10, 0 when it is not a number.
[[nodiscard]] int32_t DecimalValueOf(const QString& addressText);

// For kind 0 the decimal value of the text (0 when it is not a number); no
// index for any other kind. Inline: every register read converts one.
[[nodiscard]] inline std::optional<int32_t> AddressTextToIndex(int32_t kind, const QString& addressText)
{
    if (kind != 0)
        return std::nullopt;
    // Up to nine plain digits, as every host passes a register, without
    // QString's locale-aware parse: the same value, a tenth of the work.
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
    return DecimalValueOf(addressText);
}

}  // namespace tavkon

#endif
