// The pieces the server's one thread is made of, each on its own: a
// client's bytes framed into requests and its answers held while its socket
// is full (over a socket pair), libmodbus's normal replies, and the handoff
// of writes to the polling loop and back.
#include "modbus/connection.h"
#include "modbus/libmodbus_replies.h"
#include "modbus/write_handoff.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace tavkon::modbus {
namespace {

using Bytes = std::vector<uint8_t>;

// A request of `pduLength` bytes after the MBAP header and unit: function
// 0x41 and the bytes 1, 2, 3...
Bytes RequestOf(uint16_t transaction, int pduLength)
{
    // The length field counts the unit byte and the PDU but not the six bytes before it.
    // RequestOf(2, 5) has 6 there and is 12 bytes long in all.
    const int count = 1 + pduLength;
    Bytes r = {uint8_t(transaction >> 8), uint8_t(transaction), 0, 0, uint8_t(count >> 8), uint8_t(count), 1, 0x41};
    for (int i = 1; i < pduLength; ++i)
        r.push_back(uint8_t(i));
    return r;
}

// A connected pair of stream sockets, the server's end non-blocking.
class Pair {
public:
    Pair()
    {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
        const int small = 4096;
        // Small buffers from the server's end to the peer, so that a test can fill the way with a
        // moderate amount of data and see a send stop.
        setsockopt(fds_[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        setsockopt(fds_[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    ~Pair()
    {
        for (int fd : fds_)
            if (fd >= 0)
                close(fd);
    }
    int server() const { return fds_[0]; }
    // A failed ASSERT_EQ returns from Send only: the calling test is marked failed but goes on.
    void Send(const Bytes& b) { ASSERT_EQ(send(fds_[1], b.data(), b.size(), 0), ssize_t(b.size())); }
    // All the peer can read now.
    Bytes Drain()
    {
        Bytes got;
        uint8_t chunk[65536];
        ssize_t n;
        // MSG_DONTWAIT ends the loop once the socket is empty; a blocking recv would hang here, as
        // the same thread plays both ends.
        while ((n = recv(fds_[1], chunk, sizeof chunk, MSG_DONTWAIT)) > 0)
            got.insert(got.end(), chunk, chunk + n);
        return got;
    }
    void ClosePeer()
    {
        close(fds_[1]);
        // Marks the end as closed, so that the destructor does not close a number the system may
        // have given to another file since.
        fds_[1] = -1;
    }

private:
    int fds_[2] = {-1, -1};
};

// Every whole request after receiving what has come.
std::vector<Bytes> Framed(Connection& c, Connection::Framed* last)
{
    // One Receive for each call, and it must bring something: a caller sends before it calls this.
    EXPECT_EQ(c.Receive(), Connection::Received::Bytes);
    std::vector<Bytes> requests;
    const uint8_t* r = nullptr;
    int length = 0;
    // Each request is copied before Next is called again. What ended the loop stays in `last`, so
    // a caller can tell bytes still missing from bytes that can't be framed.
    while ((*last = c.Next(&r, &length)) == Connection::Framed::Request)
        requests.emplace_back(r, r + length);
    return requests;
}

// The requests are 8, 12 and 260 bytes long, so the cuts fall at 11, 120 and 280. Each round
// completes exactly one request: a with 3 bytes of b left over, b with 100 bytes of c, then c with
// nothing left.
TEST(ServingConnection, FramesRequestsOfAnyLengthHoweverTheirBytesArrive)
{
    // The shortest request, one of the length read requests have, and the
    // longest, cut at a point inside each header and body.
    const Bytes a = RequestOf(1, 1), b = RequestOf(2, 5), c = RequestOf(3, 253);
    Bytes stream = a;
    stream.insert(stream.end(), b.begin(), b.end());
    stream.insert(stream.end(), c.begin(), c.end());
    // Ties the 253 above to the limit: 7 bytes of header and unit plus a PDU of 253 make 260, the
    // longest request that can be framed.
    ASSERT_EQ(c.size(), size_t(kMaxAdu));
    Pair pair;
    Connection connection(pair.server());
    Connection::Framed last;
    // Up to the middle of b's header, then into c's body, then the rest.
    const size_t cuts[] = {a.size() + 3, a.size() + b.size() + 100, stream.size()};
    std::vector<Bytes> got;
    size_t at = 0;
    for (size_t cut : cuts) {
        pair.Send(Bytes(stream.begin() + long(at), stream.begin() + long(cut)));
        at = cut;
        for (Bytes& r : Framed(connection, &last))
            got.push_back(r);
        // Next says Partial after the last cut too, when no byte is left. Only partial() tells a
        // request begun from an empty buffer, as the next line checks.
        EXPECT_EQ(last, Connection::Framed::Partial);
        EXPECT_EQ(connection.partial(), cut != stream.size()) << "after " << cut << " bytes";
    }
    EXPECT_EQ(got, (std::vector<Bytes>{a, b, c}));
}

TEST(ServingConnection, AHeaderNoModbusClientSendsCannotBeFramed)
{
    struct Case {
        const char* name;
        Bytes header;  // transaction, protocol, length, unit
        Connection::Framed framed;
    };
    // Each case sends a header without a body, so Garbage has to be decided from the header alone.
    // The length counts from the unit on: 254 is the unit and a PDU of 253, and 255 is one byte
    // too many.
    const Case cases[] = {
        {"protocol 1", {0, 1, 0, 1, 0, 6, 1}, Connection::Framed::Garbage},
        {"length 1: a unit and no function", {0, 1, 0, 0, 0, 1, 1}, Connection::Framed::Garbage},
        {"length 255: more than an ADU holds", {0, 1, 0, 0, 0, 255, 1}, Connection::Framed::Garbage},
        {"length 254, the most, not yet whole", {0, 1, 0, 0, 0, 254, 1}, Connection::Framed::Partial},
        {"six bytes of a header", {0, 1, 0, 0, 0, 6}, Connection::Framed::Partial},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Pair pair;
        Connection connection(pair.server());
        pair.Send(k.header);
        Connection::Framed last;
        EXPECT_TRUE(Framed(connection, &last).empty());
        EXPECT_EQ(last, k.framed);
    }
}

TEST(ServingConnection, SaysWhenThePeerHasClosedAndWhenNothingCame)
{
    Pair pair;
    Connection connection(pair.server());
    // Nothing has been sent yet, so a Receive that waited for bytes would hang the test here.
    EXPECT_EQ(connection.Receive(), Connection::Received::Nothing);
    pair.ClosePeer();
    EXPECT_EQ(connection.Receive(), Connection::Received::Closed);
}

TEST(ServingConnection, HoldsAnswersTheSocketCannotTakeAndSendsThemInOrderLater)
{
    Pair pair;
    Connection connection(pair.server());
    // Far more than both small buffers hold: answers numbered by their bytes.
    Bytes all;
    // Each answer is 47 bytes, 188,000 in all. The transaction number differs in each, so an
    // answer lost, repeated or out of order shows in the final comparison.
    for (int i = 0; i < 4000; ++i) {
        const Bytes answer = RequestOf(uint16_t(i), 40);
        connection.Queue(answer.data(), int(answer.size()));
        all.insert(all.end(), answer.begin(), answer.end());
    }
    ASSERT_EQ(connection.Flush(), Connection::Sent::Blocked);
    EXPECT_TRUE(connection.sending());
    Bytes got;
    // Draining makes room and Flush fills it again, in turn. The bound on rounds turns a
    // connection that makes no progress into a failure instead of an endless loop.
    for (int round = 0; round < 1000 && connection.sending(); ++round) {
        const Bytes now = pair.Drain();
        got.insert(got.end(), now.begin(), now.end());
        const Connection::Sent sent = connection.Flush();
        ASSERT_NE(sent, Connection::Sent::Failed);
        EXPECT_EQ(sent == Connection::Sent::All, !connection.sending());
    }
    // The loop ends on a Flush, so the last bytes sent are still in the socket and have to be read
    // once more.
    const Bytes rest = pair.Drain();
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_FALSE(connection.sending());
    EXPECT_EQ(got, all);

    // With nothing held any more, a Flush to a closed peer has to report Failed rather than
    // Blocked, which would have a caller wait for room that never comes.
    const Bytes late = RequestOf(9, 3);
    connection.Queue(late.data(), int(late.size()));
    pair.ClosePeer();
    EXPECT_EQ(connection.Flush(), Connection::Sent::Failed);
}

// libmodbus's replies, written out from the Modbus application protocol's
// function definitions: transaction 0x1234, unit 7.
TEST(ServingLibmodbusReplies, AreTheNormalResponsesOfReadsAndWrites)
{
    LibmodbusReplies replies;
    std::string why;
    ASSERT_TRUE(replies.Open(&why)) << why;
    // registers(false) holds what function 03 reads and registers(true) what 04 reads. The two
    // bytes of each value differ, so a swapped byte order would show.
    replies.registers(false)[10] = 0x0102;
    replies.registers(false)[11] = 0xA0B0;
    replies.registers(true)[99] = 0xBEEF;
    struct Case {
        const char* name;
        Bytes request;
        Bytes reply;
    };
    // A read's reply has the length 3 + 2 for each register (unit, function, byte count, values):
    // 7 for two registers, 5 for one. A write's reply is always 6, however many registers were
    // written.
    const Case cases[] = {
        {"03 of registers 10 and 11",
         {0x12, 0x34, 0, 0, 0, 6, 7, 0x03, 0, 10, 0, 2},
         {0x12, 0x34, 0, 0, 0, 7, 7, 0x03, 4, 0x01, 0x02, 0xA0, 0xB0}},
        {"04 of register 99",
         {0x12, 0x34, 0, 0, 0, 6, 7, 0x04, 0, 99, 0, 1},
         {0x12, 0x34, 0, 0, 0, 5, 7, 0x04, 2, 0xBE, 0xEF}},
        {"06 echoes the request",
         {0x12, 0x34, 0, 0, 0, 6, 7, 0x06, 0, 20, 0x05, 0xDC},
         {0x12, 0x34, 0, 0, 0, 6, 7, 0x06, 0, 20, 0x05, 0xDC}},
        {"16 of two registers names them",
         {0x12, 0x34, 0, 0, 0, 11, 7, 0x10, 0, 20, 0, 2, 4, 0, 1, 0, 2},
         {0x12, 0x34, 0, 0, 0, 6, 7, 0x10, 0, 20, 0, 2}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // One byte more than the longest reply, so that the byte just after a reply exists at any
        // length and can be checked for its filler.
        Bytes reply(kMaxAdu + 1, 0xEE);
        const int length = replies.Build(k.request.data(), int(k.request.size()), reply.data());
        ASSERT_GT(length, 0);
        EXPECT_EQ(Bytes(reply.begin(), reply.begin() + length), k.reply);
        EXPECT_EQ(reply[size_t(length)], 0xEE) << "written past the reply";
    }
}

bool Readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    // A time-out of 0 looks at the descriptor without waiting, so false means that nothing is
    // signalled at this moment.
    return poll(&p, 1, 0) == 1;
}

TEST(ServingWriteHandoff, AWriteGoesToTheLoopAndComesBackWithItsOutcome)
{
    WriteHandoff handoff;
    Plan plan;
    plan.action = Action::Write;
    plan.first = 20;
    // The 42 names the client and comes back with the finished job, which is how an answer finds
    // its way to the connection that asked.
    const std::shared_ptr<WriteJob> job = handoff.Post(plan, 42);
    ASSERT_TRUE(job);
    EXPECT_TRUE(Readable(handoff.wakeFd()));
    EXPECT_FALSE(Readable(handoff.answeredFd()));
    const std::vector<std::shared_ptr<WriteJob>> taken = handoff.Take();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0], job);
    // Take has to clear the signal along with the queue; a descriptor left readable would wake a
    // polling loop again and again with no work for it.
    EXPECT_FALSE(Readable(handoff.wakeFd()));
    EXPECT_TRUE(handoff.TakeAnswered().empty());

    handoff.Finish(job, kGatewayTargetFailed);
    handoff.Finish(job, kNoException);  // late: the first outcome stands
    EXPECT_TRUE(Readable(handoff.answeredFd()));
    const std::vector<std::shared_ptr<WriteJob>> answered = handoff.TakeAnswered();
    // Finished twice but handed back once: a second entry would mean two answers to one request.
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0]->client, 42u);
    EXPECT_EQ(answered[0]->outcome, kGatewayTargetFailed);
    EXPECT_FALSE(Readable(handoff.answeredFd()));
    EXPECT_TRUE(handoff.TakeAnswered().empty());
}

TEST(ServingWriteHandoff, ClosingAnswersWhatWaitsAndRefusesWhatComes)
{
    WriteHandoff handoff;
    const std::shared_ptr<WriteJob> waiting = handoff.Post(Plan{}, 1);
    ASSERT_TRUE(waiting);
    // The job was never taken, so no loop will finish it. Close gives it an outcome itself, or its
    // client would wait for ever.
    handoff.Close();
    const std::vector<std::shared_ptr<WriteJob>> answered = handoff.TakeAnswered();
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0]->outcome, kServerDeviceFailure);
    // The job answered by Close is gone from the queue, so it can't still be written after its
    // client was told that it failed.
    EXPECT_TRUE(handoff.Take().empty());
    // After Close, Post returns null, so a caller has to check the job before it counts on an
    // answer.
    EXPECT_FALSE(handoff.Post(Plan{}, 2));
}

}  // namespace
}  // namespace tavkon::modbus
