// What an NCMD or DCMD body asks of the gateway, before anything is done:
// whether the node is to be born again, or which registers of a device to
// write with which values, and what was refused and why.
#ifndef TAVKON_TOOLS_GATEWAY_SPARKPLUG_COMMANDS_H
#define TAVKON_TOOLS_GATEWAY_SPARKPLUG_COMMANDS_H

#include <string>
#include <vector>

namespace tavkon::gateway::sparkplug {

struct NodeCommand {
    std::string why;  // not empty: the body was refused whole
    bool rebirth = false;
    std::vector<std::string> notTaken;  // the names of the metrics the node does not take
};

NodeCommand ReadNodeCommand(const std::string& payload);

struct RegisterWrite {
    int reg = -1;
    int value = 0;  // 0 to 65535
};

struct DeviceCommand {
    std::string why;                    // not empty: the body was refused whole
    std::vector<RegisterWrite> writes;  // in the body's order
    long refused = 0;                   // metrics that name no register or carry no value for one
    std::string firstRefusal;
};

// A DCMD body for `station`'s device.
DeviceCommand ReadDeviceCommand(int station, const std::string& payload);

}  // namespace tavkon::gateway::sparkplug

#endif
