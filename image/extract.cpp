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

// The digits a layout's fields span, from the first field's to the end of
// the last one's.
constexpr int32_t DigitSpan(const registermap::BlockLayout& layout)
{
    const registermap::Field& last = layout.fields[layout.fieldCount - 1];
    return last.offset + last.digits - layout.fields[0].offset;
}

// Whether a layout's replies are worth remembering: converting them costs
// far more than comparing their digits with the last ones.
constexpr bool Remembered(const registermap::BlockLayout& layout)
{
    return layout.fieldCount > 1;
}

// The layout of one kind, each field's offset, width and register known at
// compile time: the walk over the table unrolls into plain loads and stores.
template <std::size_t Kind, std::size_t... I>
void StoreFields(Tavkon& driver, const uint8_t* text, std::index_sequence<I...>)
{
    constexpr registermap::BlockLayout layout = registermap::kLayouts[Kind];
    static_assert(Consecutive(layout), "a layout fills consecutive registers");
    constexpr int32_t first = layout.fields[0].reg;
    constexpr std::size_t count = sizeof...(I);
    uint16_t converted[count];
    const uint16_t* values = converted;
    if constexpr (Remembered(layout)) {
        constexpr int32_t span = DigitSpan(layout);
        static_assert(span <= BlockReplyMemo::kMostDigits && count <= BlockReplyMemo::kMostValues,
                      "the memo holds the longest reply");
        BlockReplyMemo& memo = driver.blockReplyMemo;
        const uint8_t* digits = text + layout.fields[0].offset;
        if (memo.kind == static_cast<int32_t>(Kind) && std::memcmp(memo.digits, digits, span) == 0) {
            values = memo.values;
        } else {
            ((converted[I] = DigitsAt<layout.fields[I].digits>(text + layout.fields[I].offset)), ...);
            memo.kind = static_cast<int32_t>(Kind);
            std::memcpy(memo.digits, digits, span);
            std::memcpy(memo.values, converted, sizeof converted);
        }
    } else {
        ((converted[I] = DigitsAt<layout.fields[I].digits>(text + layout.fields[I].offset)), ...);
    }
    // Converted first, so that readers meet the write for the stores only.
    // Values that did not change are not stored again: the loop then leaves
    // the image's cache lines to the readers. The compare reads under
    // imageLock, which every writer holds, so it needs no atomic loads.
    if (std::memcmp(values, &driver.registerImage[first], sizeof converted) == 0)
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
