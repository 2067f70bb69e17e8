// tavkon-opcua's OPC UA server on open62541, in a thread of its own: the
// address space of the line, its stations and their registers, values with
// the engine's status and times, pushed to subscriptions as the engine
// books them, and writes answered only once the write desk says how they
// ended. No call here waits for the line, and the engine's thread never
// waits for a client.
#ifndef TAVKON_TOOLS_OPCUA_SERVER_H
#define TAVKON_TOOLS_OPCUA_SERVER_H

#include "engine/write_gate.h"
#include "opcua/served_state.h"
#include "opcua/users.h"
#include "opcua/value_status.h"
#include "opcua/write_mailbox.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tavkon::opcua {

struct Limits {
    int maxSessions = 100;
    int maxSubscriptionsPerSession = 10;
    int maxMonitoredItemsPerSubscription = 1000;
    int maxRequestBytes = 4 * 1024 * 1024;  // one message, all its chunks
    int sessionTimeoutS = 600;              // the longest session timeout a client gets
};

struct SecuritySettings {
    std::string stateDir;         // where the generated certificate and key are kept
    std::string certificateFile;  // given: DER or PEM; empty: the state folder's
    std::string keyFile;
    std::string trustDir;        // client certificates trusted (DER or PEM files); empty: none
    bool autoTrust = false;      // any client certificate is accepted
    bool allowInsecure = false;  // SecurityPolicy None off loopback
    int anonymous = -1;          // 1: allowed, 0: refused, -1: allowed on loopback only
    std::string usersFile;       // empty: no user logins
};

struct ServerSettings {
    std::string host = "127.0.0.1";
    int port = 4840;
    std::string lineName;        // the line folder's name
    std::string applicationUri;  // empty: urn:tavkon:opcua:<host name>
    std::vector<int> stations;
    ServeRules rules;                 // serveStaleNs from --serve-stale; maxAgeNs comes with each book
    int64_t asyncWriteTimeoutNs = 0;  // how long a client's write may wait for the engine
    Limits limits;
    SecuritySettings security;
    bool verbose = false;
};

// Whether `host` is a loopback address or name.
bool IsLoopback(const std::string& host);

class Server {
public:
    Server(const ServerSettings& settings, const tools::WriteGate& gate, ServedState& served, WriteMailbox& mailbox);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Sets up security, builds the address space and binds the address; false with `why`.
    bool Start(std::string* why);
    void Stop();
    // Logins refused for a wrong name or password so far.
    long refusedLogins() const;
    const std::string& endpointUrl() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavkon::opcua

#endif
