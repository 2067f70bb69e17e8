// One input is a Modbus request as libmodbus hands it to tavkon-modbus,
// with the state of the station's register book around it: the mapping must
// never crash, answer a read only from values the book holds as fresh (or
// stale within the bound), give a write only registers the variant can
// write, within 0 to 99, with the request's values, and a fresh driver must
// take such a write as one queued single-register write per register, the
// first of them the first frame it sends.
//
// Input: a mode byte (bit 0 binary, bit 1 several stations, bit 2 unit 17
// for the second station, bit 3 serve stale values), a byte of book states
// (two bits per read block: never read, fresh, stale a moment ago, stale
// long ago), then the request's bytes, MBAP header first.
#include "fuzz_input.h"

#include "core/register_data.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "core/the_driver.h"
#include "engine/protocol_facts.h"
#include "modbus/request_map.h"

#include <memory>
#include <vector>

namespace tavkon::fuzz {
namespace {

using modbus::Action;
using modbus::Plan;

constexpr int kStations[] = {1, 3};
constexpr int64_t kNowNs = int64_t(1000) * 1000000000;
constexpr int64_t kBoundNs = int64_t(30) * 1000000000;
constexpr int kBlockKinds[] = {1, 5, 6, 3};  // "x", "t", "v", "a"

tools::RegisterBook Book(uint8_t states)
{
    tools::RegisterBook book;
    uint16_t values[tools::kImageRegisters];
    for (int r = 0; r < tools::kImageRegisters; ++r)
        values[r] = static_cast<uint16_t>(0x1000 + r);
    for (size_t i = 0; i < 4; ++i) {
        const tools::RegisterRange range = tools::RegistersOfKind(kBlockKinds[i]);
        const int state = (states >> (2 * i)) & 3;
        if (state == 0)
            continue;
        // Read a moment ago, or long before the bound; failed since for 2 and 3.
        book.Read(range, values + range.first, state == 3 ? kNowNs - 2 * kBoundNs : kNowNs - 1000);
        if (state >= 2)
            book.Failed(range);
    }
    return book;
}

void CheckRead(const Plan& p, const tools::RegisterBook& book, bool serveStale)
{
    Require(p.count >= 1 && p.count <= modbus::kMaxReadCount, "a read of 1 to 125 registers");
    Require(p.first >= 0 && p.first + p.count <= tools::kImageRegisters, "a read within 0 to 99");
    uint16_t values[modbus::kMaxReadCount];
    const modbus::Exception e = AnswerRead(p, book, kNowNs, serveStale ? kBoundNs : 0, values);
    Require(e == modbus::kNoException || e == modbus::kGatewayTargetFailed, "a read answers values or 0B");
    bool allServable = true;
    for (int i = 0; i < p.count; ++i) {
        const tools::RegisterEntry& entry = book.at(p.first + i);
        const bool servable = entry.state == tools::RegisterState::Fresh ||
            (serveStale && entry.state == tools::RegisterState::Stale && kNowNs - entry.readNs <= kBoundNs);
        allServable = allServable && servable;
        if (e == modbus::kNoException)
            Require(values[i] == entry.value, "a read answers the book's values");
    }
    Require((e == modbus::kNoException) == allServable, "values are answered exactly when every one may be served");
}

void CheckWrite(const Plan& p, const std::vector<uint8_t>& request, const modbus::ServeRules& rules)
{
    Require(p.count >= 1 && p.count <= modbus::kMaxWriteCount, "a write of 1 to 123 registers");
    Require(p.first >= 0 && p.first + p.count <= tools::kImageRegisters, "a write within 0 to 99");
    const bool single = request[modbus::kMbapLength] == modbus::kWriteSingleRegister;
    for (int i = 0; i < p.count; ++i) {
        Require(tools::Writable(p.first + i, rules.binary, rules.multiStation), "only writable registers");
        const size_t at = static_cast<size_t>(modbus::kMbapLength + (single ? 3 : 6 + 2 * i));
        Require(p.values[i] == (request[at] << 8 | request[at + 1]), "the request's values, in order");
    }

    // The driver takes it as the host hands it over: a single-register write each.
    auto driver = std::make_unique<Tavkon>();
    ComInfo info{};
    info.variant = rules.binary ? 1 : 0;
    info.multiStation = rules.multiStation ? 1 : 0;
    info.defaultStation = kStations[p.stationIndex];
    info.writeMode = 2;
    SetComInfo(*driver, &info);
    for (int i = 0; i < p.count; ++i) {
        QByteArray bytes;
        bytes.append(static_cast<char>(p.values[i] & 0xFF));
        bytes.append(static_cast<char>(p.values[i] >> 8));
        const int queued = SetRegisterData(*driver, QString(), 0, QString::number(p.first + i),
                                           kStations[p.stationIndex], bytes, 1, 0, 0);
        Require(queued == i + 1, "each register of a write is a write of its own in the driver's list");
    }
    PendingFrame* frame = ComCommunication(*driver);
    Require(frame != nullptr, "the first write goes out");
    Require(frame->variable.direction == 1 && frame->variable.registerIndex == p.first,
            "the first frame writes the first register");
    Require(frame->variable.station == kStations[p.stationIndex], "to the unit's station");
}

}  // namespace
}  // namespace tavkon::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tavkon;
    if (size < 2)
        return 0;
    const uint8_t mode = data[0];
    modbus::ServeRules rules;
    rules.binary = mode & 1;
    rules.multiStation = mode & 2;
    rules.stationOfUnit[1] = 0;
    rules.stationOfUnit[mode & 4 ? 17 : 3] = 1;
    const tools::RegisterBook book = fuzz::Book(data[1]);
    const std::vector<uint8_t> request(data + 2, data + size);
    const int length = static_cast<int>(request.size());
    const modbus::Plan p = modbus::MapRequest(request.data(), length, rules);
    switch (p.action) {
    case modbus::Action::Refuse:
        fuzz::Require(p.exception != modbus::kNoException, "a refusal names its exception");
        break;
    case modbus::Action::Identify: {
        fuzz::Require(request[7] == modbus::kEncapsulatedInterface && request[8] == modbus::kReadDeviceIdentification,
                      "only function 2B/0E identifies");
        uint8_t reply[260];
        const int n = modbus::IdentityReply(request.data(), p, "1.0.0", reply);
        fuzz::Require(n > 15 && n <= 260 && (reply[4] << 8 | reply[5]) == n - 6, "an identification fits its header");
        break;
    }
    case modbus::Action::Read:
    case modbus::Action::Write:
        fuzz::Require(modbus::WellFormed(request.data(), length), "only a well-formed request is served");
        fuzz::Require(p.stationIndex == rules.stationOfUnit[request[6]] && p.stationIndex >= 0, "the unit's station");
        if (p.action == modbus::Action::Read)
            fuzz::CheckRead(p, book, mode & 8);
        else
            fuzz::CheckWrite(p, request, rules);
        break;
    }
    return 0;
}
