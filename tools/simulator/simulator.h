// One simulated controller on one line: requests are cut from the incoming
// bytes, answered from the register model, and the replies go out through
// the fault injector, some of them late.
#ifndef TAVKON_TOOLS_SIM_SIMULATOR_H
#define TAVKON_TOOLS_SIM_SIMULATOR_H

#include "common/clock.h"
#include "simulator/faults.h"
#include "simulator/protocol.h"
#include "simulator/register_model.h"

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavkon::sim {

struct SimSettings {
    std::vector<int> stations{1};  // each answered from a model of its own
    Variant variant = Variant::Ascii;
    bool live = false;
    FaultSettings faults;
    int gapMs = 100;  // a binary frame left incomplete for this long is dropped
};

class Simulator {
public:
    explicit Simulator(const SimSettings& settings);

    // The first station's model, or that of `station` (null if not served).
    RegisterModel& model() { return stations_.front().model; }
    RegisterModel* model(int station);
    const FaultInjector& faults() const { return faults_; }

    // Bytes that arrived at `nowMs` (ms on the simulator's clock).
    void Receive(const char* data, int size, int64_t nowMs);
    // A pause on the line: drops a half-received binary frame.
    void LineIdle();
    // A new connection: nothing half received, no late reply for the last one.
    void NewLine();
    bool FramePending() const;
    int gapMs() const { return settings_.gapMs; }
    // Whether the time bytes arrive at matters: to a live model, to faults,
    // to a reply held back or to a binary frame's gap. When it does not,
    // the times given to Receive and TakeDue are not looked at.
    bool Timed() const;

    // Earliest time a queued reply is due, or -1 when none waits.
    int64_t NextDue() const;
    // Takes the replies due at `nowMs`, in order. The bytes stay valid until
    // the simulator is next given bytes, a new line or this call.
    std::string_view TakeDue(int64_t nowMs);
    // The same, appended to `out`.
    void TakeDue(int64_t nowMs, QByteArray& out);

    // Called with a line of text for every request and reply, when set.
    std::function<void(const std::string&)> log;

    int requests = 0;
    int replies = 0;

private:
    void Handle(std::string_view frame, int64_t nowMs);
    // The way of a reply that is logged, meets the faults or stays behind a
    // late one: as a copy of its own.
    void Deliver(std::string_view frame, QByteArray reply, int64_t nowMs);
    // Not inlined: the copy's set-up stays off the way of a reply sent in place.
    [[gnu::noinline]] void DeliverCopy(std::string_view frame, const char* reply, int size, int64_t nowMs);
    // Room for `size` more bytes after the replies due at once.
    char* ReadyRoom(int size);
    void TakeLateReplies(int64_t nowMs);
    void AppendReady(const char* bytes, int size);

    struct Outgoing {
        int64_t due;
        QByteArray bytes;
    };

    struct Station {
        explicit Station(int number) : number(number), ascii(model, number), binary(model, number) {}
        int number;
        RegisterModel model;
        AsciiResponder ascii;
        BinaryResponder binary;
    };

    // The station a request is for, by the number it carries; null when no
    // station answers to it. One look-up however many stations are served.
    Station* Addressed(std::string_view frame);
    // The reply of every station to a request none is singled out by (a
    // binary write to station 0): stored by all, answered by none.
    int AnswerAll(std::string_view frame, char* reply);

    SimSettings settings_;
    std::deque<Station> stations_;  // a deque: the responders hold on to their model
    Station* byNumber_[256] = {};   // the first station answering to each number
    AsciiFramer asciiFramer_;
    BinaryFramer binaryFramer_;
    FaultInjector faults_;
    std::deque<Outgoing> outgoing_;
    // Replies due at once, queued while outgoing_ is empty: the first
    // readySize_ bytes. It only grows, so that a reply allocates nothing.
    std::vector<char> ready_;
    int readySize_ = 0;
};

// A wake-up for a serving loop in another thread.
class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;
    void Raise();
    bool Raised() const;
    int fd() const { return fds_[0]; }

private:
    int fds_[2] = {-1, -1};
};

enum class ServeEnd { Stopped, Closed, Idle, Failed };

// Serves requests arriving on `fd` until the peer closes it, the stop signal
// is raised (when given) or an I/O error occurs. `clockStart` is the steady
// clock reading in ns at which the simulator's time 0 lies. With
// `blockingReads` the descriptor is made blocking and, while nothing is
// timed, read without a poll() first: only for a thread that a signal
// raising `stop` interrupts (a read that waits is ended by that signal, not
// by the stop signal's descriptor), on a line whose read waits for a byte.
// With `idleMs` above 0 (a socket only) it also ends, with Idle, once the
// peer has sent nothing for that long and no reply is waiting to go out.
ServeEnd Serve(Simulator& simulator, int fd, const StopSignal* stop, int64_t clockStartNs, bool blockingReads = false,
               int idleMs = 0);

using tools::SteadyNowNs;

}  // namespace tavkon::sim

#endif
