// The Modbus TCP side: one thread serves every client within --max-clients,
// each on a non-blocking socket watched by epoll (any descriptor number).
// A request is framed by its MBAP header's length, mapped, and answered at
// once from the served books; a write is posted to the polling loop and the
// client's answer parked until the loop has its outcome, its next requests
// after it, while the other clients go on being served. libmodbus listens
// and builds the normal replies. A new client at --max-clients takes the
// place of the one idle longest. The thread never waits for the line or for
// a client.
#ifndef TAVKON_TOOLS_MODBUS_SERVER_H
#define TAVKON_TOOLS_MODBUS_SERVER_H

#include "modbus/allow_list.h"
#include "modbus/connection.h"
#include "modbus/counts.h"
#include "modbus/libmodbus_replies.h"
#include "modbus/request_map.h"
#include "modbus/served_books.h"
#include "modbus/write_handoff.h"

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

typedef struct _modbus modbus_t;

namespace tavkon::modbus {

struct ServerSettings {
    std::string host = "127.0.0.1";  // empty: every address
    int port = 1502;                 // 0: a free one
    int maxClients = 16;
    int idleTimeoutMs = 60000;  // a client silent, or leaving an answer untaken, this long is disconnected
    int byteTimeoutMs = 500;    // the most a request may pause between its bytes
    bool verbose = false;       // a line on stderr per client that comes and goes
};

class Server {
public:
    Server(const ServerSettings& settings, const AllowList& allow, const ServeRules& rules, ServedBooks& books,
           WriteHandoff& handoff, Counts& counts);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and listens; false with the reason in `why`.
    bool Listen(std::string* why);
    int port() const { return port_; }
    // Accepts and serves in a thread of its own, which takes no signals.
    void Start();
    // Stops accepting, disconnects every client and waits for the thread.
    void Stop();

private:
    struct Client {
        explicit Client(int fd) : connection(fd) {}
        Connection connection;
        uint64_t id = 0;
        std::string peer;
        uint32_t events = 0;         // what epoll watches for it now
        int64_t idleSinceNs = 0;     // since it connected, or since its last answer was handed over
        int64_t bytesAtNs = 0;       // when the last bytes of a request not yet whole came
        int64_t blockedSinceNs = 0;  // since its socket last took answers, while some wait
        // A write waiting for the loop's outcome: its request, answered
        // before the next one is taken.
        std::shared_ptr<WriteJob> write;
        std::vector<uint8_t> writeRequest;
    };

    enum class Accepted { Connection, None, OutOfResources };

    void Run();
    void AcceptSome(int64_t nowNs);
    Accepted Accept();
    // Disconnects the client idle longest; false when every one waits for a write.
    bool MakeRoom(const std::string& newcomer);
    void Readable(Client& c, int64_t nowNs);
    void Writable(Client& c, int64_t nowNs);
    // Answers the client's whole requests in order, up to a write that
    // waits, and hands the answers to its socket.
    void Work(Client& c, int64_t nowNs);
    // Answers one request; false when it is a write now waiting.
    bool Answer(Client& c, const uint8_t* request, int length, int64_t nowNs);
    void Reply(Client& c, const uint8_t* request, int length, const Plan& plan, Exception e);
    void Flush(Client& c, int64_t nowNs);
    void Answered(int64_t nowNs);
    // Disconnects the clients past their time; when the next one may be.
    int64_t Sweep(int64_t nowNs);
    void Watch(Client& c, uint32_t events);
    void Drop(Client& c, const char* why);

    ServerSettings settings_;
    AllowList allow_;
    ServeRules rules_;
    ServedBooks& books_;  // its one reader
    WriteHandoff& handoff_;
    Counts& counts_;
    LibmodbusReplies replies_;
    // The plan of the request in hand, filled anew for each.
    Plan plan_;
    modbus_t* listenCtx_ = nullptr;
    int64_t acceptTroubleToldNs_ = 0;  // when a failing accept() was last reported
    int listener_ = -1;
    int port_ = 0;
    int stop_ = -1;  // an eventfd, readable once stopping
    int epoll_ = -1;
    std::thread thread_;
    uint64_t nextId_ = 0;
    std::unordered_map<uint64_t, std::unique_ptr<Client>> clients_;
    // Disconnected while events of theirs may still be in hand: freed after them.
    std::vector<std::unique_ptr<Client>> gone_;
};

}  // namespace tavkon::modbus

#endif
