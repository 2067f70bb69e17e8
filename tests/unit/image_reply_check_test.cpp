// The form check of a reply: received length within the buffer, closing
// carriage return, leading "A", then the direction of the head request.
#include "image/reply_check.h"
#include "support/test_host.h"

#include <climits>
#include <ostream>

namespace tavkon::test {
namespace {

struct ReplyCase {
    const char* what;
    QByteArray reply;
    int32_t length;
    int32_t direction;
    ReplyStatus expected;
};

void PrintTo(const ReplyCase& c, std::ostream* os)
{
    *os << c.what;
}

class CheckReplyTest : public DriverTest, public ::testing::WithParamInterface<ReplyCase> {
protected:
    ReplyStatus Check(const QByteArray& reply, int32_t length, int32_t direction)
    {
        PendingFrame head;
        head.variable.direction = direction;
        return tavkon::CheckReply(head, reply, length);
    }
};

TEST_P(CheckReplyTest, JudgesTheReply)
{
    const ReplyCase& c = GetParam();
    EXPECT_EQ(Check(c.reply, c.length, c.direction), c.expected) << c.what;
}

const QByteArray kWriteReply("A\r", 2);
const QByteArray kReadReply("A7F9Q\r", 6);

INSTANTIATE_TEST_SUITE_P(
    Replies, CheckReplyTest,
    ::testing::Values(ReplyCase{"write reply to a write", kWriteReply, 2, 1, ReplyToWrite},
                      ReplyCase{"write reply to a read", kWriteReply, 2, 0, ReplyToRead},
                      ReplyCase{"read reply, any two characters before the end", kReadReply, 6, 0, ReplyToRead},
                      ReplyCase{"read reply to a write", kReadReply, 6, 1, ReplyToWrite},
                      ReplyCase{"binary write reply, middle bytes not examined",
                                Bytes({0x41, 0, 0xFF, 0x0D, 0x41, 7, 8, 0x0D}), 8, 1, ReplyToWrite},
                      ReplyCase{"bytes after the terminator are ignored", QByteArray("A\rA7F00", 7), 2, 1,
                                ReplyToWrite},
                      ReplyCase{"direction 2", kWriteReply, 2, 2, ReplyInvalid},
                      ReplyCase{"direction -1", kReadReply, 6, -1, ReplyInvalid},
                      ReplyCase{"length 0", kWriteReply, 0, 1, ReplyInvalid},
                      ReplyCase{"length 0 on an empty buffer", QByteArray(), 0, 0, ReplyInvalid},
                      ReplyCase{"length 1 on an empty buffer", QByteArray(), 1, 0, ReplyInvalid},
                      ReplyCase{"negative length", kWriteReply, -1, 1, ReplyInvalid},
                      ReplyCase{"most negative length", kWriteReply, INT_MIN, 1, ReplyInvalid},
                      ReplyCase{"length one past the buffer", kWriteReply, 3, 1, ReplyInvalid},
                      ReplyCase{"largest length", kReadReply, INT_MAX, 0, ReplyInvalid},
                      ReplyCase{"line feed for the carriage return", QByteArray("A7F00\n", 6), 6, 0, ReplyInvalid},
                      ReplyCase{"length stops short of the carriage return", kReadReply, 5, 0, ReplyInvalid},
                      ReplyCase{"lower-case a", QByteArray("a\r", 2), 2, 1, ReplyInvalid},
                      ReplyCase{"wrong first byte of a read reply", QByteArray("B7F00\r", 6), 6, 0, ReplyInvalid},
                      ReplyCase{"carriage return alone", QByteArray("\r", 1), 1, 1, ReplyInvalid},
                      ReplyCase{"A alone", QByteArray("A", 1), 1, 1, ReplyInvalid}));

}  // namespace
}  // namespace tavkon::test
