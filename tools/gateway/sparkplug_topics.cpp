// Sparkplug B topic names, ids that fit in one topic level, and the parse of
// a device command's topic.
#include "gateway/sparkplug_topics.h"

#include "gateway/payloads.h"

#include <mosquitto.h>

#include <cctype>

namespace tavkon::gateway::sparkplug {

// On failure `why` gets a phrase that reads on from a subject, such as "is empty"; on success it
// is left untouched.
bool ValidId(const std::string& id, std::string* why)
{
    if (id.empty()) {
        *why = "is empty";
        return false;
    }
    if (id.size() > kMaxIdBytes) {
        *why = "is longer than " + std::to_string(kMaxIdBytes) + " bytes";
        return false;
    }
    for (const char c : id) {
        if (c == '/' || c == '+' || c == '#') {
            *why = "holds '/', '+' or '#', which a topic level cannot";
            return false;
        }
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            *why = "holds a control character";
            return false;
        }
    }
    // The size check above also keeps the length well within the int this call takes.
    if (mosquitto_validate_utf8(id.data(), static_cast<int>(id.size())) != MOSQ_ERR_SUCCESS) {
        *why = "is not UTF-8 text, or holds a control character";
        return false;
    }
    return true;
}

// Cutting first keeps the id within kMaxIdBytes, as each replacement is byte for byte. In the
// default C locale every byte of a non-ASCII character becomes a '-', so a cut through the middle
// of one leaves no broken UTF-8. "pump 3.local" becomes "pump-3-local".
std::string EdgeNodeFromHostName(const std::string& hostName)
{
    std::string id = hostName.substr(0, kMaxIdBytes);
    for (char& c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            c = '-';
    return id.empty() ? std::string("tavkon-gateway") : id;
}

SparkplugTopics::SparkplugTopics(const std::string& group, const std::string& edgeNode) :
    head_("spBv1.0/" + group + "/"),
    edgeNode_(edgeNode)
{}

std::string SparkplugTopics::Device(const char* type, int station) const
{
    return head_ + type + "/" + edgeNode_ + "/" + std::to_string(station);
}

bool SparkplugTopics::ParseDeviceCommand(const std::string& topic, int* station) const
{
    // The closing '/' keeps node "gw1" from taking the commands of "gw10".
    const std::string head = Node("DCMD") + "/";
    if (topic.compare(0, head.size(), head) != 0)
        return false;
    // The head matched, so substr stays in range; "spBv1.0/plant/DCMD/gw/7" leaves "7" to parse.
    return ParseLevelNumber(topic.substr(head.size()), 255, station);
}

}  // namespace tavkon::gateway::sparkplug
