// The Sparkplug B topic namespace of one edge node:
//   spBv1.0/GROUP/NBIRTH|NDEATH|NDATA|NCMD/EDGE
//   spBv1.0/GROUP/DBIRTH|DDEATH|DDATA|DCMD/EDGE/STATION
//   spBv1.0/STATE/HOST     the primary host application's state
#ifndef TAVKON_TOOLS_GATEWAY_SPARKPLUG_TOPICS_H
#define TAVKON_TOOLS_GATEWAY_SPARKPLUG_TOPICS_H

#include <string>

namespace tavkon::gateway::sparkplug {

constexpr size_t kMaxIdBytes = 256;

// A group, edge node or host id: one topic level, no wildcards, UTF-8
// without control characters, at most kMaxIdBytes.
bool ValidId(const std::string& id, std::string* why);
// The host name as an edge node id: every sign an id may not hold, and any
// but letters, digits, '-' and '_', as '-'.
std::string EdgeNodeFromHostName(const std::string& hostName);

class SparkplugTopics {
public:
    SparkplugTopics(const std::string& group, const std::string& edgeNode);

    // `type`: "NBIRTH", "NDEATH", "NDATA" or "NCMD".
    std::string Node(const char* type) const { return head_ + type + "/" + edgeNode_; }
    // `type`: "DBIRTH", "DDEATH", "DDATA" or "DCMD"; the device id is the station's number.
    std::string Device(const char* type, int station) const;
    std::string DeviceCommandFilter() const { return Node("DCMD") + "/+"; }
    static std::string State(const std::string& hostId) { return "spBv1.0/STATE/" + hostId; }

    // A DCMD topic of this node: its station, a canonical number from 0 to 255.
    bool ParseDeviceCommand(const std::string& topic, int* station) const;

private:
    std::string head_;  // "spBv1.0/GROUP/"
    std::string edgeNode_;
};

}  // namespace tavkon::gateway::sparkplug

#endif
