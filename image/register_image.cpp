// Copies between the register image and byte buffers, two bytes per
// register, low byte first. Registers outside 0 to 99 are never touched.
#include "image/register_image.h"

#include "image/image_sequence.h"
#include "image/register_map.h"

#include <QMutexLocker>

#include <algorithm>
#include <cstring>

namespace tavkon {

static_assert(registermap::kImageRegisters == Tavkon::kRegisterCount,
              "the register map and the driver agree on the image");

void CopyBytesToRegisters(Tavkon& driver, int32_t registerIndex, const QByteArray& data, int32_t registerCount)
{
    // 64-bit arithmetic: index + k and 2k must not wrap for any host values.
    const int64_t pairs = std::min<int64_t>(registerCount, data.size() / 2);
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());
    const int64_t first = std::max<int64_t>(0, -static_cast<int64_t>(registerIndex));
    const int64_t last = std::min<int64_t>(pairs, int64_t{Tavkon::kRegisterCount} - registerIndex);
    if (first >= last)
        return;
    const ImageWrite write(driver);
    for (int64_t k = first; k < last; ++k)
        StoreRegister(driver, static_cast<int32_t>(registerIndex + k),
                      static_cast<uint16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8)));
}

void CopyRegistersToBytes(Tavkon& driver, QByteArray& buffer, int32_t registerIndex, int32_t count)
{
    if (count <= 0 || registerIndex < 0 || count > Tavkon::kRegisterCount - registerIndex)
        return;
    const int32_t needed = 2 * count;
    if (buffer.size() < needed)
        buffer.resize(needed);
    char* const out = buffer.data();
    const int32_t end = registerIndex + count;
    ReadImage(driver, [&] {
        char* at = out;
        for (int32_t reg = registerIndex; reg < end; ++reg, at += 2) {
            const uint16_t value = LoadRegister(driver, reg);
            // One store of the pair, which a compiler may make a single word.
            const uint8_t pair[2] = {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
            std::memcpy(at, pair, sizeof pair);
        }
    });
}

void EchoWriteToImage(Tavkon& driver, const PlcVariable& variable)
{
    QMutexLocker locker(&driver.imageLock);
    if (driver.comInfo && driver.comInfo->multiStation == 0 && variable.kind == 0)
        CopyBytesToRegisters(driver, variable.registerIndex, variable.data, variable.registerCount);
}

}  // namespace tavkon
