// Reading tavkon-gateway's options, the broker URL and the login file.
#include "gateway/gateway_options.h"

#include "engine/host_options.h"
#include "common/options.h"
#include "common/credentials.h"
#include "gateway/sparkplug_node.h"
#include "gateway/sparkplug_topics.h"
#include "gateway/topics.h"

#include <unistd.h>

#include <mosquitto.h>

#include <cctype>
#include <cstdlib>

namespace tavkon::gateway {

using tools::CredentialsPath;
using tools::FailUsage;
using tools::ReadCredentials;

// Turns the command line into a GatewayOptions: AddGatewayOptions declares the options, and
// ReadGatewayOptions checks and stores them once the parser has run, ending each bad value in
// FailUsage. The order of reading counts, since later steps use earlier results: the broker URL
// decides whether TLS files are allowed, and the Sparkplug names go into the default client id and
// the last will. An empty sparkplugGroup means the JSON topics are in use.
bool ParseBrokerUrl(const std::string& url, MqttSettings* mqtt, std::string* why)
{
    std::string rest;
    // The scheme sets TLS and its default port together; a port in the URL replaces that default
    // further down. Both are written before the rest is checked, so after a false return they may
    // have changed while the host has not.
    if (url.rfind("mqtt://", 0) == 0) {
        mqtt->tls = false;
        mqtt->port = 1883;
        rest = url.substr(7);
    } else if (url.rfind("mqtts://", 0) == 0) {
        mqtt->tls = true;
        mqtt->port = 8883;
        rest = url.substr(8);
    } else {
        *why = "--broker wants mqtt://HOST[:PORT] or mqtts://HOST[:PORT], not '" + url + "'";
        return false;
    }
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    // Tested before the '/' check, whose message quotes the URL: a password typed into it, even
    // one with a '/', is not repeated by either of them.
    if (rest.find('@') != std::string::npos) {
        *why = "--broker takes no user or password; put them in a file named by --credentials";
        return false;
    }
    // The empty test also guards rest.front() below, which needs at least one character.
    if (rest.find('/') != std::string::npos || rest.empty()) {
        *why = "--broker wants mqtt://HOST[:PORT] or mqtts://HOST[:PORT], not '" + url + "'";
        return false;
    }
    std::string host = rest;
    std::string port;
    // Brackets keep the colons of an IPv6 address apart from the port's: in [::1]:8884 the ']' is
    // at 4, so the host is ::1 and the port text starts at 6.
    if (rest.front() == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos) {
            *why = "--broker: unclosed '[' in '" + url + "'";
            return false;
        }
        host = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':') {
                *why = "--broker: ':' expected after ']' in '" + url + "'";
                return false;
            }
            port = rest.substr(close + 2);
        }
    } else if (const size_t colon = rest.rfind(':'); colon != std::string::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    if (host.empty()) {
        *why = "--broker names no host: '" + url + "'";
        return false;
    }
    // No port text, as in plant: with nothing after the colon, keeps the scheme's default.
    if (!port.empty()) {
        int p = 0;
        if (!tools::ParseInt(QString::fromStdString(port), 1, 65535, &p)) {
            *why = "--broker: the port must be 1 to 65535, not '" + port + "'";
            return false;
        }
        mqtt->port = p;
    }
    mqtt->host = host;
    return true;
}

