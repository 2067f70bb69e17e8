// Values of an accepted block-read reply into the register image.
#include "image/extract.h"

#include "image/image_sequence.h"
#include "image/register_map.h"
#include "wire/checksum.h"

#include <array>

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

uint16_t DigitsAt(const char* text, int32_t digits)
{
    const auto* d = reinterpret_cast<const uint8_t*>(text);
    // Every field has 2 or 4 digits; spelt out, the four lookups of a word
    // need no loop.
    if (digits == 4)
        return static_cast<uint16_t>(kDigitValues[d[0]] << 12 | kDigitValues[d[1]] << 8 | kDigitValues[d[2]] << 4 |
                                     kDigitValues[d[3]]);
    uint32_t value = 0;
    for (int32_t i = 0; i < digits; ++i)
        value = (value << 4) | kDigitValues[d[i]];
    return static_cast<uint16_t>(value);
}

}  // namespace

void ExtractReplyValues(Tavkon& driver, const PendingFrame& head, const QByteArray& reply)
{
    if (!driver.comInfo || driver.comInfo->multiStation != 0)
        return;
    const uint32_t kind = static_cast<uint32_t>(head.variable.kind);
    if (kind >= registermap::kLayouts.size())
        return;
    const registermap::BlockLayout& layout = registermap::kLayouts[kind];
    // The threshold is on the buffer's size, whatever length the host passed.
    if (layout.fieldCount == 0 || reply.size() <= layout.minimumSize)
        return;
    // Converted first, so that readers meet the write for 20 stores only.
    const char* text = reply.constData();
    // Values that did not change are not stored again: the loop then leaves
    // the image's cache lines to the readers.
    uint16_t values[registermap::kMostFields];
    bool changed = false;
    for (int32_t i = 0; i < layout.fieldCount; ++i) {
        const registermap::Field& field = layout.fields[i];
        values[i] = DigitsAt(text + field.offset, field.digits);
        changed |= LoadRegister(driver, field.reg) != values[i];
    }
    if (!changed)
        return;
    const ImageWrite write(driver);
    for (int32_t i = 0; i < layout.fieldCount; ++i)
        StoreRegister(driver, layout.fields[i].reg, values[i]);
}

}  // namespace tavkon
