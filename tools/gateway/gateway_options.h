// tavkon-gateway's command line: the line and exchange options every host
// tool takes, and the broker's.
#ifndef TAVKON_TOOLS_GATEWAY_GATEWAY_OPTIONS_H
#define TAVKON_TOOLS_GATEWAY_GATEWAY_OPTIONS_H

#include "engine/host.h"
#include "engine/line.h"
#include "gateway/mqtt_client.h"

#include <QCommandLineParser>

#include <string>

namespace tavkon::gateway {

struct GatewayOptions {
    tools::LineSettings line;
    tools::HostSettings host;
    std::string driverPath;
    MqttSettings mqtt;
    std::string prefix = "tavkon";
    int intervalMs = 1000;  // from the start of one round of passes to the next
    int refreshS = 60;      // every register published in full this often; 0: only on change
    int rounds = 0;         // stop after this many rounds; 0: run until stopped
    // Set: Sparkplug B in this group instead of the JSON topics.
    std::string sparkplugGroup;
    std::string edgeNode;     // the edge node id (default: the host name)
    std::string primaryHost;  // the primary host application whose STATE births wait for; empty: none
};

// mqtt://HOST[:PORT] (port 1883) or mqtts://HOST[:PORT] (8883); HOST may be
// [IPv6]. A user or password in the URL is refused: the login comes from
// --credentials.
bool ParseBrokerUrl(const std::string& url, MqttSettings* mqtt, std::string* why);

void AddGatewayOptions(QCommandLineParser& parser);
// Fails the run with status 2 on anything wrong, the credentials file included.
void ReadGatewayOptions(const QCommandLineParser& parser, GatewayOptions* options);

}  // namespace tavkon::gateway

#endif
