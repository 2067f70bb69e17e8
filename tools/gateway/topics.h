// The gateway's topic layout under its prefix:
//   <prefix>/status                        online / offline (retained, the last will)
//   <prefix>/counts                        the line's counts, JSON (retained)
//   <prefix>/<station>/state               the station's state document, JSON (retained)
//   <prefix>/<station>/register/<n>        register n as a decimal number (retained)
//   <prefix>/<station>/register/<n>/set    write requests, taken
//   <prefix>/<station>/register/<n>/result the outcome of each write request
#ifndef TAVKON_TOOLS_GATEWAY_TOPICS_H
#define TAVKON_TOOLS_GATEWAY_TOPICS_H

#include <cstddef>
#include <string>

namespace tavkon::gateway {

constexpr size_t kMaxPrefixBytes = 1024;

// A prefix a topic can start with: one or more levels, no wildcards, no
// empty level, no leading or trailing "/", UTF-8 without control
// characters, at most kMaxPrefixBytes.
bool ValidPrefix(const std::string& prefix, std::string* why);

class Topics {
public:
    explicit Topics(std::string prefix) : prefix_(std::move(prefix)) {}

    std::string Status() const { return prefix_ + "/status"; }
    std::string Counts() const { return prefix_ + "/counts"; }
    std::string State(int station) const;
    std::string Register(int station, int reg) const;
    std::string Result(int station, int reg) const;
    // What the gateway subscribes to for writes.
    std::string SetFilter() const { return prefix_ + "/+/register/+/set"; }

    // A write request's topic: its station and register levels as they
    // came; false for any other topic.
    bool ParseSet(const std::string& topic, std::string* station, std::string* reg) const;

private:
    std::string prefix_;
};

}  // namespace tavkon::gateway

#endif
