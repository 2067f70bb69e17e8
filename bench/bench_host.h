// What every benchmark shares: a fresh driver with the settings record a host
// hands over, host callbacks that do nothing, and the controller's good
// replies to each request.
#ifndef TAVKON_BENCH_BENCH_HOST_H
#define TAVKON_BENCH_BENCH_HOST_H

#include "core/dispatcher.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "lists/rebuild.h"
#include "state/driver.h"

#include <QByteArray>

#include <cstddef>
#include <memory>
#include <new>

namespace tavkon::bench {

inline void IgnoreOnceReadDone(int, int, int, int) {}
inline void IgnoreVarNotice(QList<PlcVariable>&, int, int) {}

constexpr int kAsciiVariant = 0;
constexpr int kBinaryVariant = 1;

// Where the settings record starts past a 64-byte boundary. At 24 the words
// the loop writes on every exchange (framesPerRequest, framesAnswered) are on
// the line after multiStation, which every GetRegisterData reads; at 0 they
// share one line with it (docs/host-guide.md, "Placing the settings record").
constexpr size_t kRecordApart = 24;
constexpr size_t kRecordTogether = 0;

struct BenchHost {
    explicit BenchHost(int variant = kAsciiVariant, size_t recordOffset = kRecordApart) :
        info(*new (record + recordOffset) ComInfo{}),
        driver(std::make_unique<Tavkon>())
    {
        info.readBlockSize = 10;
        info.defaultStation = 1;
        info.retryLimit = 2;
        info.variant = variant;
        info.writeMode = 2;
        tavkon::SetComInfo(*driver, &info);
        tavkon::RegistCallBackFuncIntf(*driver, &IgnoreOnceReadDone, &IgnoreVarNotice);
    }
    BenchHost(const BenchHost&) = delete;  // `info` refers into this object's own storage
    BenchHost& operator=(const BenchHost&) = delete;

    alignas(64) unsigned char record[64 + sizeof(ComInfo)];
    ComInfo& info;
    std::unique_ptr<Tavkon> driver;
};

// A variable of kind 0 at station 1 as a host registers it; a write carries
// two value bytes per register.
inline PlcVariable HostVariable(int direction, int registerIndex, int registerCount)
{
    PlcVariable variable;
    variable.id = 3;
    variable.subId = -1;
    variable.direction = direction;
    variable.name = QStringLiteral("value");
    variable.addressText = QString::number(registerIndex);
    variable.registerIndex = registerIndex;
    variable.station = 1;
    variable.registerCount = registerCount;
    for (int i = 0; direction == 1 && i < 2 * registerCount; ++i)
        variable.data.append(static_cast<char>(i * 7 + 1));
    return variable;
}

// "A", the data characters, two characters the driver does not look at, CR.
inline QByteArray AsciiReadReply(const QByteArray& data)
{
    return QByteArray("A") + data + QByteArray("00\r");
}

inline QByteArray TypeReply()  // "t": register 2 becomes 0x7F
{
    return AsciiReadReply("7F");
}

inline QByteArray VersionReply()  // "v": register 0 becomes 0x12
{
    return AsciiReadReply("12");
}

// "x": 74 data characters for registers 10 to 29; register 10 becomes 0x1A2B.
inline QByteArray BlockReply()
{
    QByteArray data("1A2B");
    static const char digits[] = "0123456789ABCDEF";
    while (data.size() < 74)
        data.append(digits[data.size() % 16]);
    return AsciiReadReply(data);
}

inline QByteArray AsciiWriteReply()
{
    return QByteArray("A\r");
}

inline QByteArray BinaryWriteReply()
{
    return QByteArray("A\x01\x02\x03\x04\x05\x06\r", 8);
}

constexpr int kAccepted = 1;

// One exchange as the host's loop makes it, the reply chosen for the frame
// that came out. False when no frame came out or the reply was not accepted,
// which would mean a benchmark measures the wrong path. After five writes in
// a row the scheduler has an idle turn, which a host meets too.
template <typename ReplyFor>
bool ExchangeWith(Tavkon& driver, ReplyFor replyFor, bool idleTurnAllowed = false)
{
    PendingFrame* frame = tavkon::ComCommunication(driver);
    if (!frame && idleTurnAllowed)
        frame = tavkon::ComCommunication(driver);
    if (!frame)
        return false;
    const QByteArray& reply = replyFor(*frame);
    const PlcVariable* result = tavkon::DataCom(driver, reply, reply.size());
    return result->resultCode == kAccepted;
}

inline bool Exchange(Tavkon& driver, const QByteArray& reply, bool idleTurnAllowed = false)
{
    return ExchangeWith(
        driver, [&reply](const PendingFrame&) -> const QByteArray& { return reply; }, idleTurnAllowed);
}

// The host's cyclic polling after ReCreatReadVarList: "t", "v", "x" in turn,
// each answered well.
class CyclicPoller {
public:
    explicit CyclicPoller(Tavkon& driver) : driver_(driver)
    {
        QList<HostReadItem> items;
        items.append(HostReadItem{0, 0, QStringLiteral("0")});
        tavkon::ReCreatReadVarList(driver_, &items);
    }

    bool ExchangeOnce()
    {
        return ExchangeWith(driver_, [this](const PendingFrame& frame) -> const QByteArray& {
            switch (frame.variable.kind) {
            case 5: return type_;
            case 6: return version_;
            default: return block_;
            }
        });
    }

private:
    Tavkon& driver_;
    const QByteArray type_ = TypeReply();
    const QByteArray version_ = VersionReply();
    const QByteArray block_ = BlockReply();
};

}  // namespace tavkon::bench

#endif