// Must run before the parser processes the arguments. The defaults named in the help for --broker,
// --prefix and --mqtt-version are only words: the values are what GatewayOptions holds beforehand,
// so change both together.
void AddGatewayOptions(QCommandLineParser& parser)
{
    tools::AddLineOptions(parser);
    tools::AddExchangeOptions(parser);
    parser.addOptions({
        {"broker",
         "The MQTT broker: mqtt://HOST[:PORT] (default port 1883) or mqtts://HOST[:PORT] for TLS "
         "(8883). Default mqtt://127.0.0.1:1883.",
         "URL"},
        {"prefix", "Topic prefix of this line, e.g. plant/line1 (default tavkon).", "PREFIX"},
        {"client-id",
         "MQTT client id, unique on the broker (default tavkon-gateway-<prefix> with '/' and any "
         "other sign as '-').",
         "ID"},
        {"mqtt-version", "5 (the default) or 3.1.1.", "VERSION"},
        {"credentials",
         "File with the broker user name on its first line and the password on its second; "
         "readable by its owner only.",
         "FILE"},
        {"ca-file",
         "TLS: the certificate authority the broker's certificate must chain to (default: the "
         "system's).",
         "FILE"},
        {"cert-file", "TLS: the gateway's own certificate, for a broker that asks for one.", "FILE"},
        {"key-file", "TLS: the private key of --cert-file.", "FILE"},
        {"keepalive",
         "Seconds between signs of life to the broker; it sends the last will (offline) after 1.5 "
         "times this without one; 5 to 65535 (default 30).",
         "S"},
        {"interval", "Time from the start of one round of polling to the next, in ms (default 1000).", "MS"},
        {"refresh",
         "Publish every register and document in full every S seconds, besides on change; 0: only "
         "on change (default 60).",
         "S"},
        {"count", "Stop after N rounds of polling, as after SIGTERM (default: run until stopped).", "N"},
        {"sparkplug",
         "Speak Sparkplug B in GROUP (topics spBv1.0/GROUP/...) instead of the JSON topics under "
         "--prefix.",
         "GROUP"},
        {"edge-node",
         "Sparkplug B: the edge node id (default: the host name, any sign but letters, digits, '-' "
         "and '_' as '-').",
         "NAME"},
        {"primary-host",
         "Sparkplug B: publish births only while this primary host application says online on "
         "spBv1.0/STATE/ID.",
         "ID"},
    });
}

namespace {

std::string HostName()
{
    // The last byte is kept out of the call and stays zero, so a name cut short at 255 bytes still
    // ends properly.
    char name[256] = {};
    return gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
}

void ReadSparkplugOptions(const QCommandLineParser& parser, GatewayOptions* options)
{
    if (!parser.isSet("sparkplug")) {
        // Refused rather than ignored, so nobody believes a Sparkplug setting is at work while the
        // JSON topics are published.
        for (const char* name : {"edge-node", "primary-host"})
            if (parser.isSet(name))
                FailUsage(QString("--%1 goes with --sparkplug").arg(name));
        return;
    }
    std::string why;
    // The edge node made from the host name passes through here as well, so a host name that gives
    // no valid id is reported under --edge-node, the option that can replace it.
    const auto id = [&](const char* option, const std::string& value) {
        if (!sparkplug::ValidId(value, &why))
            FailUsage(QString("--%1 %2").arg(option, QString::fromStdString(why)));
        return value;
    };
    options->sparkplugGroup = id("sparkplug", parser.value("sparkplug").toStdString());
    options->edgeNode = id("edge-node",
                           parser.isSet("edge-node") ? parser.value("edge-node").toStdString()
                                                     : sparkplug::EdgeNodeFromHostName(HostName()));
    if (parser.isSet("primary-host"))
        options->primaryHost = id("primary-host", parser.value("primary-host").toStdString());
}

}  // namespace

