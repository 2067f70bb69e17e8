// The one way a write reaches a controller from any face: one gate that says
// whether it may go out at all, one write per register with the host at a
// time (the host and the driver would fold a second one into the first,
// which would then report a value it never wrote), newer-wins folding of a
// waiting write where the face asks for it, and exactly one outcome for
// every write submitted, with its reason.
#ifndef TAVKON_TOOLS_ENGINE_WRITE_DESK_H
#define TAVKON_TOOLS_ENGINE_WRITE_DESK_H

#include "engine/host.h"
#include "engine/write_gate.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tavkon::tools {

struct WriteOrder {
    int station = -1;
    int reg = -1;
    int value = 0;
    long tag = 0;  // the face's own, handed back with the outcome
};

enum class WriteEnd {
    Acknowledged,  // the controller said it got the value
    Refused,       // it could not go out at all; nothing was sent
    GivenUp,       // sent, or about to be, and not acknowledged; the reason says which
    Superseded,    // a newer write to the register took its place before it was sent
};

struct WriteOutcome {
    WriteOrder order;
    WriteEnd end = WriteEnd::GivenUp;
    int code = 0;              // the driver's result code where a request ended it; 0 otherwise
    std::string reason;        // empty for Acknowledged
    long supersededBy = -1;    // Superseded: the newer write's tag
    bool sent = false;         // a frame of it went out (GivenUp: the controller may have it)
    bool reachedHost = false;  // it was handed to the host, whose record tells of it too
};

class WriteDesk {
public:
    static constexpr size_t kMaxOpen = 256;  // the default bound of open()

    explicit WriteDesk(WriteGate gate) : gate_(std::move(gate)) {}

    const WriteGate& gate() const { return gate_; }
    void SetMostOpen(size_t most) { mostOpen_ = most; }

    enum class Fold { Queue, NewerWins };
    // Takes a write; one refused (by the gate, or the most open already) or
    // given up (the line down, a station that does not answer) is answered
    // at once.
    void Submit(const WriteOrder& order, Fold fold);
    // Drops the waiting writes with `tag` without an outcome (the face
    // answers for them itself); how many there were.
    size_t Withdraw(long tag);
    // Whether a write with `tag` is with the host now.
    bool Handed(long tag) const;

    // Every outcome, on the engine's thread.
    std::function<void(const WriteOutcome&)> onOutcome;

    // The engine's side. Hands `station`'s waiting writes, one per
    // register, to `queue` (the host's QueueWrite: its id of the write, or
    // -1 when it refused it), in the order they came.
    void HandOver(int station, const std::function<int(const WriteOrder&)>& queue);
    // The host finished one of the writes handed to it.
    void Finished(const WriteRecord& record);
    // The writes not yet with the host at `station` (every station for -1)
    // end as GivenUp for `reason`; nothing of them was sent.
    void GiveUpWaiting(int station, const std::string& reason);
    // While set, Submit refuses with this reason (the line is down, say);
    // empty lets writes in again.
    void SetClosed(const std::string& reason) { closed_ = reason; }
    // A station that does not answer: its writes are given up at once.
    void SetAnswering(int station, bool answering);

    size_t open() const { return waiting_.size() + handed_.size(); }
    size_t waiting() const { return waiting_.size(); }

private:
    bool Handed(int station, int reg) const;
    bool Answering(int station) const;
    void Tell(const WriteOutcome& outcome);

    WriteGate gate_;
    std::deque<WriteOrder> waiting_;    // in arrival order
    std::map<int, WriteOrder> handed_;  // by the host's write id
    std::vector<int> silent_;           // stations that do not answer now
    std::string closed_;
    size_t mostOpen_ = kMaxOpen;
};

}  // namespace tavkon::tools

#endif
