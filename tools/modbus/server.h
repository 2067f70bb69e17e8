// The Modbus TCP side: libmodbus listens, accepts and frames; one thread per
// client within --max-clients receives its requests, has them mapped, and
// answers reads from the book shelf and writes once the loop has an outcome.
// No serving thread ever waits for the line or holds up another client.
#ifndef TAVKON_TOOLS_MODBUS_SERVER_H
#define TAVKON_TOOLS_MODBUS_SERVER_H

#include "modbus/allow_list.h"
#include "modbus/book_shelf.h"
#include "modbus/counts.h"
#include "modbus/request_map.h"
#include "modbus/write_desk.h"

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
    int idleTimeoutMs = 60000;  // a client silent this long is disconnected
    int byteTimeoutMs = 500;    // the most a request may pause between its bytes
    bool verbose = false;       // a line on stderr per client that comes and goes
};

class Server {
public:
    Server(const ServerSettings& settings, const AllowList& allow, const ServeRules& rules, const BookShelf& shelf,
           WriteDesk& desk, Counts& counts);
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
    struct Client {
        std::thread thread;
        std::mutex lock;
        int fd = -1;  // -1 once the thread has closed it
        bool finished = false;
        std::string peer;
    };

    void AcceptLoop();
    void Accept();
    void Serve(Client& client, modbus_t* ctx);
    void Reap(bool all);

    ServerSettings settings_;
    AllowList allow_;
    ServeRules rules_;
    const BookShelf& shelf_;
    WriteDesk& desk_;
    Counts& counts_;
    modbus_t* listenCtx_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    int stop_ = -1;  // an eventfd, readable once stopping
    std::thread acceptThread_;
    std::list<std::unique_ptr<Client>> clients_;  // the accept thread's
};

}  // namespace tavkon::modbus

#endif
