// The names of what tavkon-opcua adds to the address space, all in the
// namespace urn:tavkon: the string NodeIds use the gateway's topic words
// ("<station>/register/<n>"), so that one name means one thing in every face.
#ifndef TAVKON_TOOLS_OPCUA_NODE_NAMES_H
#define TAVKON_TOOLS_OPCUA_NODE_NAMES_H

#include <cstddef>
#include <string>

namespace tavkon::opcua {

constexpr char kNamespaceUri[] = "urn:tavkon";

// A station's variables besides its registers, in the order they are added.
enum class StationValue { Online, LastGoodRead, Exchanges, Accepted, Retried, GivenUp, BadCheck };
constexpr StationValue kStationValues[] = {StationValue::Online,   StationValue::LastGoodRead, StationValue::Exchanges,
                                           StationValue::Accepted, StationValue::Retried,      StationValue::GivenUp,
                                           StationValue::BadCheck};
constexpr size_t kStationValueCount = sizeof kStationValues / sizeof kStationValues[0];

// The line folder's NodeId ("line") and its variables'.
std::string LineNode();
std::string LineStateNode();  // "line/state": open, failing or lost
std::string LineGuardNode();  // "line/guard-ms"

std::string StationNode(int station);                       // "1"
std::string StationBrowseName(int station);                 // "Station 1"
std::string RegisterNode(int station, int reg);             // "1/register/5"
std::string RegisterBrowseName(int reg);                    // "register/5"
std::string StationValueNode(int station, StationValue v);  // "1/online"
const char* StationValueBrowseName(StationValue v);         // "Online"
// A station's last write that was not made and why: kept by the server, not the books.
std::string FailedWriteNode(int station);  // "1/last-failed-write"
constexpr char kFailedWriteBrowseName[] = "LastFailedWrite";

// A register's NodeId identifier back to its station and register: plain
// decimal numbers, station 0 to 255, register 0 to 99, nothing else. False
// for any other text.
bool ParseRegisterNode(const char* text, size_t length, int* station, int* reg);

}  // namespace tavkon::opcua

#endif
