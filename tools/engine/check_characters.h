// The two check characters of an ASCII read reply, verified by the host: the
// driver takes a reply on its length and its first and last byte alone.
#ifndef TAVKON_TOOLS_COMMON_CHECK_CHARACTERS_H
#define TAVKON_TOOLS_COMMON_CHECK_CHARACTERS_H

namespace tavkon::tools {

enum class CheckVerdict {
    NotApplicable,  // no "A" ... carriage return frame with room for two check characters
    Good,
    Bad,
};

struct ReplyCheck {
    CheckVerdict verdict = CheckVerdict::NotApplicable;
    int sent = -1;      // the value the two characters spell; -1 when they are no hex digits
    int computed = -1;  // the low 8 bits of the byte sum of the data characters
};

// `reply` of `length` bytes answering an ASCII read: "A", the data
// characters, two hex digits (either case) of the low 8 bits of the data
// characters' byte sum, a carriage return.
ReplyCheck CheckReadReply(const char* reply, int length);

}  // namespace tavkon::tools

#endif
