// The host's register reads and writes by address text.
#ifndef TAVKON_CORE_REGISTER_DATA_H
#define TAVKON_CORE_REGISTER_DATA_H

#include "image/register_image.h"
#include "lists/address.h"
#include "state/driver.h"

#include <cstdint>
#include <optional>

namespace tavkon {

namespace registerdata {

inline bool RunInsideImage(int32_t registerIndex, int32_t count)
{
    return registerIndex >= 0 && count <= Tavkon::kRegisterCount - registerIndex;
}

// Converts before any lock is taken; false for a negative index. A non-zero
// kind names no register of the image and keeps index 0.
inline bool RegisterIndexOf(int kind, const QString& addressText, int32_t& index)
{
    if (const std::optional<int32_t> converted = AddressTextToIndex(kind, addressText))
        index = *converted;
    return index >= 0;
}

}  // namespace registerdata

// Inline, so that the exported function is the whole read: hosts read on
// every exchange.
inline int GetRegisterData(Tavkon& driver, const QString& /*name*/, int kind, const QString& addressText,
                           int /*station*/, QByteArray& buffer, int count)
{
    int32_t index = 0;
    if (!registerdata::RegisterIndexOf(kind, addressText, index))
        return 0;
    if (!driver.comInfo)
        return 0;  // no settings yet: neutral result, nothing copied
    // No lock: the copy never waits for the loop's stores (image/image_sequence.h).
    if (driver.comInfo->multiStation != 0 || kind != 0 || count <= 0)
        return 1;
    if (!registerdata::RunInsideImage(index, count))
        return 0;
    CopyRegistersToBytes(driver, buffer, index, count);
    return 1;
}
int SetRegisterData(Tavkon& driver, const QString& name, int kind, const QString& addressText, int station,
                    const QByteArray& buffer, int count, int id, int subId);

}  // namespace tavkon

#endif
