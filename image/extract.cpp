// Values of an accepted block-read reply into the register image.
#include "image/extract.h"

#include "image/image_sequence.h"
#include "image/register_map.h"
#include "wire/checksum.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <utility>

namespace tavkon {
namespace {

// The low 4 bits of HexToNibble for every byte, worked out once: a block
// reply has 74 digits to convert under imageLock.
const std::array<uint8_t, 256> kDigitValues = [] {
    std::array<uint8_t, 256> values{};
    for (int c = 0; c < 256; ++c)
        values[c] = static_cast<uint8_t>(HexToNibble(c) & 0xF);
    return values;
}();

template <int32_t Digits>
uint16_t DigitsAt(const uint8_t* d)
{
    static_assert(Digits == 2 || Digits == 4, "every field has 2 or 4 digits");
    if constexpr (Digits == 4)
        return static_cast<uint16_t>(kDigitValues[d[0]] << 12 | kDigitValues[d[1]] << 8 | kDigitValues[d[2]] << 4 |
                                     kDigitValues[d[3]]);
    else
        return static_cast<uint16_t>(kDigitValues[d[0]] << 4 | kDigitValues[d[1]]);
}

// Whether a layout's fields fill consecutive registers in their order, so
// that the image's copy of them can be compared in one go.
constexpr bool Consecutive(const registermap::BlockLayout& layout)
{
    for (int32_t i = 1; i < layout.fieldCount; ++i)
        if (layout.fields[i].reg != layout.fields[0].reg + i)
            return false;
    return true;
}

// The layout of one kind, each field's offset, width and register known at
// compile time: the walk over the table unrolls into plain loads and stores.
template <std::size_t Kind, std::size_t... I>
void StoreFields(Tavkon& driver, const uint8_t* text, std::index_sequence<I...>)
{
    constexpr registermap::BlockLayout layout = registermap::kLayouts[Kind];
    static_assert(Consecutive(layout), "a layout fills consecutive registers");
    constexpr int32_t first = layout.fields[0].reg;
    // Converted first, so that readers meet the write for the stores only.
    const uint16_t values[] = {DigitsAt<layout.fields[I].digits>(text + layout.fields[I].offset)...};
    // Values that did not change are not stored again: the loop then leaves
    // the image's cache lines to the readers. The compare reads under
    // imageLock, which every writer holds, so it needs no atomic loads.
    if (std::memcmp(values, &driver.registerImage[first], sizeof values) == 0)
        return;
    const ImageWrite write(driver);
    (StoreRegister(driver, first + static_cast<int32_t>(I), values[I]), ...);
}

using StoreReply = void (*)(Tavkon& driver, const uint8_t* text);

template <std::size_t Kind>
constexpr StoreReply StoreFor()
{
    constexpr int32_t count = registermap::kLayouts[Kind].fieldCount;
    if constexpr (count == 0) {
        return nullptr;
    } else {
        return [](Tavkon& driver, const uint8_t* text) {
            StoreFields<Kind>(driver, text, std::make_index_sequence<count>{});
        };
    }
}

template <std::size_t... Kind>
constexpr std::array<StoreReply, sizeof...(Kind)> StoresFor(std::index_sequence<Kind...>)
{
    return {{StoreFor<Kind>()...}};
}

// By kind, as the layouts; null where a kind stores nothing.
constexpr std::array<StoreReply, registermap::kLayouts.size()> kStores =
    StoresFor(std::make_index_sequence<registermap::kLayouts.size()>{});

}  // namespace

void ExtractReplyValues(Tavkon& driver, const PendingFrame& head, const QByteArray& reply)
{
    if (!driver.comInfo || driver.comInfo->multiStation != 0)
        return;
    const uint32_t kind = static_cast<uint32_t>(head.variable.kind);
    if (kind >= registermap::kLayouts.size())
        return;
    const registermap::BlockLayout& layout = registermap::kLayouts[kind];
    const StoreReply store = kStores[kind];
    // The threshold is on the buffer's size, whatever length the host passed.
    if (!store || reply.size() <= layout.minimumSize)
        return;
    store(driver, reinterpret_cast<const uint8_t*>(reply.constData()));
}

}  // namespace tavkon
