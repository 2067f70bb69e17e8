// The gateway's topic names, and the parse of a write request's topic.
#include "gateway/topics.h"

#include <mosquitto.h>

namespace tavkon::gateway {

// Checks stop at the first failure, whose reason goes to `why`; a valid prefix leaves `why`
// untouched.
bool ValidPrefix(const std::string& prefix, std::string* why)
{
    // This has to come first: front() and back() below are undefined on an empty string.
    if (prefix.empty()) {
        *why = "the prefix is empty";
        return false;
    }
    if (prefix.size() > kMaxPrefixBytes) {
        *why = "the prefix is longer than " + std::to_string(kMaxPrefixBytes) + " bytes";
        return false;
    }
    if (prefix.front() == '/' || prefix.back() == '/' || prefix.find("//") != std::string::npos) {
        *why = "the prefix has an empty level (a leading, trailing or double '/')";
        return false;
    }
    for (const char c : prefix) {
        if (c == '+' || c == '#') {
            *why = "the prefix holds a wildcard";
            return false;
        }
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            *why = "the prefix holds a control character";
            return false;
        }
    }
    // The broker takes UTF-8 only, and no control characters beyond ASCII's either.
    if (mosquitto_validate_utf8(prefix.data(), static_cast<int>(prefix.size())) != MOSQ_ERR_SUCCESS) {
        *why = "the prefix is not UTF-8 text, or holds a control character";
        return false;
    }
    if (prefix.front() == '$') {
        *why = "topics starting with '$' belong to the broker";
        return false;
    }
    return true;
}

std::string Topics::State(int station) const
{
    return prefix_ + "/" + std::to_string(station) + "/state";
}

std::string Topics::Register(int station, int reg) const
{
    return prefix_ + "/" + std::to_string(station) + "/register/" + std::to_string(reg);
}

std::string Topics::Result(int station, int reg) const
{
    return Register(station, reg) + "/result";
}

// Takes the topic apart from left to right. With the prefix "site/a", the topic
// "site/a/3/register/40/set" has a head of 7 characters, stationEnd 8, regStart 18 and regEnd 20,
// which gives "3" and "40". Neither is checked to be a number here.
bool Topics::ParseSet(const std::string& topic, std::string* station, std::string* reg) const
{
    const std::string head = prefix_ + "/";
    // A topic shorter than the head compares as different, so it is refused and the offsets below
    // stay in range.
    if (topic.compare(0, head.size(), head) != 0)
        return false;
    const size_t stationEnd = topic.find('/', head.size());
    if (stationEnd == std::string::npos)
        return false;
    const std::string middle = "/register/";
    if (topic.compare(stationEnd, middle.size(), middle) != 0)
        return false;
    const size_t regStart = stationEnd + middle.size();
    const size_t regEnd = topic.find('/', regStart);
    // The comparison runs to the end of the topic, so ".../result" and ".../set/more" are both
    // refused.
    if (regEnd == std::string::npos || topic.compare(regEnd, std::string::npos, "/set") != 0)
        return false;
    *station = topic.substr(head.size(), stationEnd - head.size());
    *reg = topic.substr(regStart, regEnd - regStart);
    // An empty level, as in "site/a//register/4/set", is found only here, after both outputs were
    // written; they mean something only when the result is true.
    return !station->empty() && !reg->empty();
}

}  // namespace tavkon::gateway
