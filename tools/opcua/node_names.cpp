/*
 * Builds the string identifiers and browse names of the address space, and turns a register's
 * identifier back into its station and register. Nothing here keeps state. RegisterNode and
 * ParseRegisterNode are a pair: a change to the format of one has to be made in the other.
 */
#include "opcua/node_names.h"

namespace tavkon::opcua {

namespace {

// Digits only, no sign, no leading zero (so that "01" names nothing), at most `most`.
bool ParseNumber(const char* text, size_t length, int most, int* value)
{
    // Three digits at most keep n at 999 or below, so the sum cannot overflow before it is
    // compared with `most`. A lone "0" passes.
    if (length == 0 || length > 3 || (length > 1 && text[0] == '0'))
        return false;
    int n = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        n = n * 10 + (text[i] - '0');
    }
    if (n > most)
        return false;
    *value = n;
    return true;
}

}  // namespace

std::string LineNode()
{
    return "line";
}
std::string LineStateNode()
{
    return "line/state";
}
std::string LineGuardNode()
{
    return "line/guard-ms";
}

std::string StationNode(int station)
{
    return std::to_string(station);
}
std::string StationBrowseName(int station)
{
    return "Station " + std::to_string(station);
}

std::string RegisterNode(int station, int reg)
{
    return std::to_string(station) + "/register/" + std::to_string(reg);
}

std::string RegisterBrowseName(int reg)
{
    return "register/" + std::to_string(reg);
}

std::string StationValueNode(int station, StationValue v)
{
    // Indexed by the enumerator's value, so the words must stay in the order of StationValue:
    // GivenUp is 5, which gives "3/given-up" for station 3.
    static const char* const kWords[] = {"online",  "last-good-read", "exchanges", "accepted",
                                         "retried", "given-up",       "bad-check"};
    return std::to_string(station) + "/" + kWords[static_cast<size_t>(v)];
}

const char* StationValueBrowseName(StationValue v)
{
    static const char* const kNames[] = {"Online",  "LastGoodRead", "Exchanges", "Accepted",
                                         "Retried", "GivenUp",      "BadCheck"};
    return kNames[static_cast<size_t>(v)];
}

std::string FailedWriteNode(int station)
{
    return std::to_string(station) + "/last-failed-write";
}

bool ParseRegisterNode(const char* text, size_t length, int* station, int* reg)
{
    static const char kMiddle[] = "/register/";
    constexpr size_t kMiddleLength = sizeof kMiddle - 1;
    size_t slash = 0;
    while (slash < length && text[slash] != '/')
        ++slash;
    // Makes sure the whole middle part fits before it is compared, as the text is bounded by
    // `length` alone. In "12/register/5" the slash is at 2 and 11 characters remain: 10 for the
    // middle, 1 for the register.
    if (slash == length || length - slash < kMiddleLength)
        return false;
    for (size_t i = 0; i < kMiddleLength; ++i)
        if (text[slash + i] != kMiddle[i])
            return false;
    int s = 0;
    int r = 0;
    // Everything after the middle must be digits, so "1/register/5x" fails, as does "/register/5"
    // with its empty station. The outputs are written only when both numbers are good.
    if (!ParseNumber(text, slash, 255, &s) ||
        !ParseNumber(text + slash + kMiddleLength, length - slash - kMiddleLength, 99, &r))
        return false;
    *station = s;
    *reg = r;
    return true;
}

}  // namespace tavkon::opcua
