// Where a reply ends in the bytes collected for it: after a known number of
// bytes, or at the first carriage return when the length is not known.
#ifndef TAVKON_TOOLS_COMMON_REPLY_CUT_H
#define TAVKON_TOOLS_COMMON_REPLY_CUT_H

namespace tavkon::tools {

// `buffer` holds `got` bytes, of which the first `before` were looked at by
// an earlier call (0 <= before <= got). `want` > 0: the reply is that long;
// `want` < 0: it ends with the first carriage return. Returns the reply's
// length once it is complete (bytes after it belong to no request), else 0.
int CompleteReplyLength(const char* buffer, int before, int got, int want);

// The bytes handed on for a reply that did not complete: what came, at most
// `want` of them when the length is known.
int IncompleteReplyLength(int got, int want);

}  // namespace tavkon::tools

#endif
