// Read frames built once and sent again: the frame a cyclic entry goes out in
// is always the one its read would build, however the list, the entries or
// a host writing into a handed-out frame changed things in between.
#include "lists/rebuild.h"
#include "support/exchange_test.h"
#include "support/wire_frames.h"

#include <functional>
#include <string>
#include <vector>

namespace tavkon::test {
namespace {

class KeptReadFrames : public ExchangeTest {
protected:
    int Rebuild()
    {
        QList<HostReadItem> items;
        HostReadItem item;
        item.addressText = QStringLiteral("0");
        items.append(item);
        return tavkon::ReCreatReadVarList(*driver, &items);
    }

    // One turn answered well; the frame as it went out and its variable's id.
    struct Sent {
        const PendingFrame* entry;
        std::string bytes;
        int32_t id;
        int32_t expectedReplyLength;
    };
    Sent Turn()
    {
        PendingFrame* frame = Serve();
        if (!frame) {
            ADD_FAILURE() << "nothing to send";
            return {nullptr, "", -1, -1};
        }
        const Sent sent{frame, Hex(frame->frame), frame->variable.id, frame->expectedReplyLength};
        EXPECT_EQ(Answer(controller.Reply(frame->frame)), 1) << sent.bytes;
        return sent;
    }
};

// ">" "01" "t" / "v" / "x", the check digits of the sum of "01" and the
// command (0x30 + 0x31 + 0x74 = 0xD5), CR.
const char* const kStation1Reads[] = {"3E 30 31 74 44 35 0D", "3E 30 31 76 44 37 0D", "3E 30 31 78 44 39 0D"};

TEST_F(KeptReadFrames, AnUnchangedEntryGoesOutInTheFrameBuiltForIt)
{
    ASSERT_EQ(Rebuild(), 3);
    std::vector<Sent> first;
    for (int i = 0; i < 3; ++i)
        first.push_back(Turn());
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 3; ++i) {
            const Sent again = Turn();
            EXPECT_EQ(again.bytes, kStation1Reads[i]) << "round " << round;
            EXPECT_EQ(again.entry, first[static_cast<size_t>(i)].entry) << "not built again";
        }
    }
}

TEST_F(KeptReadFrames, ARebuildForAnotherStationSendsItsDigits)
{
    ASSERT_EQ(Rebuild(), 3);
    for (int i = 0; i < 3; ++i)
        Turn();
    info.defaultStation = 2;
    ASSERT_EQ(Rebuild(), 3);
    // 0x30 + 0x32 + 0x74 = 0xD6
    const char* const station2[] = {"3E 30 32 74 44 36 0D", "3E 30 32 76 44 38 0D", "3E 30 32 78 44 41 0D"};
    for (const char* expected : station2) {
        const Sent sent = Turn();
        EXPECT_EQ(sent.bytes, expected);
    }
    EXPECT_EQ(driver->result.station, 2);
}

TEST_F(KeptReadFrames, EntriesOfTheSameReadKeepTheirOwnVariables)
{
    // The same station and kind: one frame's bytes, three variables.
    for (int id : {3, 4, 5})
        QueueCyclic(ReadVariable(5, id));
    for (int round = 0; round < 3; ++round) {
        for (int id : {3, 4, 5}) {
            const Sent sent = Turn();
            EXPECT_EQ(sent.bytes, kStation1Reads[0]);
            EXPECT_EQ(sent.id, id);
            EXPECT_EQ(driver->result.id, id);
        }
    }
}

struct Scribble {
    const char* what;
    std::function<void(PendingFrame&)> write;
};

TEST_F(KeptReadFrames, WhatAHostWroteIntoAFrameIsNotSentAgain)
{
    const Scribble scribbles[] = {
        {"a frame byte", [](PendingFrame& f) { f.frame[1] = '9'; }},
        {"the frame's length", [](PendingFrame& f) { f.frame.append('\r'); }},
        {"the frame emptied", [](PendingFrame& f) { f.frame.clear(); }},
        {"the variable's id", [](PendingFrame& f) { f.variable.id = 9; }},
        {"the variable's station", [](PendingFrame& f) { f.variable.station = 7; }},
        {"the variable's name", [](PendingFrame& f) { f.variable.name = QStringLiteral("mine"); }},
        {"the awaited length", [](PendingFrame& f) { f.expectedReplyLength = 3; }},
        {"a spare word", [](PendingFrame& f) { f.spare2 = 5; }},
    };
    info.retryLimit = 0;  // a failed reply gives its read up at once
    for (const Scribble& scribble : scribbles) {
        SCOPED_TRACE(scribble.what);
        driver->cyclicReadList.clear();
        ASSERT_EQ(Rebuild(), 3);
        for (int i = 0; i < 3; ++i)
            Turn();
        PendingFrame* frame = Serve();
        ASSERT_NE(frame, nullptr);
        scribble.write(*frame);
        Answer(QByteArray());  // a host that got no reply; the read is given up
        Turn();
        Turn();
        frame = Serve();  // the read written into, its turn again
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(Hex(frame->frame), kStation1Reads[0]);
        EXPECT_EQ(frame->frameLength, 7);
        EXPECT_EQ(frame->expectedReplyLength, 6);
        EXPECT_EQ(frame->replyDataOffset, 1);
        EXPECT_EQ(frame->replyDataLength, 2);
        EXPECT_EQ(frame->spare1 | frame->spare2 | frame->spare3, 0);
        EXPECT_EQ(frame->variable.id, 0);
        EXPECT_EQ(frame->variable.station, 1);
        EXPECT_EQ(frame->variable.name.toStdString(), "t");
        EXPECT_EQ(Answer(controller.Reply(frame->frame)), 1);
    }
}

}  // namespace
}  // namespace tavkon::test
