// The host's register writes by address text: into the image or, with
// writeMode 2, out as single-register writes. Reads, from the image, are
// inline in the header.
#include "core/register_data.h"

#include "image/register_image.h"
#include "lists/address.h"
#include "lists/registration.h"
#include "wire/ascii_protocol.h"

#include <cstdint>

namespace tavkon {
namespace {

constexpr int32_t kQueuedWriteMode = 2;

// Whether a queued single-register write will go out as a frame; only such a
// write may be shown in the image before its frame is built.
bool WillBeSent(const ComInfo& info, const PlcVariable& write)
{
    return info.variant != 0 || ascii::CanWriteRegister(write.registerIndex, info.multiStation != 0);
}

char ByteOrZero(const QByteArray& buffer, int64_t position)
{
    return position < buffer.size() ? buffer.at(static_cast<int>(position)) : '\0';
}

}  // namespace

int SetRegisterData(Tavkon& driver, const QString& name, int kind, const QString& addressText, int station,
                    const QByteArray& buffer, int count, int id, int subId)
{
    int32_t index = 0;
    if (!registerdata::RegisterIndexOf(kind, addressText, index))
        return 0;
    const ComInfo* info = driver.comInfo;
    if (!info)
        return 0;

    PlcVariable write;
    write.id = id;
    write.subId = subId;
    write.direction = 1;
    write.variant = info->variant;
    write.linkTag = info->linkTag;
    write.name = name;
    write.addressText = addressText;
    write.kind = kind;
    write.station = info->multiStation != 0 ? station : info->defaultStation;

    if (info->writeMode == kQueuedWriteMode) {
        // The last write's index must still be a 32-bit value.
        if (count < 1 || static_cast<int64_t>(index) + count - 1 > INT32_MAX)
            return 0;
        const int32_t last = index + (count - 1);
        int listLength = 0;
        write.registerCount = 1;
        for (int32_t reg = index;;) {
            write.registerIndex = reg;
            const int64_t low = 2 * (static_cast<int64_t>(reg) - index);
            const char pair[2] = {ByteOrZero(buffer, low), ByteOrZero(buffer, low + 1)};
            write.data = QByteArray(pair, 2);
            bool queued = false;
            listLength = AddListWriteVar(driver, &write, 0, &queued);
            // While the line is down no frame will echo it, so the image takes
            // it now, if it is queued and will be sent at all.
            if (queued && driver.commFault.load() && WillBeSent(*info, write))
                EchoWriteToImage(driver, write);
            if (reg == last)
                break;
            if (queued) {
                ++reg;
                continue;
            }
            // The list is full: the writes up to the next one that can still
            // replace a waiting entry would all be dropped, so they are skipped.
            const std::optional<int32_t> next = NextRegisterNotDropped(driver, write, last);
            if (!next)
                break;
            reg = *next;
        }
        return listLength;
    }

    // Only a run that would reach the image is held to its bounds; an empty
    // run, another kind or multiStation leaves the image alone anyway.
    if (info->multiStation == 0 && kind == 0 && count > 0 && !registerdata::RunInsideImage(index, count))
        return 0;
    write.registerIndex = index;
    write.registerCount = count;
    write.data = buffer;
    EchoWriteToImage(driver, write);
    return 1;
}

}  // namespace tavkon
