// The binary-variant write: a 21-byte big-endian header of the variable's
// integer fields, its data bytes unchanged, one check byte.
#include "wire/checksum.h"
#include "wire/encoders.h"
#include "wire/frame_queue.h"

#include <algorithm>
#include <cstdint>

namespace tavkon {
namespace {

constexpr int32_t kHeaderLength = 21;  // the length byte included
constexpr int32_t kCheckLength = 1;
constexpr int32_t kWriteReplyLength = 8;  // awaited from any station but 0

// The low `width` bytes of the value, most significant first; negative
// values go out in two's complement.
void AppendBigEndian(QByteArray& frame, int32_t value, int width)
{
    const auto bits = static_cast<uint32_t>(value);
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
        frame.append(static_cast<char>(bits >> shift));
}

// Low 8 bits of the sum of every byte of the frame. A frame can be longer
// than one ByteSum run (65 535 bytes); only the low 8 bits of each run's sum
// are kept, so the total cannot overflow however long the data are.
uint8_t CheckByte(const QByteArray& frame)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(frame.constData());
    uint32_t sum = 0;
    for (int32_t done = 0, left = frame.size(); left > 0;) {
        const auto run = static_cast<uint16_t>(std::min<int32_t>(left, UINT16_MAX));
        sum = (sum + static_cast<uint32_t>(ByteSum(bytes + done, run))) & 0xFFu;
        done += run;
        left -= run;
    }
    return static_cast<uint8_t>(sum);
}

}  // namespace

void BuildBinaryWriteFrame(Tavkon& driver, const PlcVariable& variable)
{
    if (!driver.comInfo)
        return;
    PendingFrame& entry = StartFrame(driver);
    ClearFrame(entry);
    QByteArray& frame = entry.frame;
    frame.reserve(kHeaderLength + variable.data.size() + kCheckLength);
    frame.append('\0');  // the length, once the data are in place
    AppendBigEndian(frame, variable.id, 1);
    AppendBigEndian(frame, variable.direction, 1);
    AppendBigEndian(frame, variable.linkTag, 1);
    AppendBigEndian(frame, variable.station, 1);
    AppendBigEndian(frame, variable.kind, 2);
    AppendBigEndian(frame, variable.registerIndex, 4);
    AppendBigEndian(frame, variable.registerCount, 2);
    AppendBigEndian(frame, variable.aux1, 4);
    AppendBigEndian(frame, variable.aux2, 4);
    frame.append(variable.data);
    // The length counts the check byte that follows, which in turn sums the
    // final length; only its low 8 bits fit.
    frame[0] = static_cast<char>(frame.size() + kCheckLength);
    frame.append(static_cast<char>(CheckByte(frame)));

    entry.expectedReplyLength = variable.station != 0 ? kWriteReplyLength : 0;
    AssignVariable(entry.variable, variable);
    QueueSingleFrame(driver);
}

}  // namespace tavkon
