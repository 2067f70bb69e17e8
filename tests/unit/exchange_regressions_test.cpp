// Faults that host call sequences once hit, each row replayed through the
// entry points against the scripted controller: writes lost or shown though
// never sent, a read settled by silence, a give-up that purged the wrong
// station, "M" frames in multi-station mode; then the counter and the long
// write run.
#include "core/register_data.h"
#include "lists/rebuild.h"
#include "support/exchange_test.h"
#include "support/qt_compat.h"
#include "support/wire_frames.h"

#include <climits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace tavkon::test {
namespace {

constexpr int kForeignTag = 9;  // a settings linkTag that no variable of these rows carries

// One host call. Registers and values are single kind 0 registers.
enum class Op {
    Cyclic,       // AddListReadVar: kind a at station c
    Write,        // AddListWriteVar, force 0: register a := value b at station c
    SetRegister,  // SetRegisterData, writeMode 2: register a := value b
    FillWrites,   // AddListWriteVar, force 1, registers 50 and up, until writeList holds a entries
    Serve,        // ComCommunication
    Reply,        // DataCom with the controller's reply to the frame in flight
    Silence,      // DataCom with nothing received
    Rebuild,      // ReCreatReadVarList with one host item
};

struct Step {
    Op op;
    int a = 0;
    int b = 0;
    int c = 1;
};

using Registers = std::vector<std::pair<int, uint16_t>>;

struct RegressionRow {
    const char* name;
    int variant;
    int multiStation;
    int hostLinkTag;  // kForeignTag takes every reply down the foreign-tag path
    int retryLimit;
    std::vector<Step> steps;
    // Serve adds the frame's command ("-" when none, "?" unprintable, "B"
    // binary), DataCom its result code, SetRegisterData "=" and its result.
    const char* trace;
    const char* callbacks;           // "N<id>" a notice, "D<id>:<status>" a once-read done
    Registers image;                 // registers of the driver's image to check
    Registers controller;            // registers the controller holds at the end
    std::vector<int> writeStations;  // writeList at the end, station by station
};
void PrintTo(const RegressionRow& row, std::ostream* os)
{
    *os << row.name;
}

class RegressionTable : public ExchangeTest, public ::testing::WithParamInterface<RegressionRow> {
protected:
    RegressionTable()
    {
        info.writeMode = 2;
        const Registers block = {{21, 0x0001}, {22, 0x0002}, {23, 0x0003}, {24, 0x0004}, {16, 0x0010}};
        for (const auto& [reg, value] : block)
            controller.Register(reg) = value;
    }

    std::string Run(const Step& step)
    {
        switch (step.op) {
        case Op::Cyclic: {
            PlcVariable read = ReadVariable(step.a, 0, step.c);
            tavkon::AddListReadVar(*driver, &read);
            return {};
        }
        case Op::Write: {
            PlcVariable write = WriteVariable(step.a, static_cast<uint16_t>(step.b), 0, step.c);
            tavkon::AddListWriteVar(*driver, &write, 0);
            return {};
        }
        case Op::SetRegister: {
            const QByteArray value = Bytes({step.b & 0xFF, step.b >> 8});
            return "=" +
                std::to_string(tavkon::SetRegisterData(*driver, QStringLiteral("n"), 0, QString::number(step.a), step.c,
                                                       value, 1, 0, 0));
        }
        case Op::FillWrites:
            for (int reg = 50; driver->writeList.size() < step.a; ++reg)
                QueueWrite(WriteVariable(reg, 0, 0, step.c));
            return {};
        case Op::Serve: {
            const PendingFrame* frame = Serve();
            inFlight = frame ? frame->frame : QByteArray();
            if (!frame)
                return "-";
            if (inFlight.at(0) != '>')
                return "B";
            const char command = inFlight.at(3);
            return std::string(1, command >= 'A' && command <= 'z' ? command : '?');
        }
        case Op::Reply: return std::to_string(Answer(controller.Reply(inFlight)));
        case Op::Silence: return std::to_string(Answer(QByteArray(), 0));
        case Op::Rebuild: {
            QList<HostReadItem> host{HostReadItem()};
            tavkon::ReCreatReadVarList(*driver, &host);
            return {};
        }
        }
        return {};
    }

    static std::string Join(const std::vector<std::string>& parts)
    {
        std::string joined;
        for (const std::string& part : parts)
            joined += (joined.empty() ? "" : " ") + part;
        return joined;
    }

    static std::string Callbacks()
    {
        std::vector<std::string> parts;
        for (const CallbackRecord& call : calls()) {
            if (call.kind == CallbackRecord::VarNotice)
                parts.push_back("N" + std::to_string(call.id));
            else
                parts.push_back("D" + std::to_string(call.id) + ":" + std::to_string(call.status));
        }
        return Join(parts);
    }

