// The simulated controller's answers to literal request frames, and the
// framers that cut requests out of a byte stream.
#include "simulator/protocol.h"
#include "simulator/register_model.h"
#include "simulator/simulator.h"

#include <QList>

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace {

using tavkon::sim::AsciiFramer;
using tavkon::sim::AsciiResponder;
using tavkon::sim::BinaryFramer;
using tavkon::sim::BinaryResponder;
using tavkon::sim::RegisterModel;

// Takes ints so that values above 0x7F and character literals can share one braced list; a list of
// char would reject the former as narrowing.
QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

// The x block of the start image: 1010..1017, 118, 119, 1020..1028, 129,
// then the check digits of the 74 data characters.
const QByteArray kStartXReply = "A03F203F303F403F503F603F703F803F9767703FC03FD03FE03FF0400040104020403040481CC\r";

// Plain C strings are enough here, because ASCII frames hold no zero byte. Binary frames contain
// zeros and have to be kept as QByteArray.
struct ReadCase {
    const char* request;
    const char* reply;
};

class AsciiReads : public ::testing::TestWithParam<ReadCase> {};

// Each case gets a new model, so it reads the start image whatever other tests have written.
TEST_P(AsciiReads, AnswersFromTheStartImage)
{
    RegisterModel model;
    AsciiResponder responder(model, 1);
    EXPECT_EQ(responder.Answer(GetParam().request), QByteArray(GetParam().reply));
}

// A request's check is the low byte of the sum of the characters after ">": '0' + '1' + 't' = 0x30
// + 0x31 + 0x74 = 0xD5. A reply's check sums the data digits without the leading "A": '6' + '6' =
// 0x6C. The cases keep a pointer into kStartXReply, which works because it is defined earlier in
// this file and so is built first.
INSTANTIATE_TEST_SUITE_P(EveryBlock, AsciiReads,
                         ::testing::Values(ReadCase{">01tD5\r", "A666C\r"},    // register 2 = 102 = 0x66
                                           ReadCase{">01vD7\r", "A646A\r"},    // register 0 = 100 = 0x64
                                           ReadCase{">01aC2\r", "A03EEED\r"},  // register 6 = 1006 = 0x03EE
                                           ReadCase{">01sD4\r", "A03ECEB\r"},  // register 4 = 1004 = 0x03EC
                                           ReadCase{">01xD9\r", kStartXReply.constData()},
                                           // 30..39 = 0x0406..0x040F, data sum 0x3B
                                           ReadCase{">01bC3\r", "A0406040704080409040A040B040C040D040E040F3B\r"},
                                           ReadCase{">01xd9\r", kStartXReply.constData()}));  // lower-case check digits

// Each length is "A", the data digits, two check digits and a carriage return. For x that is 1 +
// 74 + 2 + 1 = 78, for b 1 + 40 + 2 + 1 = 44, for one four-digit register 8 and for one two-digit
// register 6.
TEST(AsciiReads, ReplyLengthsAreTheDocumentedOnes)
{
    RegisterModel model;
    AsciiResponder responder(model, 1);
    EXPECT_EQ(responder.Answer(">01xD9\r").size(), 78);
    EXPECT_EQ(responder.Answer(">01bC3\r").size(), 44);
    EXPECT_EQ(responder.Answer(">01aC2\r").size(), 8);
    EXPECT_EQ(responder.Answer(">01sD4\r").size(), 8);
    EXPECT_EQ(responder.Answer(">01tD5\r").size(), 6);
    EXPECT_EQ(responder.Answer(">01vD7\r").size(), 6);
}

TEST(AsciiReads, TwoDigitRegistersSendTheirLowByte)
{
    RegisterModel model;
    model.Set(18, 0x12AB);
    model.Set(2, 0x01FE);
    AsciiResponder responder(model, 1);
    // Register 18 follows the "A" and eight four-digit registers, so it starts at 1 + 8 * 4 = 33.
    // Of 0x12AB only "AB" is sent; the high byte is lost without any sign in the reply.
    EXPECT_EQ(responder.Answer(">01xD9\r").mid(33, 2), QByteArray("AB"));
    EXPECT_EQ(responder.Answer(">01tD5\r"), QByteArray("AFE8B\r"));  // 'F' + 'E' = 0x8B
}

TEST(AsciiRequests, SilentForAnotherStationABadCheckOrAnUnknownCommand)
{
    RegisterModel model;
    AsciiResponder responder(model, 1);
    // Each frame breaks one rule, and where the list says the check is right it was computed for
    // that frame, so the silence cannot come from the check. For ">01tt49" the sum is 0x149, of
    // which 0x49 is kept. A refusal is an empty array; there is no error reply.
    for (const char* request : {
             ">02tD6\r",      // station 2, check right
             ">01tD6\r",      // check one off
             ">01tZ5\r",      // check not hex
             ">01qD2\r",      // unknown command, check right
             ">01tD5",        // no carriage return
             "01tD5\r",       // no start character
             ">01tt49\r",     // a read with an extra character, check right
             ">01S1234\r",    // write without check digits
             ">01S12G492\r",  // a value digit that is not hex, check right
         })
        EXPECT_TRUE(responder.Answer(request).isEmpty()) << request;
}

TEST(AsciiRequests, StationNumbersAboveNineAreHex)
{
    RegisterModel model;
    // Station 26 goes on the line as "1A". The check sums the characters sent, not the station's
    // value.
    AsciiResponder responder(model, 0x1A);
    // '1' + 'A' + 't' = 0x31 + 0x41 + 0x74 = 0xE6
    EXPECT_EQ(responder.Answer(">1AtE6\r"), QByteArray("A666C\r"));
}

TEST(AsciiWrites, SingleWriteStoresRegister20AndComesBackInTheBlock)
{
    RegisterModel model;
    AsciiResponder responder(model, 1);
    // The check covers the station, the command and the value digits: 0xB4 for "01S" plus 0xCA for
    // "1234" is 0x17E, so "7E". A write is acknowledged with a bare "A" and carriage return,
    // without check digits.
    EXPECT_EQ(responder.Answer(">01S12347E\r"), QByteArray("A\r"));
    EXPECT_EQ(model.Get(20), 0x1234);
    const QByteArray block = responder.Answer(">01xD9\r");
    // Register 20 starts at 1 + 8 * 4 + 2 * 2 = 37, behind eight four-digit and two two-digit
    // registers. The check digits follow the 74 data characters, at 75.
    EXPECT_EQ(block.mid(37, 4), QByteArray("1234"));
    EXPECT_EQ(block.mid(75, 2), QByteArray("AA"));  // 0xCC - sum("03FC") + sum("1234")
}

TEST(AsciiWrites, MultiWriteStoresItsFiveRegistersInWireOrder)
{
    RegisterModel model;
    AsciiResponder responder(model, 1);
    // The five values go to registers 21, 22, 23, 24 and then 16, not to five in a row: the last
    // one, "0010", lands in register 16. The check is the low byte of 0x4A3.
    EXPECT_EQ(responder.Answer(">01M000100FF000300040010A3\r"), QByteArray("A\r"));
    EXPECT_EQ(model.Get(21), 1);
    EXPECT_EQ(model.Get(22), 255);
    EXPECT_EQ(model.Get(23), 3);
    EXPECT_EQ(model.Get(24), 4);
    EXPECT_EQ(model.Get(16), 16);
    EXPECT_EQ(model.Get(20), 1020);  // untouched
}

// The right check is 7E. Register 20 keeping 1020 shows that the check is judged before anything
// is stored, so a refused write leaves no partial change.
TEST(AsciiWrites, AWriteWithABadCheckChangesNothing)
{
    RegisterModel model;
    AsciiResponder responder(model, 1);
    EXPECT_TRUE(responder.Answer(">01S12347F\r").isEmpty());
    EXPECT_EQ(model.Get(20), 1020);
}

// A binary write of 0x1234 to register 20 by id 3 at station 1.
const QByteArray kBinaryWrite = Bytes({0x18, 0x03, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14, 0x00,
                                       0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x34, 0x12, 0x78});

// Byte 0 of the frame is its length, 0x18 = 24. Byte 4 holds the station, 6 the kind, 10 the first
// register and 12 the number of values; the data starts at 21, low byte first, so 0x34 0x12 is
// 0x1234. The last byte is the low byte of the sum of all bytes before it, the length included:
// 0x78. Bytes 1 to 5 of the reply match those of the request.
TEST(BinaryWrites, StoresKind0DataAndAnswersWithEightBytes)
{
    RegisterModel model;
    BinaryResponder responder(model, 1);
    const QByteArray reply = responder.Answer(kBinaryWrite);
    EXPECT_EQ(reply, Bytes({'A', 0x03, 0x01, 0x00, 0x01, 0x00, 0x01, '\r'}));
    EXPECT_EQ(model.Get(20), 0x1234);
}

TEST(BinaryWrites, StationZeroIsStoredButNotAnswered)
{
    RegisterModel model;
    BinaryResponder responder(model, 1);
    QByteArray broadcast = kBinaryWrite;
    // Changing the station from 1 to 0 lowers the sum by one, so the check byte has to go from
    // 0x78 to 0x77. With the old check the frame would be refused and nothing stored.
    broadcast[4] = 0x00;
    broadcast[23] = 0x77;
    EXPECT_TRUE(responder.Answer(broadcast).isEmpty());
    EXPECT_EQ(model.Get(20), 0x1234);
}

TEST(BinaryWrites, RejectsBadLengthBadCheckAndOtherStations)
{
    struct Change {
        int offset;
        int value;
    };
    struct Case {
        const char* what;
        std::vector<Change> changes;
    };
    // Where a case changes another byte, the check is raised along with it from 0x78 to 0x79.
    // Otherwise the bad check alone would explain the refusal and the named rule would go
    // untested.
    const Case cases[] = {
        {"check byte one off", {{23, 0x79}}},
        {"length byte one off, check adjusted", {{0, 0x19}, {23, 0x79}}},
        {"station 2, check adjusted", {{4, 0x02}, {23, 0x79}}},
    };
    for (const Case& c : cases) {
        RegisterModel model;
        BinaryResponder responder(model, 1);
        QByteArray frame = kBinaryWrite;
        for (const Change& change : c.changes)
            frame[change.offset] = static_cast<char>(change.value);
        EXPECT_TRUE(responder.Answer(frame).isEmpty()) << c.what;
        EXPECT_EQ(model.Get(20), 1020) << c.what;
    }
    RegisterModel model;
    BinaryResponder responder(model, 1);
    // The length byte still says 24 while only 23 bytes are there, and the missing one is the
    // check.
    EXPECT_TRUE(responder.Answer(kBinaryWrite.left(23)).isEmpty()) << "one byte short";
}

// A reply therefore does not prove that a value was stored: with kind 1 the frame gets its usual
// eight bytes and register 20 stays at 1020.
TEST(BinaryWrites, OtherKindsAreAnsweredButNotStored)
{
    RegisterModel model;
    BinaryResponder responder(model, 1);
    QByteArray frame = kBinaryWrite;
    frame[6] = 0x01;  // kind 1
    frame[23] = 0x79;
    EXPECT_EQ(responder.Answer(frame).size(), 8);
    EXPECT_EQ(model.Get(20), 1020);
}

TEST(BinaryWrites, RegistersPastTheModelAreSkipped)
{
    RegisterModel model;
    BinaryResponder responder(model, 1);
    // Registers 98..100, three values: 0x0001, 0x0002, 0x0003.
    const QByteArray frame =
        Bytes({0x1C, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x62, 0x00, 0x03, 0x00,
               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x89});
    // The length is 21 + 3 * 2 + 1 = 28 = 0x1C. The model ends at register 99, so the third value
    // has nowhere to go; the first two are stored all the same and the write is acknowledged.
    EXPECT_EQ(responder.Answer(frame).size(), 8);
    EXPECT_EQ(model.Get(98), 1);
    EXPECT_EQ(model.Get(99), 2);
}

// The frames `framer` cuts from `stream` given a byte a read, as a slow
// line gives them.
template <typename Framer>
QList<QByteArray> FramesByteByByte(Framer& framer, const QByteArray& stream)
{
    QList<QByteArray> frames;
    for (char c : stream) {
        // Take returns how many bytes it used, which has to be 1 even for noise, or a caller
        // looping over a read would never get past it. After a complete frame the framer starts
        // the next one by itself, without a Reset.
        EXPECT_EQ(framer.Take(&c, 1), 1);
        if (framer.Complete())
            frames.append(QByteArray(framer.frame().data(), static_cast<int>(framer.frame().size())));
    }
    return frames;
}

// The first ">01t" is given up when the second ">" arrives, and the line feed after the carriage
// return counts as noise before the next frame.
TEST(AsciiFramer, SkipsNoiseAndRestartsOnAStartCharacter)
{
    AsciiFramer framer;
    const QList<QByteArray> frames = FramesByteByByte(framer, "noise>01t>01tD5\r\n>01vD7\r");
    ASSERT_EQ(frames.size(), 2);
    EXPECT_EQ(frames[0], QByteArray(">01tD5\r"));
    EXPECT_EQ(frames[1], QByteArray(">01vD7\r"));
}

// The start character and 31 digits pass the limit of 27 bytes, so the carriage return at the end
// no longer completes anything.
TEST(AsciiFramer, DropsAnOverlongFrame)
{
    AsciiFramer framer;
    EXPECT_TRUE(FramesByteByByte(framer, ">0123456789012345678901234567890\r").isEmpty());
}

TEST(AsciiFramer, TakesBytesUpToTheEndOfTheFrameTheyComplete)
{
    AsciiFramer framer;
    const char read[] = "xx>01tD5\r>01vD7\r>01";
    // The 19 bytes are two of noise, two requests of seven and three of a third. Take stops right
    // behind the frame it completes, at 2 + 7 = 9, and the caller must offer the rest again from
    // there, here at read + 9 and read + 16. Going on without looking at frame() first would lose
    // that request.
    EXPECT_EQ(framer.Take(read, 19), 9);
    ASSERT_TRUE(framer.Complete());
    EXPECT_EQ(framer.frame(), ">01tD5\r");
    EXPECT_EQ(framer.Take(read + 9, 10), 7);
    ASSERT_TRUE(framer.Complete());
    EXPECT_EQ(framer.frame(), ">01vD7\r");
    EXPECT_EQ(framer.Take(read + 16, 3), 3);
    EXPECT_FALSE(framer.Complete());
    // Pending tells a frame begun but not finished, which Complete alone cannot tell from an idle
    // line.
    EXPECT_TRUE(framer.Pending());
}

// Binary frames have no end character: the length byte 0x18 alone says that 24 bytes belong
// together. The two leading bytes must be skipped, or both frames would be cut in the wrong place.
TEST(BinaryFramer, CutsByTheLengthByteAndSkipsBytesThatCannotStartAFrame)
{
    BinaryFramer framer;
    const QList<QByteArray> frames = FramesByteByByte(framer, Bytes({0x05, 0x00}) + kBinaryWrite + kBinaryWrite);
    ASSERT_EQ(frames.size(), 2);
    EXPECT_EQ(frames[0], kBinaryWrite);
    EXPECT_EQ(frames[1], kBinaryWrite);
}

TEST(BinaryFramer, ResetDropsAHalfFrame)
{
    BinaryFramer framer;
    EXPECT_TRUE(FramesByteByByte(framer, kBinaryWrite.left(10)).isEmpty());
    EXPECT_TRUE(framer.Pending());
    // Ten of 24 bytes are held at this point. Without the Reset the first 14 bytes of the next
    // frame would be taken as the missing rest, since nothing inside a binary frame marks a new
    // start.
    framer.Reset();
    const QList<QByteArray> frames = FramesByteByByte(framer, kBinaryWrite);
    ASSERT_EQ(frames.size(), 1);
    EXPECT_EQ(frames[0], kBinaryWrite);
}

// Default settings serve station 1 in the ASCII variant. The middle read both ends one request and
// begins the next, so the half frame has to survive between calls to Receive.
TEST(Simulator, AnswersRequestsSplitAcrossReads)
{
    tavkon::sim::Simulator simulator({});
    simulator.Receive(">01", 3, 0);
    simulator.Receive("tD5\r>01v", 8, 1);
    simulator.Receive("D7\r", 3, 2);
    QByteArray out;
    simulator.TakeDue(2, out);
    EXPECT_EQ(out, QByteArray("A666C\rA646A\r"));
    EXPECT_EQ(simulator.requests, 2);
}

TEST(AsciiReads, AReadAskedAgainTellsWhatTheRegistersHoldNow)
{
    RegisterModel model;
    AsciiResponder responder(model, 1);
    EXPECT_EQ(responder.Answer(">01tD5\r"), QByteArray("A666C\r"));
    // Set directly on the model, behind the responder's back. The same request must then give a
    // new reply, '1' + '2' = 0x63, so a responder that keeps replies ready has to notice changes
    // from outside as well as its own writes.
    model.Set(2, 0x12);
    EXPECT_EQ(responder.Answer(">01tD5\r"), QByteArray("A1263\r"));
    // An "S" write through the responder itself moves register 20 of the block.
    EXPECT_EQ(responder.Answer(">01xD9\r"), kStartXReply);
    EXPECT_EQ(responder.Answer(">01S12347F\r"), QByteArray());  // bad check: nothing stored
    EXPECT_EQ(responder.Answer(">01xD9\r"), kStartXReply);
    EXPECT_EQ(responder.Answer(">01S12347E\r"), QByteArray("A\r"));
    EXPECT_EQ(responder.Answer(">01xD9\r").mid(37, 4), QByteArray("1234"));
}

// Each station of several answers only its own requests, from its own model.
TEST(Simulator, SeveralStationsEachAnswerTheirOwn)
{
    tavkon::sim::SimSettings settings;
    // Station 200 is addressed as "C8" in hex. Its request check is 'C' + '8' + 't' = 0xEF.
    settings.stations = {1, 3, 200};
    tavkon::sim::Simulator simulator(settings);
    // Stations 3 and 200 get different values in the same register, so a reply from the wrong
    // model would show. Station 1 keeps the start image.
    simulator.model(3)->Set(2, 0x33);
    simulator.model(200)->Set(2, 0xC8);
    struct Case {
        const char* request;
        const char* reply;
    };
    const Case cases[] = {
        {">01tD5\r", "A666C\r"},  // station 1: the start image
        {">03tD7\r", "A3366\r"},  // station 3's own register 2
        {">C8tEF\r", "AC87B\r"},  // station 200
        {">02tD6\r", ""},         // not served
        {">03tD8\r", ""},         // station 3, bad check
    };
    for (const Case& c : cases) {
        simulator.Receive(c.request, static_cast<int>(qstrlen(c.request)), 0);
        QByteArray out;
        simulator.TakeDue(0, out);
        EXPECT_EQ(out, QByteArray(c.reply)) << c.request;
    }
}

// One frame changes three models. Silence matters here because several stations answering at once
// would talk over each other on a shared line.
TEST(Simulator, ABinaryWriteToStationZeroIsStoredByEveryStationAndAnsweredByNone)
{
    tavkon::sim::SimSettings settings;
    settings.stations = {1, 2, 9};
    settings.variant = tavkon::sim::Variant::Binary;
    tavkon::sim::Simulator simulator(settings);
    QByteArray broadcast = kBinaryWrite;
    broadcast[4] = 0x00;
    broadcast[23] = 0x77;
    simulator.Receive(broadcast.constData(), broadcast.size(), 0);
    QByteArray out;
    simulator.TakeDue(0, out);
    EXPECT_TRUE(out.isEmpty());
    for (int station : {1, 2, 9})
        EXPECT_EQ(simulator.model(station)->Get(20), 0x1234) << station;

    QByteArray toNine = kBinaryWrite;  // station 1 to 9: the check grows by 8
    toNine[4] = 0x09;
    toNine[21] = 0x00;
    // The station adds 8 to the sum and the cleared low data byte takes 0x34 away, which gives
    // 0x4C. The value becomes 0x1200, so that station 9's new write can be told from the 0x1234
    // that station 2 must still hold.
    toNine[23] = static_cast<char>(0x78 + 8 - 0x34);
    simulator.Receive(toNine.constData(), toNine.size(), 0);
    simulator.TakeDue(0, out);
    EXPECT_EQ(out, Bytes({'A', 0x03, 0x01, 0x00, 0x09, 0x00, 0x01, '\r'}));
    EXPECT_EQ(simulator.model(9)->Get(20), 0x1200);
    EXPECT_EQ(simulator.model(2)->Get(20), 0x1234);
}

// Repeats the whole list in order, a b a b and not a a b b, so that requests and expected replies
// line up.
QByteArray Repeated(std::initializer_list<const char*> parts, int times)
{
    QByteArray out;
    for (int i = 0; i < times; ++i)
        for (const char* part : parts)
            out += part;
    return out;
}

// A stream of bytes as the simulator gets it, in reads; how it is cut into
// reads must not change what is taken from it.
struct StreamCase {
    const char* what;
    tavkon::sim::Variant variant;
    std::vector<QByteArray> reads;
    int requests;  // frames cut from the stream, answered or not
    QByteArray replies;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// StreamCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const StreamCase& c, std::ostream* out)
{
    *out << c.what;
}

class Streams : public ::testing::TestWithParam<StreamCase> {};

// The replies to `reads`, taken after each read, and the frames cut.
QByteArray RepliesTo(tavkon::sim::Variant variant, const std::vector<QByteArray>& reads, int* requests)
{
    tavkon::sim::SimSettings settings;
    settings.variant = variant;
    // A new simulator for each call, so neither a half frame nor the request count carries over
    // from one way of cutting to the next.
    tavkon::sim::Simulator simulator(settings);
    QByteArray out;
    for (const QByteArray& read : reads) {
        simulator.Receive(read.constData(), read.size(), 0);
        // No faults are set, so replies are due at once, at time 0. They pile up in out across the
        // reads, in the order they were sent.
        simulator.TakeDue(0, out);
    }
    *requests = simulator.requests;
    return out;
}

TEST_P(Streams, AsGivenAsOneReadAndAByteAtATime)
{
    const StreamCase& c = GetParam();
    QByteArray whole;
    for (const QByteArray& read : c.reads)
        whole += read;
    std::vector<QByteArray> bytes;
    for (char byte : whole)
        bytes.push_back(QByteArray(1, byte));
    // The same bytes in three cuts must give the same replies and the same count. The single read
    // tests several frames in one call, the single bytes test a framer that has to keep its state
    // between any two bytes.
    const std::vector<std::vector<QByteArray>> cuts = {c.reads, {whole}, bytes};
    const char* cutNames[] = {"as given", "one read", "a byte a read"};
    for (int i = 0; i < 3; ++i) {
        int requests = 0;
        EXPECT_EQ(RepliesTo(c.variant, cuts[i], &requests), c.replies) << c.what << ", " << cutNames[i];
        EXPECT_EQ(requests, c.requests) << c.what << ", " << cutNames[i];
    }
}

using tavkon::sim::Variant;

// The count includes frames that get no answer, so ">01tD6\r>01tD5\r" is 2 requests with one
// reply, while noise and overlong input count for nothing. The limit is tested on both sides: 27
// bytes ending in a carriage return pass, a 27th byte that is anything else drops the frame. The
// burst is 24 requests with 12 * (78 + 6) = 1008 bytes of replies.
INSTANTIATE_TEST_SUITE_P(
    Ascii, Streams,
    ::testing::Values(
        StreamCase{"several requests in one read",
                   Variant::Ascii,
                   {">01tD5\r>01vD7\r>01xD9\r"},
                   3,
                   "A666C\rA646A\r" + kStartXReply},
        StreamCase{
            "a request split across reads", Variant::Ascii, {">", "01tD", "5", "\r>0", "1vD7\r"}, 2, "A666C\rA646A\r"},
        StreamCase{"line noise before the start character", Variant::Ascii, {"noise A\n", "xx>01tD5\r"}, 1, "A666C\r"},
        StreamCase{
            "a carriage return with no start character", Variant::Ascii, {"01tD5\r\r", ">01vD7\r\r"}, 1, "A646A\r"},
        StreamCase{"a start character begins the frame anew",
                   Variant::Ascii,
                   {">01t", ">01tD5\r>0>01vD7\r"},
                   2,
                   "A666C\rA646A\r"},
        StreamCase{"the longest request, 27 bytes with its CR",
                   Variant::Ascii,
                   {">01M000100FF00030004", "0010A3\r"},
                   1,
                   "A\r"},
        // 27 bytes without a CR: dropped, and what follows up to the next ">" is noise.
        StreamCase{"a byte longer than the longest request",
                   Variant::Ascii,
                   {">01M000100FF000300040010A3", "0\r>01tD5\r"},
                   1,
                   "A666C\r"},
        StreamCase{"far longer than a request",
                   Variant::Ascii,
                   {">0123456789012345678901234567890\r01tD5\r>01vD7\r"},
                   1,
                   "A646A\r"},
        StreamCase{
            "a frame that is no request is cut but not answered", Variant::Ascii, {">01tD6\r>01tD5\r"}, 2, "A666C\r"},
        // More replies than the simulator first has room for, all from one read.
        StreamCase{"a burst of block reads",
                   Variant::Ascii,
                   {Repeated({">01xD9\r", ">01tD5\r"}, 12)},
                   24,
                   Repeated({kStartXReply.constData(), "A666C\r"}, 12)}));

// In the second case the first read is the length byte alone, and the third holds the last three
// bytes of one frame and the first three of the next. The framer has to finish the one and keep
// the other for the last read.
INSTANTIATE_TEST_SUITE_P(Binary, Streams,
                         ::testing::Values(StreamCase{"bytes that cannot start a frame, then two in one read",
                                                      Variant::Binary,
                                                      {Bytes({0x05, 0x00}) + kBinaryWrite + kBinaryWrite},
                                                      2,
                                                      Bytes({'A', 0x03, 0x01, 0x00, 0x01, 0x00, 0x01, '\r', 'A', 0x03,
                                                             0x01, 0x00, 0x01, 0x00, 0x01, '\r'})},
                                           StreamCase{"a frame split across reads, the next begun in the last",
                                                      Variant::Binary,
                                                      {kBinaryWrite.left(1), kBinaryWrite.mid(1, 20),
                                                       kBinaryWrite.mid(21) + kBinaryWrite.left(3),
                                                       kBinaryWrite.mid(3)},
                                                      2,
                                                      Bytes({'A', 0x03, 0x01, 0x00, 0x01, 0x00, 0x01, '\r', 'A', 0x03,
                                                             0x01, 0x00, 0x01, 0x00, 0x01, '\r'})}));

TEST(Simulator, LiveModelMovesItsRegistersWithTime)
{
    tavkon::sim::SimSettings settings;
    settings.live = true;
    tavkon::sim::Simulator simulator(settings);
    // The registers move during Receive, before any reply is taken: 12345 / 1000 = 12 and 12345 /
    // 100 = 123, both rounded down.
    simulator.Receive(">01tD5\r", 7, 12345);  // 12 s, 123 tenths, wave 765 on its way down
    EXPECT_EQ(simulator.model().Get(2), 12);
    EXPECT_EQ(simulator.model().Get(10), 123);
    EXPECT_EQ(simulator.model().Get(11), 765);
    // An earlier time than before is fine: the live values follow from the time passed in, not
    // from a count of calls, so the wave register simply shows its value for 5000.
    simulator.Receive(">01tD5\r", 7, 5000);
    EXPECT_EQ(simulator.model().Get(11), 500);
    EXPECT_EQ(simulator.model().Get(12), 1012);  // not live
}

}  // namespace
