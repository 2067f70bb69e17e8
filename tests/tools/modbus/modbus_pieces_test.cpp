// The pieces of tavkon-modbus that decide without any I/O: the mapping of
// a request to the book and the driver, the answer of a read, the allowed
// client networks and the listening address and unit map options.
#include "modbus/allow_list.h"
#include "modbus/modbus_options.h"
#include "modbus/request_map.h"
#include "modbus/served_books.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <thread>
#include <netinet/in.h>

#include <ostream>
#include <string>
#include <vector>

namespace tavkon::modbus {
namespace {

// A request as libmodbus hands it over: MBAP header (transaction 0x1234,
// protocol 0, the length), unit, function and data.
std::vector<uint8_t> Request(int unit, int function, const std::vector<int>& data)
{
    // The length field counts the unit, the function and the data, so four data bytes give 6. Its
    // high byte is fixed at 0, which holds for at most 253 data bytes.
    std::vector<uint8_t> r = {0x12,
                              0x34,
                              0,
                              0,
                              0,
                              static_cast<uint8_t>(2 + data.size()),
                              static_cast<uint8_t>(unit),
                              static_cast<uint8_t>(function)};
    // Each number keeps only its low byte. A register address or count above 255 must therefore be
    // given as two numbers, high byte first, as in {0xFF, 0xFF, 0, 1}.
    for (int b : data)
        r.push_back(static_cast<uint8_t>(b));
    return r;
}

// Units 1 and 3 stand for station indexes 0 and 1, so a mix-up of unit number and index shows up
// in the results. Unit 2 has no entry here, and the cases for a unit without a station rely on
// that.
ServeRules Rules(bool binary = false, bool multiStation = false)
{
    ServeRules rules;
    rules.stationOfUnit[1] = 0;
    rules.stationOfUnit[3] = 1;
    rules.binary = binary;
    rules.multiStation = multiStation;
    return rules;
}

// One row: a request, the rules it is mapped under and the plan expected of it. In a row that
// expects Refuse the last three numbers are fillers, since the test compares them for other
// actions only.
struct MapCase {
    const char* name;
    std::vector<uint8_t> request;
    ServeRules rules;
    Action action;
    Exception exception;
    int stationIndex, first, count;
};

// GoogleTest finds this function by argument-dependent lookup and prints a failing row by its name
// instead of dumping the bytes of the struct.
void PrintTo(const MapCase& c, std::ostream* os)
{
    *os << c.name;
}

class RequestMapping : public ::testing::TestWithParam<MapCase> {};

// Each row is mapped into a new plan, checked against the row, and then into a plan that has
// already been through three other requests. The first result is the yardstick for the second.
TEST_P(RequestMapping, GivesItsPlan)
{
    const MapCase& c = GetParam();
    const Plan p = MapRequest(c.request.data(), static_cast<int>(c.request.size()), c.rules);
    EXPECT_EQ(p.action, c.action);
    EXPECT_EQ(p.exception, c.exception);
    if (c.action != Action::Refuse) {
        EXPECT_EQ(p.stationIndex, c.stationIndex);
        EXPECT_EQ(p.first, c.first);
        EXPECT_EQ(p.count, c.count);
    }
    // Into a plan the server used before, for a write of every value, an
    // input read and an identification: the same plan, nothing left over.
    Plan used;
    // First register 0, the register count, the byte count, then the values. Both counts go out as
    // one low byte, so this works while twice kImageRegisters is no more than 255.
    std::vector<int> write = {0, 0, 0, tools::kImageRegisters, 2 * tools::kImageRegisters};
    for (int i = 0; i < tools::kImageRegisters; ++i)
        write.insert(write.end(), {0xBE, 0xEF});
    // Each request dirties another part of the plan: the write its values, the input read its
    // inputRegisters, the identification its idCode. Unit 3 makes the station index 1 rather than
    // 0. The write needs the binary rules, because without them registers such as 19 are refused.
    for (const auto& before : {Request(3, 0x10, write), Request(3, 0x04, {0, 5, 0, 7}), Request(3, 0x2B, {0x0E, 4, 1})})
        MapRequest(before.data(), static_cast<int>(before.size()), Rules(true), used);
    // These two checks make sure the plan really is dirty before it is reused; with a clean one
    // the comparison below would prove nothing. The 0xBEEF also shows that old values stay in the
    // plan when a later request carries none.
    ASSERT_EQ(used.idCode, 4);
    ASSERT_EQ(used.values[tools::kImageRegisters - 1], 0xBEEF);
    // The fields below are compared for refused requests as well, so a refusal has to reset the
    // station index, range and idCode too, not just set the action and the exception.
    MapRequest(c.request.data(), static_cast<int>(c.request.size()), c.rules, used);
    EXPECT_EQ(used.action, p.action);
    EXPECT_EQ(used.exception, p.exception);
    EXPECT_EQ(used.stationIndex, p.stationIndex);
    EXPECT_EQ(used.first, p.first);
    EXPECT_EQ(used.count, p.count);
    EXPECT_EQ(used.idCode, p.idCode);
    EXPECT_EQ(used.inputRegisters, p.inputRegisters);
    // Only the first count values of a write belong to the plan. Beyond them, and in plans of
    // other actions, values of an earlier write may remain, so they are not compared.
    if (p.action == Action::Write) {
        EXPECT_TRUE(std::equal(p.values, p.values + p.count, used.values));
    }
}

// Rows sit on both sides of a limit where there is one: 90 + 10 registers end at 99 and pass, 90 +
// 11 reach 100 and are refused. They also fix which check wins: 126 registers from 0 run past 99
// too, yet the answer is an illegal value, not an illegal address. Without the binary rules a
// write of 16 to 20 is an illegal value, as only some of its registers can be written, while 17
// and 18, neither writable, give an illegal address.
const MapCase kMapCases[] = {
    {"ReadHolding", Request(3, 0x03, {0, 10, 0, 20}), Rules(), Action::Read, kNoException, 1, 10, 20},
    {"ReadInputUpTo99", Request(1, 0x04, {0, 90, 0, 10}), Rules(), Action::Read, kNoException, 0, 90, 10},
    {"ReadPast99", Request(1, 0x03, {0, 90, 0, 11}), Rules(), Action::Refuse, kIllegalDataAddress, 0, 0, 0},
    {"ReadFarPast99", Request(1, 0x03, {0xFF, 0xFF, 0, 1}), Rules(), Action::Refuse, kIllegalDataAddress, 0, 0, 0},
    {"ReadOfNone", Request(1, 0x03, {0, 0, 0, 0}), Rules(), Action::Refuse, kIllegalDataValue, 0, 0, 0},
    {"ReadOf126", Request(1, 0x03, {0, 0, 0, 126}), Rules(), Action::Refuse, kIllegalDataValue, 0, 0, 0},
    {"ReadCutShort", Request(1, 0x03, {0, 0, 0}), Rules(), Action::Refuse, kIllegalDataValue, 0, 0, 0},
    {"UnitOfNoStation", Request(2, 0x03, {0, 0, 0, 1}), Rules(), Action::Refuse, kGatewayPathUnavailable, 0, 0, 0},
    {"Coils", Request(1, 0x01, {0, 0, 0, 8}), Rules(), Action::Refuse, kIllegalFunction, 0, 0, 0},
    {"DiscreteInputs", Request(1, 0x02, {0, 0, 0, 8}), Rules(), Action::Refuse, kIllegalFunction, 0, 0, 0},
    {"CoilWrite", Request(1, 0x05, {0, 0, 0xFF, 0}), Rules(), Action::Refuse, kIllegalFunction, 0, 0, 0},
    {"OtherFunction", Request(1, 0x17, {0, 0, 0, 1, 0, 0, 0, 1, 2, 0, 0}), Rules(), Action::Refuse, kIllegalFunction, 0,
     0, 0},
    {"Diagnostics", Request(1, 0x08, {0, 0, 0x12, 0x34}), Rules(), Action::Refuse, kIllegalFunction, 0, 0, 0},
    {"EncapsulatedInterface", Request(1, 0x2B, {0x0D, 0, 0}), Rules(), Action::Refuse, kIllegalFunction, 0, 0, 0},
    {"EncapsulatedInterfaceWithNothing", Request(1, 0x2B, {}), Rules(), Action::Refuse, kIllegalFunction, 0, 0, 0},
    {"ReadDeviceIdentificationBasic", Request(1, 0x2B, {0x0E, 1, 0}), Rules(), Action::Identify, kNoException, 0, 0, 3},
    {"ReadDeviceIdentificationFromTheVersion", Request(3, 0x2B, {0x0E, 1, 2}), Rules(), Action::Identify, kNoException,
     1, 2, 1},
    {"ReadDeviceIdentificationFromNoObjectStartsAtTheFirst", Request(1, 0x2B, {0x0E, 2, 0x80}), Rules(),
     Action::Identify, kNoException, 0, 0, 3},
    {"ReadDeviceIdentificationOneObject", Request(1, 0x2B, {0x0E, 4, 1}), Rules(), Action::Identify, kNoException, 0, 1,
     1},
    {"ReadDeviceIdentificationOneObjectThereIsNot", Request(1, 0x2B, {0x0E, 4, 3}), Rules(), Action::Refuse,
     kIllegalDataAddress, 0, 0, 0},
    {"ReadDeviceIdentificationCode0", Request(1, 0x2B, {0x0E, 0, 0}), Rules(), Action::Refuse, kIllegalDataValue, 0, 0,
     0},
    {"ReadDeviceIdentificationCode5", Request(1, 0x2B, {0x0E, 5, 0}), Rules(), Action::Refuse, kIllegalDataValue, 0, 0,
     0},
    {"ReadDeviceIdentificationCutShort", Request(1, 0x2B, {0x0E, 1}), Rules(), Action::Refuse, kIllegalDataValue, 0, 0,
     0},
    {"ReadDeviceIdentificationOfNoStation", Request(2, 0x2B, {0x0E, 1, 0}), Rules(), Action::Refuse,
     kGatewayPathUnavailable, 0, 0, 0},
    {"FunctionWithTheTopBit", Request(1, 0x80, {}), Rules(), Action::Refuse, kIllegalFunction, 0, 0, 0},
    {"FunctionFF", Request(1, 0xFF, {1, 2, 3}), Rules(), Action::Refuse, kIllegalFunction, 0, 0, 0},
    {"WriteAsciiS", Request(1, 0x06, {0, 20, 0x05, 0xDC}), Rules(), Action::Write, kNoException, 0, 20, 1},
    {"WriteAsciiM", Request(1, 0x06, {0, 16, 0, 1}), Rules(), Action::Write, kNoException, 0, 16, 1},
    {"WriteAsciiUnwritable", Request(1, 0x06, {0, 19, 0, 1}), Rules(), Action::Refuse, kIllegalDataAddress, 0, 0, 0},
    {"WriteMultiStationM", Request(1, 0x06, {0, 22, 0, 1}), Rules(false, true), Action::Refuse, kIllegalDataAddress, 0,
     0, 0},
    {"WriteMultiStationS", Request(3, 0x06, {0, 20, 0, 1}), Rules(false, true), Action::Write, kNoException, 1, 20, 1},
    {"WriteBinaryAny", Request(1, 0x06, {0, 99, 0, 1}), Rules(true), Action::Write, kNoException, 0, 99, 1},
    {"WriteBinaryPast99", Request(1, 0x06, {0, 100, 0, 1}), Rules(true), Action::Refuse, kIllegalDataAddress, 0, 0, 0},
    {"WriteMultipleAllWritable", Request(1, 0x10, {0, 20, 0, 5, 10, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5}), Rules(),
     Action::Write, kNoException, 0, 20, 5},
    {"WriteMultipleSpanningUnwritable", Request(1, 0x10, {0, 16, 0, 5, 10, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5}), Rules(),
     Action::Refuse, kIllegalDataValue, 0, 0, 0},
    {"WriteMultipleNoneWritable", Request(1, 0x10, {0, 17, 0, 2, 4, 0, 1, 0, 2}), Rules(), Action::Refuse,
     kIllegalDataAddress, 0, 0, 0},
    {"WriteMultipleByteCountWrong", Request(1, 0x10, {0, 20, 0, 2, 3, 0, 1, 0, 2}), Rules(), Action::Refuse,
     kIllegalDataValue, 0, 0, 0},
    {"WriteMultipleValuesMissing", Request(1, 0x10, {0, 20, 0, 2, 4, 0, 1}), Rules(), Action::Refuse, kIllegalDataValue,
     0, 0, 0},
    {"WriteMultiplePast99", Request(1, 0x10, {0, 99, 0, 2, 4, 0, 1, 0, 2}), Rules(true), Action::Refuse,
     kIllegalDataAddress, 0, 0, 0},
};

// The row's name becomes the last part of the test's name, so names must be unique and hold only
// letters, digits and underscores. The suite is called Modbus/RequestMapping, which keeps it apart
// from the plain RequestMapping tests below.
INSTANTIATE_TEST_SUITE_P(Modbus, RequestMapping, ::testing::ValuesIn(kMapCases),
                         [](const ::testing::TestParamInfo<MapCase>& info) { return info.param.name; });

TEST(RequestMapping, WriteCarriesTheValuesInOrder)
{
    // Three registers from 21 in six bytes. The pairs are taken high byte first: 0x12, 0x34 is
    // 0x1234 and 0, 7 is 7. Bytes swapped or values shifted by one would fail below.
    const std::vector<uint8_t> r = Request(1, 0x10, {0, 21, 0, 3, 6, 0x12, 0x34, 0xAB, 0xCD, 0, 7});
    const Plan p = MapRequest(r.data(), static_cast<int>(r.size()), Rules());
    ASSERT_EQ(p.action, Action::Write);
    EXPECT_EQ(p.values[0], 0x1234);
    EXPECT_EQ(p.values[1], 0xABCD);
    EXPECT_EQ(p.values[2], 7);
}

TEST(RequestMapping, AHeaderNoClientSendsIsNotWellFormed)
{
    // Twelve bytes in all, six of them after the length field, which says 6. The copies below each
    // spoil one thing, so a failure names the check that is missing.
    std::vector<uint8_t> r = Request(1, 0x03, {0, 0, 0, 1});
    EXPECT_TRUE(WellFormed(r.data(), static_cast<int>(r.size())));
    std::vector<uint8_t> protocol = r;
    // The low byte of the protocol identifier, which is 0 for Modbus.
    protocol[3] = 1;
    EXPECT_FALSE(WellFormed(protocol.data(), static_cast<int>(protocol.size())));
    std::vector<uint8_t> length = r;
    // One more than the six bytes that follow: the stated length has to agree with the size
    // received, not merely fit within it.
    length[5] = 7;
    EXPECT_FALSE(WellFormed(length.data(), static_cast<int>(length.size())));
    // Seven bytes end after the unit, so there is no function code to read.
    EXPECT_FALSE(WellFormed(r.data(), 7));
}

// The top bit has to be set by OR, not by adding 0x80: 0x03 becomes 0x83 either way, but 0x80 plus
// 0x80 would wrap to 0 in a byte, where OR leaves it at 0x80.
TEST(ExceptionReply, SetsTheTopBitOfTheFunctionAndNeverWrapsIt)
{
    struct Case {
        int function;
        int answered;
    } const cases[] = {{0x01, 0x81}, {0x03, 0x83}, {0x08, 0x88}, {0x2B, 0xAB},
                       {0x7F, 0xFF}, {0x80, 0x80}, {0x81, 0x81}, {0xFF, 0xFF}};
    for (const Case& c : cases) {
        // Unit 9 has no station under the rules used in these tests. The reply is built from the
        // request's header alone, so it still repeats the transaction and the unit. Its length is
        // 3 whatever the request's was: unit, function, exception code.
        std::vector<uint8_t> r = Request(9, c.function, {0, 1, 2});
        uint8_t reply[kExceptionReplyLength] = {};
        ExceptionReply(r.data(), kIllegalFunction, reply);
        EXPECT_EQ(std::vector<uint8_t>(reply, reply + kExceptionReplyLength),
                  (std::vector<uint8_t>{0x12, 0x34, 0, 0, 0, 3, 9, static_cast<uint8_t>(c.answered), 0x01}))
            << "function " << c.function;
    }
}

// The text goes in without a terminator or a length, so a caller puts the length last among the
// numbers, as in {1, 13} before the 13 letters of "tavkon-modbus".
std::vector<uint8_t> Bytes(std::initializer_list<int> numbers, const std::string& text = {})
{
    std::vector<uint8_t> bytes;
    for (int n : numbers)
        bytes.push_back(static_cast<uint8_t>(n));
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

TEST(IdentityReply, NamesVendorProductAndVersion)
{
    const std::vector<uint8_t> r = Request(3, 0x2B, {0x0E, 1, 0});
    const Plan p = MapRequest(r.data(), static_cast<int>(r.size()), Rules());
    ASSERT_EQ(p.action, Action::Identify);
    uint8_t reply[260] = {};
    const int n = IdentityReply(r.data(), p, "9.8.7", reply);
    // The length 38 is 8 bytes from the unit to the object count, then three objects of two bytes
    // plus their text: 8 for "Tavkon", 15 for "tavkon-modbus" and 7 for "9.8.7". A change to a
    // name or to the version's length changes it.
    std::vector<uint8_t> expected = Bytes({0x12, 0x34, 0, 0, 0, 38, 3, 0x2B, 0x0E, 1, 0x81, 0, 0, 3, 0, 6}, "Tavkon");
    for (const auto& part : {Bytes({1, 13}, "tavkon-modbus"), Bytes({2, 5}, "9.8.7")})
        expected.insert(expected.end(), part.begin(), part.end());
    EXPECT_EQ(std::vector<uint8_t>(reply, reply + n), expected);

    // Code 4 asks for the one object named, here 2. The reply then counts one object and its
    // length is 8 + 7 = 15. It goes into the same buffer, so a leftover of the longer first reply
    // would show if the returned size were wrong.
    const std::vector<uint8_t> one = Request(3, 0x2B, {0x0E, 4, 2});
    const Plan q = MapRequest(one.data(), static_cast<int>(one.size()), Rules());
    ASSERT_EQ(q.action, Action::Identify);
    const int m = IdentityReply(one.data(), q, "9.8.7", reply);
    EXPECT_EQ(std::vector<uint8_t>(reply, reply + m),
              Bytes({0x12, 0x34, 0, 0, 0, 15, 3, 0x2B, 0x0E, 4, 0x81, 0, 0, 1, 2, 5}, "9.8.7"));
}

TEST(ReadAnswer, OnlyFreshValuesOrStaleOnesWithinTheBound)
{
    tools::RegisterBook book;
    const uint16_t values[] = {11, 12};
    // Registers 10 and 11, read at time 1000. The calls below pass the present time, then how old
    // a stale value may be; the age limit for fresh values is a last argument that may be left
    // out, and then a fresh value of age 4000 still passes.
    book.Read({10, 2}, values, 1000);
    const std::vector<uint8_t> r = Request(1, 0x03, {0, 10, 0, 2});
    const Plan p = MapRequest(r.data(), static_cast<int>(r.size()), Rules());
    uint16_t out[2] = {};
    EXPECT_EQ(AnswerRead(p, book, 5000, 0, out), kNoException);
    EXPECT_EQ(out[1], 12);

    // A failed read makes the values stale but keeps them. With a stale bound of 0 they are
    // refused; with 4000 they are served at 5000, when they are exactly 4000 old, and refused one
    // later.
    book.Failed({10, 2});
    EXPECT_EQ(AnswerRead(p, book, 5000, 0, out), kGatewayTargetFailed);
    EXPECT_EQ(AnswerRead(p, book, 5000, 4000, out), kNoException);
    EXPECT_EQ(AnswerRead(p, book, 5001, 4000, out), kGatewayTargetFailed);

    // Fresh, and no older than its age, to the nanosecond.
    book.Read({10, 2}, values, 1000);
    // The second read made the values fresh again. At 5000 their age equals the limit of 4000 and
    // passes; at 5001 it is over, and from there the stale bound decides: 0 refuses, 4001 just
    // covers the age of 4001.
    EXPECT_EQ(AnswerRead(p, book, 5000, 0, out, 4000), kNoException);
    EXPECT_EQ(AnswerRead(p, book, 5001, 0, out, 4000), kGatewayTargetFailed);
    EXPECT_EQ(AnswerRead(p, book, 5001, 4001, out, 4000), kNoException) << "served as stale within its bound";

    // One register that was never read spoils the whole answer, however wide the stale bound:
    // there is no value to serve for it, and a partial answer is not given.
    const std::vector<uint8_t> wider = Request(1, 0x03, {0, 10, 0, 3});
    const Plan unread = MapRequest(wider.data(), static_cast<int>(wider.size()), Rules());
    EXPECT_EQ(AnswerRead(unread, book, 5000, 1000000, out), kGatewayTargetFailed) << "register 12 was never read";
}

// The served books answer what AnswerRead answers of the book put, for
// every read of a book of fresh, stale, written and never read registers,
// at times around each bound.
TEST(ReadAnswer, TheServedBooksAnswerAsTheBookWould)
{
    tools::RegisterBook book;
    const uint16_t values[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // The book mixes the states a read can meet: 0 to 3 read at 1000, 4 to 7 at 3000 with 6 and 7
    // failed since, 9 known only from a write at 2000, and 8 and 10 to 19 never read.
    book.Read({0, 4}, values, 1000);
    book.Read({4, 4}, values + 4, 3000);
    book.Failed({6, 2});
    book.Written(9, 99, 2000);
    // Long reads too: 20 to 99 read, 60 of them stale since.
    std::vector<uint16_t> more(80);
    for (size_t i = 0; i < more.size(); ++i)
        more[i] = static_cast<uint16_t>(200 + i);
    book.Read({20, 80}, more.data(), 3000);
    book.Failed({60, 1});
    std::vector<int> firsts;
    // The starts lie on and beside the places where the state changes, such as 19, 20 and 21 or
    // 59, 60 and 61, and at the end of the image. Every count from each start is then tried.
    for (int first : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 19, 20, 21, 33, 59, 60, 61, 98, 99})
        firsts.push_back(first);
    const int64_t maxAges[] = {0, 1500};
    const int64_t staleBounds[] = {0, 2500};
    for (int64_t maxAge : maxAges) {
        for (int64_t serveStale : staleBounds) {
            // The stale bound is fixed when the books are made and the age limit when a book is
            // put, whereas AnswerRead takes both with each call. The book goes to index 1 because
            // the requests below are for unit 3.
            ServedBooks served(2, serveStale);
            served.Put(1, book, maxAge);
            // The times come from the bounds: a block read at 1000 reaches the age limit of 1500
            // at 2500 and the stale bound of 2500 at 3500; one read at 3000 reaches them at 4500
            // and 5500. At 1000 itself, the later reads carry a time still ahead of now.
            for (int64_t now : {1000, 2500, 2501, 3499, 3500, 4500, 4501, 5500, 5501, 9000}) {
                for (int first : firsts) {
                    for (int count = 1; first + count <= tools::kImageRegisters; ++count) {
                        SCOPED_TRACE(testing::Message() << "age " << maxAge << ", stale " << serveStale << ", at "
                                                        << now << ": " << first << "+" << count);
                        const std::vector<uint8_t> r = Request(3, 0x03, {0, first, 0, count});
                        const Plan p = MapRequest(r.data(), static_cast<int>(r.size()), Rules());
                        uint16_t expected[tools::kImageRegisters] = {}, got[tools::kImageRegisters] = {};
                        const Exception e = AnswerRead(p, book, now, serveStale, expected, maxAge);
                        // The exceptions must agree before the values are looked at, since a
                        // refused read leaves nothing to compare. AnswerRead is the reference
                        // here; its own rules are tested above.
                        ASSERT_EQ(served.Answer(p, got, now), e);
                        if (e == kNoException) {
                            EXPECT_EQ(std::vector<uint16_t>(got, got + count),
                                      std::vector<uint16_t>(expected, expected + count));
                        }
                    }
                }
            }
        }
    }
    // Unit 3 maps to index 1, but these books hold a single station. The index has to be checked
    // against the number of stations and refused, not used to reach past the last one.
    ServedBooks none(1, 0);
    const std::vector<uint8_t> r = Request(3, 0x03, {0, 0, 0, 1});
    uint16_t out[1];
    EXPECT_EQ(none.Answer(MapRequest(r.data(), static_cast<int>(r.size()), Rules()), out, 1000),
              kGatewayPathUnavailable)
        << "station index 1 of one station";
}

// The loop puts books while the server's thread answers from them: every
// answer is one whole book as put, never part of one and part of the next.
TEST(ReadAnswer, AnAnswerIsOneBookAsPutWhileTheNextIsPut)
{
    tools::RegisterBook books[2];
    std::vector<uint16_t> values(tools::kImageRegisters);
    // One book holds only ones, the other only twos, so an answer drawn from both contains two
    // different numbers and can be told from a whole one without knowing which book was current.
    for (int b = 0; b < 2; ++b) {
        std::fill(values.begin(), values.end(), static_cast<uint16_t>(b + 1));
        books[b].Read({0, tools::kImageRegisters}, values.data(), 1000);
    }
    ServedBooks served(1, 0);
    // The first book is put before the thread starts, so there is something to answer from even if
    // the reader runs first.
    served.Put(0, books[0]);
    std::atomic<bool> done{false};
    std::thread loop([&] {
        for (int i = 0; i < 20000; ++i)
            served.Put(0, books[i % 2]);
        done = true;
    });
    const std::vector<uint8_t> r = Request(1, 0x03, {0, 0, 0, tools::kImageRegisters});
    const Plan p = MapRequest(r.data(), static_cast<int>(r.size()), Rules());
    long answers = 0, torn = 0;
    // The reading goes on for as long as books are being put, and for at least 1000 answers if the
    // putting ends early.
    while (!done || answers < 1000) {
        uint16_t got[tools::kImageRegisters];
        ASSERT_EQ(served.Answer(p, got, 2000), kNoException);
        // Adds 1 when some register differs from the first one, otherwise 0. The torn answers are
        // counted rather than stopping at the first, so the message can tell how frequent they
        // were.
        torn += std::count(got, got + tools::kImageRegisters, got[0]) != tools::kImageRegisters;
        ++answers;
    }
    loop.join();
    EXPECT_EQ(torn, 0) << "of " << answers << " answers";
}

sockaddr_storage Peer(const char* address)
{
    sockaddr_storage s{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&s);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&s);
    if (inet_pton(AF_INET, address, &v4->sin_addr) == 1)
        v4->sin_family = AF_INET;
    else if (inet_pton(AF_INET6, address, &v6->sin6_addr) == 1)
        v6->sin6_family = AF_INET6;
    return s;
}

TEST(AllowList, MatchesByNetwork)
{
    struct Case {
        std::vector<std::string> networks;
        const char* peer;
        bool allowed;
    } const cases[] = {
        {{}, "127.0.0.1", true},
        {{}, "127.9.8.7", true},
        {{}, "::1", true},
        {{}, "::ffff:127.0.0.1", true},
        {{}, "192.168.1.5", false},
        {{"192.168.10.0/24"}, "192.168.10.77", true},
        {{"192.168.10.0/24"}, "192.168.11.1", false},
        {{"192.168.10.0/24"}, "127.0.0.1", false},
        {{"192.168.10.0/24"}, "::ffff:192.168.10.3", true},
        {{"10.0.0.7"}, "10.0.0.7", true},
        {{"10.0.0.7"}, "10.0.0.8", false},
        {{"10.0.0.0/13"}, "10.7.255.255", true},
        {{"10.0.0.0/13"}, "10.8.0.0", false},
        {{"0.0.0.0/0"}, "203.0.113.9", true},
        {{"fd00::/8"}, "fd12::1", true},
        {{"fd00::/8"}, "fe80::1", false},
        {{"fd00::/8", "10.0.0.0/8"}, "10.1.2.3", true},
    };
    for (const Case& c : cases) {
        AllowList allow;
        for (const std::string& n : c.networks)
            ASSERT_TRUE(allow.Add(n)) << n;
        allow.DefaultToLoopback();
        const sockaddr_storage peer = Peer(c.peer);
        EXPECT_EQ(allow.Allows(reinterpret_cast<const sockaddr*>(&peer), sizeof peer), c.allowed)
            << c.peer << " against " << (c.networks.empty() ? "the default" : c.networks.front());
    }
}

TEST(AllowList, RefusesWhatIsNoNetwork)
{
    // One list takes all the bad texts, so the check at the end shows that a refused text leaves
    // no entry behind.
    AllowList allow;
    for (const char* bad :
         {"", "10.0.0.0/33", "::/129", "10.0.0/8", "host.example", "10.0.0.0/", "10.0.0.0/-1", "10.0.0.0/8x"})
        EXPECT_FALSE(allow.Add(bad)) << bad;
    EXPECT_TRUE(allow.empty());
}

TEST(ListenOption, TakesHostAndPort)
{
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        int port;
    } const cases[] = {
        {"127.0.0.1:1502", true, "127.0.0.1", 1502},
        {"0.0.0.0:502", true, "0.0.0.0", 502},
        {"*:502", true, "", 502},
        {"[::1]:1502", true, "::1", 1502},
        {"[::]:0", true, "::", 0},
        {"::1:1502", false, "", 0},
        {"127.0.0.1", false, "", 0},
        {":1502", false, "", 0},
        {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1:x", false, "", 0},
    };
    for (const Case& c : cases) {
        // Starting values that no row expects, so an output left unset after a success is noticed,
        // even where the expected host is empty, as for "*:502".
        std::string host = "unchanged";
        int port = -1;
        EXPECT_EQ(ParseListen(c.text, &host, &port), c.ok) << c.text;
        // What the outputs hold after a refusal is left open; callers may use them only when the
        // result is true.
        if (c.ok) {
            EXPECT_EQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

TEST(UnitMapOption, MovesStationsToOtherUnits)
{
    const std::vector<int> stations = {1, 3};
    ServeRules rules = Rules();
    std::string why;
    // An entry reads unit=station, and the rules hold the station's index in the list, not its
    // number: 17=3 stores 1, as station 3 is second. A station that is mapped loses its own unit
    // unless the map names that too, hence -1 for units 1 and 3.
    ASSERT_TRUE(ParseUnitMap("17=3,18=1", stations, &rules, &why)) << why;
    EXPECT_EQ(rules.stationOfUnit[17], 1);
    EXPECT_EQ(rules.stationOfUnit[18], 0);
    EXPECT_EQ(rules.stationOfUnit[1], -1);
    EXPECT_EQ(rules.stationOfUnit[3], -1);

    // A swap, and a station kept under its own unit beside a new one.
    rules = Rules();
    // ParseUnitMap changes the rules it is given, so each map starts from new ones. In a swap each
    // unit is given up by one station and taken by the other, which must not count as a clash.
    ASSERT_TRUE(ParseUnitMap("1=3,3=1", stations, &rules, &why)) << why;
    EXPECT_EQ(rules.stationOfUnit[1], 1);
    EXPECT_EQ(rules.stationOfUnit[3], 0);
    rules = Rules();
    ASSERT_TRUE(ParseUnitMap("3=3,30=3", stations, &rules, &why)) << why;
    EXPECT_EQ(rules.stationOfUnit[3], 1);
    EXPECT_EQ(rules.stationOfUnit[30], 1);

    // "3=1" fails where the swap passed, because station 3 is not moved and still has unit 3. The
    // others name a station that is not in the list, give one unit to two stations, use a unit
    // that is too large or lack a part.
    for (const char* bad : {"3=1", "5=2", "7=1,7=3", "256=1", "x", "1=", "=1"}) {
        rules = Rules();
        EXPECT_FALSE(ParseUnitMap(bad, stations, &rules, &why)) << bad;
    }
}

}  // namespace
}  // namespace tavkon::modbus
