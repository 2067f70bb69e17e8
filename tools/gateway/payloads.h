// What the gateway's messages carry, whatever their format: a write
// request as taken, its outcome, and the line's counts.
#ifndef TAVKON_TOOLS_GATEWAY_PAYLOADS_H
#define TAVKON_TOOLS_GATEWAY_PAYLOADS_H

#include <QJsonValue>

#include <cstdint>
#include <string>

namespace tavkon::gateway {

// A write request's body as taken: the value, and the requester's id when
// it gave one (a string or a number), which comes back in the result.
struct SetPayload {
    bool ok = false;
    int value = -1;
    QJsonValue id{QJsonValue::Undefined};  // undefined when none was given
    std::string error;
};

// A number from 0 to `max` in canonical decimal: digits alone, no sign, no
// spaces, no leading zero.
bool ParseCanonicalDecimal(const std::string& text, int max, int* value);
// A topic level holding a number from 0 to `max` in canonical decimal.
bool ParseLevelNumber(const std::string& text, int max, int* value);

// One write request's outcome, as the result topic carries it.
struct WriteResult {
    std::string topic;  // where the result goes: the request's topic with "result" for "set"
    int station = -1;   // -1: the topic's station level was not a number
    int reg = -1;       // -1: the topic's register level was not a number
    int value = -1;     // -1: no value could be read from the request
    QJsonValue id{QJsonValue::Undefined};
    std::string correlation;                           // MQTT 5 correlation data, sent back as it came
    long request = 0;                                  // the gateway's number of the request, from 1 in each run
    std::string result;                                // "acknowledged", "given up", "superseded" or "error"
    std::string reason;                                // why, for all but "acknowledged"
    int code = -1;                                     // the driver's result code of a give-up, -1 when none
    long supersededBy = 0;                             // "superseded": the number of the request that took its place
    QJsonValue supersededById{QJsonValue::Undefined};  // and that request's id, when it had one
};
extern const char kAcknowledged[];
extern const char kGivenUp[];
extern const char kSuperseded[];
extern const char kError[];

// The line's counts and state, for <prefix>/counts.
struct LineCounts {
    long exchanges = 0;
    long accepted = 0;
    long retried = 0;
    long givenUp = 0;
    long late = 0;
    long lineLost = 0;
    long lineReopened = 0;
    long writesAcknowledged = 0;
    long writesGivenUp = 0;
    long writesRefused = 0;
    long writesSuperseded = 0;
    long requestsDropped = 0;  // messages the full inbox had no room for
    long badCheck = 0;         // read replies whose check characters did not match
    long busy = 0;             // times the line would not go quiet for a request
    long cycles = 0;
    long guardMs = 0;            // the quiet time the line waits now, raised by late replies
    std::string state = "lost";  // the line's state: "ok", "busy", "failing" or "lost"
};

}  // namespace tavkon::gateway

#endif
