// A controller that misbehaves on purpose, on a pseudo-terminal or a TCP
// port, in a thread of the test: it answers from the simulator's model but
// sends stale bytes first, answers late, drops replies, floods the line,
// falls silent, drops the line, garbles a digit, computes its check
// characters otherwise, ignores writes, acknowledges them late, answers in
// turn behind a late reply or sends bytes after a reply, as its script says.
#ifndef TAVKON_TESTS_TOOLS_SCRIPTED_PEER_H
#define TAVKON_TESTS_TOOLS_SCRIPTED_PEER_H

#include "tool_runs.h"

#include <QByteArray>
#include <QStringList>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tavkon::tooltest {

struct Script {
    QByteArray preamble;  // waiting on the line before the host's first frame
    bool flood = false;   // bytes without end, and no replies
    int lateEvery = 0;    // requests 1, 1 + n, 1 + 2n... are answered lateMs late
    int lateMs = 0;
    std::map<int, int> lateAt;  // request number -> how late its reply goes out, in ms
    int writeLateMs = 0;        // every write's acknowledgement goes out this late
    // A reply never overtakes a late one: it goes out right behind it, in the
    // same write, as from a controller that answers its requests in turn.
    bool inOrder = false;
    int dropEvery = 0;             // requests 1, 1 + n, 1 + 2n... get no reply
    std::set<int> dropAt;          // request numbers that get no reply
    int silentAfter = -1;          // requests answered before the peer falls silent for good
    int closeAfter = -1;           // requests answered before the line goes away once (then it comes back)
    int comeBackMs = 300;          // how long the line stays away (over TCP nothing listens meanwhile)
    int flipDigitEvery = 0;        // read replies to requests 1, 1 + n... get a data digit changed, their check not
    bool checkOverStart = false;   // read replies' check characters sum the "A" too: computed otherwise
    bool ignoreWrites = false;     // write requests get no reply
    QByteArray trailing;           // sent right after every reply, in the same write
    std::vector<int> stations{1};  // answered, each from a model of its own
};

class ScriptedPeer {
public:
    ScriptedPeer(Line kind, const Script& script);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    bool Start(std::string* error);
    // The tavkon-poll options that reach this peer.
    QStringList Target() const;

    int requests() const { return requests_.load(); }
    int lines() const { return lines_.load(); }  // times a host got onto the line

private:
    struct Impl;
    void Run();

    Line kind_;
    Script script_;
    std::unique_ptr<Impl> impl_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::atomic<int> lines_{0};
};

}  // namespace tavkon::tooltest

#endif
