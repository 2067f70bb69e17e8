// The Modbus TCP side: one thread per client within --max-clients waits on
// its socket with poll(), at any descriptor number, frames each request by
// its MBAP header's length, has it mapped, and answers reads from the book
// served books and writes once the loop has an outcome; libmodbus listens and
// builds the normal replies. A new client at --max-clients takes the place
// of the one idle longest. No serving thread ever waits for the line or
// holds up another client.
#ifndef TAVKON_TOOLS_MODBUS_SERVER_H
#define TAVKON_TOOLS_MODBUS_SERVER_H

#include "modbus/allow_list.h"
#include "modbus/served_books.h"
#include "modbus/counts.h"
#include "modbus/request_map.h"
#include "modbus/write_handoff.h"

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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
    Server(const ServerSettings& settings, const AllowList& allow, const ServeRules& rules, const ServedBooks& books,
           WriteHandoff& handoff, Counts& counts);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and listens; false with the reason in `why`.
    bool Listen(std::string* why);
    int port() const { return port_; }
    // Accepts and serves in threads of their own, which take no signals.
    void Start();
    // Stops accepting, disconnects every client and waits for its thread.
    void Stop();

private:
    // What a client's thread is doing. Idle, waiting for the client (for a
    // request, whole or in part, or for it to take an answer), it may be
    // disconnected to make room for a new client; busy with a request it is not.
    enum class Phase { Waiting, Busy, Sending };

    struct Client {
        std::thread thread;
        std::mutex lock;  // the fields below
        int fd = -1;      // -1 once the thread has closed it
        Phase phase = Phase::Waiting;
        int64_t idleSinceNs = 0;  // since it connected, or since its last answer was handed to send()
        bool evicted = false;     // shut to make room: the thread ends
        bool finished = false;
        std::string peer;
    };

    enum class Accepted { Connection, None, OutOfResources };

    void AcceptLoop();
    Accepted Accept();
    // Shuts the connection of the client idle longest; false when every
    // one is busy with a request.
    bool MakeRoom(const std::string& newcomer);
    void Serve(Client& client, modbus_t* ctx);
    // The serving thread moves to `phase`; false once it was evicted.
    static bool Enter(Client& client, Phase phase);
    void Reap(bool all);

    ServerSettings settings_;
    AllowList allow_;
    ServeRules rules_;
    const ServedBooks& books_;
    WriteHandoff& handoff_;
    Counts& counts_;
    modbus_t* listenCtx_ = nullptr;
    int64_t acceptTroubleToldNs_ = 0;  // when a failing accept() was last reported
    int listener_ = -1;
    int port_ = 0;
    int stop_ = -1;  // an eventfd, readable once stopping
    std::thread acceptThread_;
    std::list<std::unique_ptr<Client>> clients_;  // the accept thread's
};

}  // namespace tavkon::modbus

#endif
