// The misbehaving controller: its line and the thread that answers by its script.
#include "scripted_peer.h"

#include "simulator/simulator.h"
#include "simulator/transports.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <poll.h>
#include <unistd.h>

namespace tavkon::tooltest {

namespace {

// Plays a controller at the far end of a pseudo-terminal or a TCP connection and misbehaves as its
// script says. Start opens the line and then the thread; Run passes the host's bytes to a
// simulator and drops, damages or delays the answer, or takes the line away for a while. Delayed
// answers wait as Due entries in a queue that is emptied at the end of each turn of the loop. The
// script picks its victims by request number, counted from 1 across all lines. The destructor
// joins the thread before it touches what the thread uses.
struct Due {
    int64_t atMs;
    QByteArray bytes;
};

int64_t NowMs()
{
    return sim::SteadyNowNs() / 1000000;
}

// Gives up without a word once the line fails or the tries run out. A host that reads nothing
// holds it for about 100 waits of 10 ms, one second, so the thread still gets to see stop_.
void WriteSome(int fd, const QByteArray& bytes)
{
    int done = 0;
    for (int tries = 0; done < bytes.size() && tries < 100; ++tries) {
        const ssize_t n = write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n > 0) {
            done += static_cast<int>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 10);
        } else {
            return;
        }
    }
}

// The answer to a write is just "A\r", two bytes, and so is never taken for a read reply, which
// also carries data and two check digits.
bool IsReadReply(const QByteArray& reply)
{
    return reply.size() > 4 && reply.startsWith('A') && reply.endsWith('\r');
}

// The reply as the script has it sent.
QByteArray Misshape(QByteArray reply, const Script& script, int number)
{
    if (IsReadReply(reply)) {
        // Counts from the first request: with 3 it hits requests 1, 4 and 7. The check digits stay
        // as they were and no longer fit the data, unless checkOverStart works them out again
        // below.
        if (script.flipDigitEvery > 0 && (number - 1) % script.flipDigitEvery == 0)
            reply[1] = reply[1] == '0' ? '1' : '0';
        if (script.checkOverStart) {
            unsigned sum = 0;
            // The sum starts at index 0 and so takes in the leading 'A'; it stops before the last
            // three bytes, the two check digits and the '\r'.
            for (int i = 0; i < reply.size() - 3; ++i)
                sum += static_cast<uint8_t>(reply[i]);
            // Always two upper-case digits: a sum of 0x1A5 gives "A5" and a sum of 5 gives "05".
            reply.replace(reply.size() - 3, 2, QByteArray::number(sum & 0xFF, 16).toUpper().rightJustified(2, '0'));
        }
    }
    return reply + script.trailing;
}

}  // namespace

struct ScriptedPeer::Impl {
    std::string folder;  // pty: holds the link the host opens
    std::string linkPath;
    std::unique_ptr<sim::PtyPair> pty;
    // Made for either kind of line, but it listens only for TCP. Run resets it when the line goes
    // away, and an empty pointer there means the port has to be opened again.
    std::unique_ptr<sim::TcpListener> listener = std::make_unique<sim::TcpListener>();
    // Kept apart from the listener so that the line comes back on the port the host was told.
    int port = 0;
    int fd = -1;  // the line to the host: the pty master or the accepted socket

    bool OpenPty(std::string* error)
    {
        pty = std::make_unique<sim::PtyPair>();
        if (!pty->Open(error))
            return false;
        // symlink fails if the name exists. The host keeps using one path while the terminal
        // behind it may be another after each opening.
        unlink(linkPath.c_str());
        if (symlink(pty->slavePath().c_str(), linkPath.c_str()) != 0) {
            *error = "cannot link the pseudo-terminal";
            return false;
        }
        fd = pty->master();
        return true;
    }
};

ScriptedPeer::ScriptedPeer(Line kind, const Script& script) : kind_(kind), script_(script), impl_(new Impl) {}

ScriptedPeer::~ScriptedPeer()
{
    // Stop and join come first because the thread uses fd, the link and the listener without a
    // lock. The link must be gone before rmdir, which removes only an empty folder.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (kind_ == Line::Tcp && impl_->fd >= 0)
        close(impl_->fd);
    if (!impl_->linkPath.empty())
        unlink(impl_->linkPath.c_str());
    if (!impl_->folder.empty())
        rmdir(impl_->folder.c_str());
}

bool ScriptedPeer::Start(std::string* error)
{
    if (kind_ == Line::Pty) {
        const char* base = std::getenv("TMPDIR");
        // mkdtemp writes the folder's name over the X's, so it needs a string it can change. An
        // empty TMPDIR counts as unset.
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/tavkon-peer-XXXXXX";
        char* folder = pattern.data();
        if (!mkdtemp(folder)) {
            *error = "cannot make a folder";
            return false;
        }
        impl_->folder = folder;
        impl_->linkPath = impl_->folder + "/line";
        if (!impl_->OpenPty(error))
            return false;
        // A pseudo-terminal counts as a line as soon as it is open, a TCP line only once a host
        // has been accepted.
        lines_ = 1;
        if (!script_.preamble.isEmpty())
            WriteSome(impl_->fd, script_.preamble);  // waits in the pseudo-terminal for whoever opens it
    } else if (!impl_->listener->Listen("127.0.0.1", 0, error)) {
        return false;
    } else {
        impl_->port = impl_->listener->port();
    }
    // Last, when the line is ready: from here on the thread alone works on it until the destructor
    // has joined it.
    thread_ = std::thread([this] { Run(); });
    return true;
}

QStringList ScriptedPeer::Target() const
{
    if (kind_ == Line::Pty)
        return {"--port", QString::fromStdString(impl_->linkPath)};
    return {"--tcp", QString("127.0.0.1:%1").arg(impl_->port)};
}

