// The server's certificate and the client certificates it trusts: a
// certificate and key made on first start into the state folder (the key
// readable by its owner alone) or given as files, and the trusted client
// certificates read from a folder.
#ifndef TAVKON_TOOLS_OPCUA_SECURITY_H
#define TAVKON_TOOLS_OPCUA_SECURITY_H

#include "opcua/server.h"

#include <open62541/plugin/log.h>
#include <open62541/types.h>

#include <string>
#include <vector>

namespace tavkon::opcua {

// urn:tavkon:opcua:<this machine's host name>
std::string DefaultApplicationUri();
// Where the certificate and key are kept without --state-dir:
// $STATE_DIRECTORY (systemd's StateDirectory=), else
// $XDG_STATE_HOME/tavkon-opcua, else ~/.local/state/tavkon-opcua.
std::string DefaultStateDir();

// The server's certificate and key, DER: the files given, or the state
// folder's server-cert.der and server-key.der, made there when missing
// (or when they name another ApplicationUri). A given certificate must
// name `applicationUri`.
bool LoadServerCertificate(const SecuritySettings& settings, const std::string& applicationUri, const UA_Logger* logger,
                           UA_ByteString* certificate, UA_ByteString* key, std::string* why);

// The client certificates in a folder (every regular file, DER or PEM).
class TrustList {
public:
    TrustList();
    ~TrustList();
    TrustList(const TrustList&) = delete;
    TrustList& operator=(const TrustList&) = delete;
    bool Load(const std::string& folder, std::string* why);
    const UA_TrustListDataType* list() const { return &list_; }
    size_t size() const { return list_.trustedCertificatesSize; }

private:
    UA_TrustListDataType list_;
};

// An empty folder name trusts none.
inline bool LoadTrustList(const std::string& folder, TrustList* trust, std::string* why)
{
    return folder.empty() || trust->Load(folder, why);
}

}  // namespace tavkon::opcua

#endif
