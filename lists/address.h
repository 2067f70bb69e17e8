// Address texts to register indices, shared by registration and register access.
#ifndef TAVKON_LISTS_ADDRESS_H
#define TAVKON_LISTS_ADDRESS_H

#include <QString>

#include <cstdint>
#include <optional>

namespace tavkon {

// For kind 0 the decimal value of the text (0 when it is not a number); no
// index for any other kind.
[[nodiscard]] std::optional<int32_t> AddressTextToIndex(int32_t kind, const QString& addressText);

}  // namespace tavkon

#endif