    QByteArray inFlight;
};

TEST_P(RegressionTable, KeepsWhatTheControllerHolds)
{
    const RegressionRow& row = GetParam();
    info.variant = row.variant;
    info.multiStation = row.multiStation;
    info.linkTag = row.hostLinkTag;
    info.retryLimit = row.retryLimit;
    if (row.variant != 0)
        controller = ScriptedController(ScriptedController::Variant::Binary);

    std::vector<std::string> trace;
    for (const Step& step : row.steps) {
        const std::string outcome = Run(step);
        if (!outcome.empty())
            trace.push_back(outcome);
    }

    EXPECT_EQ(Join(trace), row.trace);
    EXPECT_EQ(Callbacks(), row.callbacks);
    for (const auto& [reg, value] : row.image)
        EXPECT_EQ(driver->registerImage[reg], value) << "image register " << reg;
    for (const auto& [reg, value] : row.controller)
        EXPECT_EQ(controller.Register(reg), value) << "controller register " << reg;
    std::vector<int> stations;
    for (const PlcVariable& write : driver->writeList)
        stations.push_back(write.station);
    EXPECT_EQ(stations, row.writeStations);
}

const Step kServe{Op::Serve};
const Step kReply{Op::Reply};
const Step kSilence{Op::Silence};
// A "t" read at station 1 given up at once (retryLimit 0) leaves commFault set.
const Step kReadT{Op::Cyclic, 5};

INSTANTIATE_TEST_SUITE_P(
    Rows, RegressionTable,
    ::testing::Values(
        // Before: the write to 21 was never echoed, and the "M" frame for 22
        // sent 0001 from the stale image, undoing it on the controller.
        RegressionRow{"AcceptedWriteAfterAGiveUpIsInTheImage",
                      0,
                      0,
                      0,
                      0,
                      {{Op::Cyclic, 1},
                       kServe,
                       kReply,
                       kServe,
                       kSilence,
                       {Op::Write, 21, 0x00AA},
                       kServe,
                       kReply,
                       {Op::Write, 22, 0x00BB},
                       kServe,
                       kReply},
                      "x 1 x 41 M 1 M 1",
                      "N0 N0 N0",
                      {{21, 0x00AA}, {22, 0x00BB}, {23, 0x0003}},
                      {{21, 0x00AA}, {22, 0x00BB}, {23, 0x0003}, {24, 0x0004}, {16, 0x0010}},
                      {}},
        // Code 100 is an acceptance too. The image was never filled here
        // (the foreign-tag path takes no values), so 23 goes out as 0.
        RegressionRow{"AcceptedWriteOnTheForeignTagPathIsInTheImage",
                      0,
                      0,
                      kForeignTag,
                      0,
                      {kReadT,
                       kServe,
                       kSilence,
                       {Op::Write, 21, 0x00AA},
                       kServe,
                       kReply,
                       {Op::Write, 22, 0x00BB},
                       kServe,
                       kReply},
                      "t 141 M 100 M 100",
                      "N0 N0 N0",
                      {{21, 0x00AA}, {22, 0x00BB}},
                      {{21, 0x00AA}, {22, 0x00BB}, {23, 0x0000}},
                      {}},
        // Only an acceptance puts it in: the controller never took this one.
        RegressionRow{"WriteAfterAGiveUpThatIsGivenUpStaysOut",
                      0,
                      0,
                      0,
                      0,
                      {kReadT, kServe, kSilence, {Op::Write, 21, 0x00AA}, kServe, kSilence},
                      "t 41 M 41",
                      "N0 N0 N0",
                      {{21, 0x0000}},
                      {{21, 0x0001}},
                      {}},
        // Before: register 40 showed 0x3039 although nothing was sent.
        RegressionRow{"UnsendableWriteStaysOutOfTheImage",
                      0,
                      0,
                      0,
                      0,
                      {{Op::Write, 40, 0x3039}, kServe, {Op::Write, 20, 0x1234}, kServe, kReply},
                      "- S 1",
                      "N0 N0",
                      {{40, 0x0000}, {20, 0x1234}},
                      {{20, 0x1234}},
                      {}},
        // After a fault SetRegisterData shows a queued write at once...
        RegressionRow{"QueuedWriteAfterAFaultIsShownAtOnce",
                      0,
                      0,
                      0,
                      0,
                      {kReadT, kServe, kSilence, {Op::SetRegister, 20, 0x1234}},
                      "t 41 =1",
                      "N0",
                      {{20, 0x1234}},
                      {},
                      {1}},
        // ...but not one the list refused (before: shown, never sent)...
        RegressionRow{"RefusedWriteAfterAFaultStaysOutOfTheImage",
                      0,
                      0,
                      0,
                      0,
                      {kReadT, kServe, kSilence, {Op::FillWrites, 1024}, {Op::SetRegister, 20, 0x1234}},
                      "t 41 =1024",
                      "N0",
                      {{20, 0x0000}},
                      {},
                      std::vector<int>(1024, 1)},
        // ...nor one this variant cannot send.
        RegressionRow{"UnsendableQueuedWriteAfterAFaultStaysOutOfTheImage",
                      0,
                      0,
                      0,
                      0,
                      {kReadT, kServe, kSilence, {Op::SetRegister, 40, 0x3039}, kServe},
                      "t 41 =1 -",
                      "N0 N0",
                      {{40, 0x0000}},
                      {},
                      {}},
        // Before: the 0-byte frame of an unknown kind, met by silence, was
        // accepted (100 here) although nothing was read.
        RegressionRow{"UnknownKindReadFailsOnSilence",
                      0,
                      0,
                      kForeignTag,
                      0,
                      {{Op::Cyclic, 7}, kServe, kSilence, kServe, kSilence},
                      "? 141 ? 141",
                      "N0 N0",
                      {},
                      {},
                      {}},
        // Before: the purge took the station of the rebuilt list's head
        // (station 1, the default), dropping station 1's write and keeping 3's.
        RegressionRow{"RebuildInFlightPurgesTheStationThatFailed",
                      0,
                      1,
                      0,
                      0,
                      {{Op::Cyclic, 5, 0, 3},
                       kServe,
                       {Op::Write, 20, 0x1111, 1},
                       {Op::Write, 20, 0x3333, 3},
                       {Op::Rebuild},
                       kSilence,
                       kServe,
                       kReply},
                      "t 41 S 1",
                      "N0 N0",
                      {},
                      {{20, 0x1111}},
                      {}},
        // Before: the "M" frame overwrote 21, 23, 24 and 16 with the empty image.
        RegressionRow{"MultiStationBlockWriteIsDropped",
                      0,
                      1,
                      0,
                      0,
                      {{Op::Write, 22, 0x00BB, 2}, {Op::Write, 20, 0x1234, 2}, kServe, kServe, kReply},
                      "- S 1",
                      "N0 N0",
                      {},
                      {{21, 0x0001}, {22, 0x0002}, {23, 0x0003}, {24, 0x0004}, {16, 0x0010}, {20, 0x1234}},
                      {}},
        // Single-station mode keeps the "M" frame: before any "x" read the
        // image is empty and the neighbours go out as 0. The host guide says
        // to let an "x" read be accepted first.
        RegressionRow{"SingleStationBlockWriteBeforeAnyReadSendsTheEmptyImage",
                      0,
                      0,
                      0,
                      0,
                      {{Op::Write, 22, 0x00BB}, kServe, kReply},
                      "M 1",
                      "N0",
                      {{22, 0x00BB}},
                      {{21, 0x0000}, {22, 0x00BB}, {23, 0x0000}, {16, 0x0000}},
                      {}}),
    [](const ::testing::TestParamInfo<RegressionRow>& info) { return std::string(info.param.name); });

// Before: signed overflow in the dispatcher when the host left the counter
// at its largest value.
TEST_F(ExchangeTest, FramesAnsweredStopsAtItsLargestValue)
{
    QueueCyclic(ReadVariable(5));
    ASSERT_NE(Serve(), nullptr);
    info.framesAnswered = INT_MAX;
    EXPECT_EQ(Answer(controller.Reply(driver->sendQueue.first().frame)), 1);
    EXPECT_EQ(info.framesAnswered, INT_MAX);
    EXPECT_TRUE(driver->sendQueue.isEmpty());
    EXPECT_EQ(driver->result.kind, 5) << "the request finished";
}

// Before: INT_MAX calls of AddListWriteVar, hours on a full list. The run
// now skips the writes the full list would drop and stops after the last one
// that can still replace a waiting entry; list and result are as if all
// INT_MAX writes had been made.
TEST_F(ExchangeTest, HugeQueuedWriteCountReturnsOnceNothingCanChange)
{
    info.writeMode = 2;
    QueueWrite(WriteVariable(30, 0x0101));          // the head, never replaced
    QueueWrite(WriteVariable(5000, 0x0202));        // replaced by the run
    QueueWrite(WriteVariable(7000, 0x0303, 0, 2));  // another station: kept
    for (int reg = 100; driver->writeList.size() < 1024; ++reg)
        QueueWrite(WriteVariable(reg, 0x0404, 0, 3));
    QByteArray buffer(10002, '\0');
    buffer[10000] = '\x34';
    buffer[10001] = '\x12';

    EXPECT_EQ(tavkon::SetRegisterData(*driver, QStringLiteral("n"), 0, QStringLiteral("0"), 1, buffer, INT_MAX, 6, 7),
              1024);

    ASSERT_EQ(driver->writeList.size(), 1024);
    EXPECT_EQ(driver->writeList[0].registerIndex, 30);
    EXPECT_EQ(Hex(driver->writeList[0].data), "01 01");
    EXPECT_EQ(driver->writeList[1].registerIndex, 5000);
    EXPECT_EQ(driver->writeList[1].id, 6);
    EXPECT_EQ(Hex(driver->writeList[1].data), "34 12");
    EXPECT_EQ(driver->writeList[2].registerIndex, 7000);
    EXPECT_EQ(Hex(driver->writeList[2].data), "03 03");

    // With room in the list the same call fills it and then returns.
    driver->writeList.clear();
    EXPECT_EQ(tavkon::SetRegisterData(*driver, QStringLiteral("n"), 0, QStringLiteral("0"), 1, buffer, INT_MAX, 6, 7),
              1024);
    ASSERT_EQ(driver->writeList.size(), 1024);
    EXPECT_EQ(driver->writeList.last().registerIndex, 1023);
}

}  // namespace
}  // namespace tavkon::test