void ReadGatewayOptions(const QCommandLineParser& parser, GatewayOptions* options)
{
    if (!tools::ReadLineOptions(parser, &options->line))
        FailUsage("choose the line: --port DEVICE or --tcp HOST:PORT");
    tools::ReadExchangeOptions(parser, &options->host);
    options->driverPath = tools::DriverPath(parser);
    // An interval may be up to a day, and so may a refresh. Refresh 0 is allowed because RoundDone
    // then skips the periodic full publishing; a count starts at 1, as running without end is
    // asked for by leaving it out.
    tools::ReadIntOption(parser, "interval", 0, 86400000, &options->intervalMs);
    tools::ReadIntOption(parser, "refresh", 0, 86400, &options->refreshS);
    tools::ReadIntOption(parser, "keepalive", 5, 65535, &options->mqtt.keepAliveS);
    tools::ReadIntOption(parser, "count", 1, 2000000000, &options->rounds);

    std::string why;
    MqttSettings& mqtt = options->mqtt;
    if (parser.isSet("broker") && !ParseBrokerUrl(parser.value("broker").toStdString(), &mqtt, &why))
        FailUsage(QString::fromStdString(why));
    if (parser.isSet("prefix"))
        options->prefix = parser.value("prefix").toStdString();
    // Checked even when the prefix was not given or Sparkplug is used.
    if (!ValidPrefix(options->prefix, &why)) {
        // Quoted only when short and printable: the reason alone says what is wrong with the rest.
        bool quote = options->prefix.size() <= 100;
        // Without the cast, bytes of UTF-8 letters could be negative where char is signed, and
        // would pass for control characters.
        for (const char c : options->prefix)
            quote = quote && static_cast<unsigned char>(c) >= 0x20 && c != 0x7f;
        FailUsage(
            quote
                ? QString("--prefix '%1': %2").arg(QString::fromStdString(options->prefix), QString::fromStdString(why))
                : QString("--prefix: %1").arg(QString::fromStdString(why)));
    }
    // Before the client id, whose default is built from the group and the edge node read here.
    ReadSparkplugOptions(parser, options);
    if (parser.isSet("client-id")) {
        mqtt.clientId = parser.value("client-id").toStdString();
    } else {
        // Some brokers take only letters, digits and dashes in a client id.
        mqtt.clientId = "tavkon-gateway-" +
            (options->sparkplugGroup.empty() ? options->prefix : options->sparkplugGroup + "-" + options->edgeNode);
        // The prefix plant/line1 gives tavkon-gateway-plant-line1. It works byte by byte, so a
        // letter of two UTF-8 bytes becomes two dashes. An id given by the user is not rewritten,
        // only checked below.
        for (char& c : mqtt.clientId)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-')
                c = '-';
    }
    if (mqtt.clientId.empty())
        FailUsage("--client-id must not be empty");
    // MQTT puts a two-byte length before the id, hence the limit; it also keeps the cast to int
    // below in range.
    if (mqtt.clientId.size() > 65535)
        FailUsage("--client-id is longer than 65535 bytes");
    if (mosquitto_validate_utf8(mqtt.clientId.data(), static_cast<int>(mqtt.clientId.size())) != MOSQ_ERR_SUCCESS)
        FailUsage("--client-id must be UTF-8 text without control characters");
    if (parser.isSet("mqtt-version")) {
        // Protocol level 4 is how MQTT 3.1.1 names itself on the wire.
        const QString v = parser.value("mqtt-version");
        if (v == "5")
            mqtt.protocolVersion = 5;
        else if (v == "3.1.1")
            mqtt.protocolVersion = 4;
        else
            FailUsage(QString("--mqtt-version wants 5 or 3.1.1, not '%1'").arg(v));
    }
    // Needs the tls flag from the broker URL, so it must stay after ParseBrokerUrl.
    for (const char* name : {"ca-file", "cert-file", "key-file"})
        if (parser.isSet(name) && !mqtt.tls)
            FailUsage(QString("--%1 goes with an mqtts:// broker").arg(name));
    // Unequal means exactly one of the two was given; a certificate is of no use without its key,
    // nor the key without it.
    if (parser.isSet("cert-file") != parser.isSet("key-file"))
        FailUsage("--cert-file and --key-file go together");
    mqtt.caFile = parser.value("ca-file").toStdString();
    mqtt.certFile = parser.value("cert-file").toStdString();
    mqtt.keyFile = parser.value("key-file").toStdString();
    if (parser.isSet("credentials") &&
        !ReadCredentials(
            CredentialsPath(parser.value("credentials").toStdString(), std::getenv("CREDENTIALS_DIRECTORY")),
            &mqtt.username, &mqtt.password, &why))
        FailUsage(QString::fromStdString(why));
    // The two kinds of will exclude each other: the return keeps the JSON status topic and its
    // payload from overwriting the Sparkplug one.
    if (!options->sparkplugGroup.empty()) {
        // The death certificate, not retained, with the bdSeq of each new session.
        mqtt.willTopic = sparkplug::SparkplugTopics(options->sparkplugGroup, options->edgeNode).Node("NDEATH");
        mqtt.willRetain = false;
        mqtt.willForAttempt = &sparkplug::SparkplugNode::Death;
        return;
    }
    Topics topics(options->prefix);
    // The topic and the word are those PublishLine uses for a line that is not online, so
    // subscribers read a broken connection the same way.
    mqtt.willTopic = topics.Status();
    mqtt.willPayload = "offline";
}

}  // namespace tavkon::gateway
