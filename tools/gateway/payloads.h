// The gateway's message bodies: write requests in, write results and the
// line's counts out.
#ifndef TAVKON_TOOLS_GATEWAY_PAYLOADS_H
#define TAVKON_TOOLS_GATEWAY_PAYLOADS_H

#include <QJsonValue>

#include <cstdint>
#include <string>

namespace tavkon::gateway {

// A write request's body: a number in canonical decimal ("1500": digits
// alone, no sign, spaces, line end or leading zero) or a JSON object
// {"value": 1500, "id": "any id"} (white space as JSON allows; the value a
// JSON number with a whole value); the id, a string or a number, comes back
// in the result.
struct SetPayload {
    bool ok = false;
    int value = -1;
    QJsonValue id{QJsonValue::Undefined};  // undefined when none was given
    std::string error;
};
SetPayload ParseSetPayload(const std::string& payload);

// A topic level holding a number from 0 to `max` in canonical decimal: no
// sign, no spaces, no leading zero.
bool ParseLevelNumber(const std::string& text, int max, int* value);

// One write request's outcome, as the result topic carries it.
struct WriteResult {
    std::string topic;     // where the result goes: the request's topic with "result" for "set"
    int station = -1;      // -1: the topic's station level was not a number
    int reg = -1;          // -1: the topic's register level was not a number
    int value = -1;        // -1: no value could be read from the request
    QJsonValue id{QJsonValue::Undefined};
    std::string correlation;  // MQTT 5 correlation data, sent back as it came
    long request = 0;         // the gateway's number of the request, from 1 in each run
    std::string result;       // "acknowledged", "given up", "superseded" or "error"
    std::string reason;       // why, for all but "acknowledged"
    int code = -1;            // the driver's result code of a give-up, -1 when none
    long supersededBy = 0;    // "superseded": the number of the request that took its place
    QJsonValue supersededById{QJsonValue::Undefined};  // and that request's id, when it had one
};
extern const char kAcknowledged[];
extern const char kGivenUp[];
extern const char kSuperseded[];
extern const char kError[];
std::string ResultPayload(const WriteResult& result);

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
    std::string state = "lost";  // the line's state: "ok", "busy", "failing" or "lost"
};
std::string CountsPayload(const LineCounts& counts, int64_t wallMs);

// Milliseconds since the epoch as "2026-01-31T12:00:00.000Z".
std::string IsoTime(int64_t wallMs);

}  // namespace tavkon::gateway

#endif
