// Collecting one reply from the chunks a line delivers: complete after a
// known number of bytes, or at the first carriage return when the length is
// not known; whatever comes past its end belongs to no request.
#ifndef TAVKON_TOOLS_COMMON_REPLY_COLLECTOR_H
#define TAVKON_TOOLS_COMMON_REPLY_COLLECTOR_H

namespace tavkon::tools {

class ReplyCollector {
public:
    // `want` > 0: the reply is that long; `want` < 0: it ends with the first
    // carriage return. The bytes go into `buffer`, at most `capacity`.
    ReplyCollector(char* buffer, int capacity, int want) : buffer_(buffer), capacity_(capacity), want_(want) {}

    // Where the next read goes, and how much it may take.
    char* space() const { return buffer_ + got_; }
    int room() const { return capacity_ - got_; }
    // `n` bytes (0 < n <= room()) were read into space(). True once the
    // reply is complete.
    bool Took(int n);

    bool complete() const { return length_ > 0; }
    // The bytes to hand on: the whole reply once complete, else what came,
    // at most `want` of it.
    int length() const
    {
        if (complete())
            return length_;
        return want_ > 0 && got_ > want_ ? want_ : got_;
    }
    // Bytes past the reply's end, or the reply not complete: the line needs
    // settling before the next frame.
    bool unsettled() const { return !complete() || got_ > length_; }
    int got() const { return got_; }

private:
    char* buffer_;
    int capacity_;
    int want_;
    int got_ = 0;
    int length_ = 0;  // set once complete
};

}  // namespace tavkon::tools

#endif
