// What the simulated controller answers: complete request frames in, reply
// bytes out (empty when the controller stays silent), and the framers that
// cut complete requests out of a byte stream.
#ifndef TAVKON_TOOLS_SIM_PROTOCOL_H
#define TAVKON_TOOLS_SIM_PROTOCOL_H

#include "simulator/register_model.h"

#include <QByteArray>

#include <cstdint>
#include <string_view>

namespace tavkon::sim {

enum class Variant { Ascii, Binary };

// The longest ASCII request is the 27-byte "M" write.
constexpr int kLongestAsciiRequest = 27;
// The shortest binary request: 21 header bytes and the check byte.
constexpr int kShortestBinaryRequest = 22;

// The longest reply, the 78 bytes of the "x" block: the room a reply is
// built in.
constexpr int kLongestReply = 78;

// Hex-text requests: ">", station digits, command, values, check digits, CR.
// A frame with a bad check value or for another station gets no reply.
class AsciiResponder {
public:
    AsciiResponder(RegisterModel& model, int station) : model_(model), station_(station & 0xFF) {}
    // Writes the reply to `frame` into `reply` (room for kLongestReply bytes)
    // and returns its size, 0 for none.
    int Answer(std::string_view frame, char* reply);
    // The same as a copy, for a caller that holds the reply on its own.
    QByteArray Answer(const QByteArray& frame);

private:
    static constexpr int kReadRequestSize = 7;
    // The reply kept for the very same read request, while the model's
    // version stays; 0 when there is none.
    int KnownReply(std::string_view frame, char* reply) const;
    // Out of line, so that a known reply's way stays short.
    [[gnu::noinline]] int AnswerChecked(std::string_view frame, char* reply);
    int ReadReply(std::string_view frame, char* reply);
    int BuildReadReply(char command, char* reply) const;

    // The last reply of each read command and the request it answered,
    // kept while the model's version stays: a poll that asks the same
    // again copies it instead of checking and building it anew.
    struct CachedReply {
        uint32_t version = 0;
        int size = 0;  // 0: none built yet
        char request[kReadRequestSize] = {};
        char bytes[kLongestReply] = {};
    };
    RegisterModel& model_;
    int station_;
    CachedReply cached_[6];  // "t", "v", "a", "s", "x", "b"
};

// Binary writes: length byte, 20 header bytes, data, check byte. Station 0 is
// a broadcast: stored, never answered.
class BinaryResponder {
public:
    BinaryResponder(RegisterModel& model, int station) : model_(model), station_(station & 0xFF) {}
    // As AsciiResponder::Answer.
    int Answer(std::string_view frame, char* reply);
    QByteArray Answer(const QByteArray& frame);

private:
    RegisterModel& model_;
    int station_;
};

// Collects bytes from ">" to the next carriage return; anything outside a
// frame is line noise and is skipped. A read's bytes are scanned in runs,
// not taken one at a time.
class AsciiFramer {
public:
    // Takes bytes from the `size` at `data` up to the end of the first frame
    // they complete and returns how many it took. When they completed one,
    // Complete() is true and frame() holds it until the next call.
    int Take(const char* data, int size);
    bool Complete() const { return complete_; }
    std::string_view frame() const { return {frame_, static_cast<size_t>(size_)}; }
    bool Pending() const { return size_ > 0 && !complete_; }
    void Reset();

private:
    // Any bytes, the way of all but a whole read request (out of line, so
    // that the way of one stays short).
    [[gnu::noinline]] int TakeRuns(const char* data, int size);

    char frame_[kLongestAsciiRequest];
    int size_ = 0;  // bytes collected from the ">" on
    bool complete_ = false;
};

// Cuts frames by their leading length byte; the caller resets a frame left
// half done by a pause on the line.
class BinaryFramer {
public:
    // As AsciiFramer::Take.
    int Take(const char* data, int size);
    bool Complete() const { return complete_; }
    std::string_view frame() const { return {frame_, static_cast<size_t>(size_)}; }
    bool Pending() const { return size_ > 0 && !complete_; }
    void Reset();

private:
    char frame_[255];  // the length byte's largest value
    int size_ = 0;
    bool complete_ = false;
};

// The value of every hex digit character, either case, and -1 for any other
// byte: a request's digits are read a look-up each.
struct HexValues {
    int8_t of[256] = {};

    constexpr HexValues()
    {
        for (int c = 0; c < 256; ++c) {
            if (c >= '0' && c <= '9')
                of[c] = static_cast<int8_t>(c - '0');
            else if (c >= 'A' && c <= 'F')
                of[c] = static_cast<int8_t>(c - 'A' + 10);
            else if (c >= 'a' && c <= 'f')
                of[c] = static_cast<int8_t>(c - 'a' + 10);
            else
                of[c] = -1;
        }
    }
};
inline constexpr HexValues kHexValues;

inline int HexDigitValue(char c)
{
    return kHexValues.of[static_cast<uint8_t>(c)];
}

// A binary write to station 0: every station stores it, none answers.
bool IsBroadcast(std::string_view binaryFrame);

// The low 8 bits of the byte sum of `count` bytes from `from`.
unsigned SumLow8(std::string_view bytes, int from, int count);

}  // namespace tavkon::sim

#endif