void ScriptedPeer::Run()
{
    sim::SimSettings settings;
    settings.stations = script_.stations;
    sim::Simulator simulator(settings);
    std::deque<Due> late;
    QByteArray out;
    QByteArray garbage(4096, '\0');
    // The literal is five bytes, 'A', '\r', a zero byte, 'x' and '7', repeated over the whole
    // block.
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = "A\r\0x7"[i % 5];
    const int64_t startMs = NowMs();
    int64_t backAtMs = -1;  // when the line that went away comes back
    bool closedOnce = false;
    char buffer[512];
    while (!stop_) {
        Impl& line = *impl_;
        if (line.fd < 0) {
            if (kind_ == Line::Pty) {
                // Waits in slices of 10 ms instead of all at once, so that stop_ is noticed soon.
                if (NowMs() < backAtMs) {
                    poll(nullptr, 0, 10);
                    continue;
                }
                std::string why;
                if (!line.OpenPty(&why))
                    return;
                ++lines_;
            } else {
                if (!line.listener) {
                    if (NowMs() < backAtMs) {
                        poll(nullptr, 0, 10);
                        continue;
                    }
                    std::string why;
                    line.listener = std::make_unique<sim::TcpListener>();
                    if (!line.listener->Listen("127.0.0.1", line.port, &why))
                        return;
                }
                pollfd p{line.listener->fd(), POLLIN, 0};
                if (poll(&p, 1, 20) <= 0)
                    continue;
                line.fd = line.listener->Accept();
                if (line.fd < 0)
                    continue;
                ++lines_;
                // Only the first host gets the preamble; one that connects again does not.
                if (!script_.preamble.isEmpty() && lines_ == 1)
                    WriteSome(line.fd, script_.preamble);
            }
            simulator.NewLine();
        }
        pollfd p{line.fd, POLLIN, 0};
        // While answers are waiting or garbage is flowing the wait is 2 ms, so that a delayed
        // answer goes out close to its time; otherwise 20 ms is enough.
        const int ready = poll(&p, 1, script_.flood || !late.empty() ? 2 : 20);
        if (ready > 0) {
            const ssize_t n = read(line.fd, buffer, sizeof buffer);
            // End of file or a real error; EAGAIN and EINTR only mean that there is nothing yet. A
            // pseudo-terminal is kept open here for whoever opens it next.
            if (n <= 0 && !(n < 0 && (errno == EAGAIN || errno == EINTR))) {
                if (kind_ == Line::Tcp) {  // the host went away: wait for the next one
                    close(line.fd);
                    line.fd = -1;
                }
                continue;
            }
            if (n > 0) {
                const int before = simulator.requests;
                simulator.Receive(buffer, static_cast<int>(n), NowMs() - startMs);
                out.clear();
                simulator.TakeDue(NowMs() - startMs, out);
                // A frame may arrive in pieces. The simulator's count moves only when a request is
                // complete, so a piece of one uses up no request number.
                if (simulator.requests > before && !out.isEmpty() && !script_.flood) {
                    const int number = ++requests_;  // one request per frame: the host waits for each
                    const bool silent = script_.silentAfter >= 0 && number > script_.silentAfter;
                    const bool drop = (script_.dropEvery > 0 && (number - 1) % script_.dropEvery == 0) ||
                        script_.dropAt.count(number) > 0;
                    // Decided before Misshape, which may add trailing bytes that would make the
                    // comparison fail.
                    const bool write = out == "A\r";
                    out = Misshape(out, script_, number);
                    int lateMs = 0;
                    // A delay given for this very number wins over lateEvery, and that wins over
                    // the delay for writes.
                    if (script_.lateAt.count(number))
                        lateMs = script_.lateAt.at(number);
                    else if (script_.lateEvery > 0 && (number - 1) % script_.lateEvery == 0)
                        lateMs = script_.lateMs;
                    else if (write)
                        lateMs = script_.writeLateMs;
                    if (silent || drop || (write && script_.ignoreWrites)) {
                        // no reply
                    } else if (script_.inOrder && !late.empty()) {
                        // Never due before the answer queued last: if that one is due at 500 and
                        // this one would be at 450, it waits until 500. Without inOrder, a prompt
                        // answer is written at once and may overtake a delayed one.
                        const int64_t at = std::max(NowMs() + lateMs, late.back().atMs);
                        late.push_back({at, out});
                    } else if (lateMs > 0) {
                        late.push_back({NowMs() + lateMs, out});
                    } else {
                        WriteSome(line.fd, out);
                    }
                    // Happens once in the peer's life, after the answer to that request has been
                    // written or queued; a queued one is lost with the line.
                    if (!closedOnce && script_.closeAfter >= 0 && number >= script_.closeAfter) {
                        closedOnce = true;
                        late.clear();
                        if (kind_ == Line::Pty) {
                            unlink(line.linkPath.c_str());  // the device is gone, as when an adapter is unplugged
                            line.pty.reset();
                        } else {
                            close(line.fd);
                            line.listener.reset();  // and nothing answers a connection until it comes back
                        }
                        line.fd = -1;
                        backAtMs = NowMs() + script_.comeBackMs;
                        continue;
                    }
                }
            }
        }
        // What is due goes out in one write, so that replies due together
        // reach the host in one read.
        out.clear();
        // The queue is taken from the front only, so an answer waits for those queued before it.
        while (!late.empty() && late.front().atMs <= NowMs()) {
            out += late.front().bytes;
            late.pop_front();
        }
        if (!out.isEmpty())
            WriteSome(line.fd, out);
        if (script_.flood)
            WriteSome(line.fd, garbage);
    }
}

}  // namespace tavkon::tooltest
