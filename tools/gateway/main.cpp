// tavkon-gateway: one line's controllers on an MQTT broker. Polls the
// stations through the driver loaded at run time, publishes their registers,
// and takes writes from the broker.
#include "engine/driver_api.h"
#include "common/interrupt.h"
#include "common/options.h"
#include "gateway/gateway.h"
#include "gateway/gateway_options.h"
#include "gateway/mqtt_client.h"

#include <QCoreApplication>

#include <cstdio>

using namespace tavkon;

namespace {

// Returned when the MQTT client cannot be set up. Keep it apart from the 2 and 3 that the epilog
// gives other meanings.
constexpr int kExitFailed = 1;

const char kEpilog[] =
    "\nTopics under the prefix, per station N:\n"
    "  PREFIX/status                    online while the line is ok, else offline (retained; the last will)\n"
    "  PREFIX/counts                    the line's state and counts, JSON (retained, at most once a second)\n"
    "  PREFIX/N/state                   values, stale and never-read registers, last good read (retained,\n"
    "                                   on change, values at most once a second)\n"
    "  PREFIX/N/register/R              register R as a decimal number (retained, on change);\n"
    "                                   empty while the value is stale or was never read\n"
    "  PREFIX/N/register/R/set          write requests: 1500, or {\"value\":1500,\"id\":\"any\"}; a newer\n"
    "                                   one supersedes a request not yet sent\n"
    "  PREFIX/N/register/R/result       each request's outcome, with its id and MQTT 5 correlation data\n"
    "\nWith --sparkplug GROUP: Sparkplug B instead, spBv1.0/GROUP/NBIRTH|NDEATH|NDATA|NCMD/EDGE and\n"
    "DBIRTH|DDEATH|DDATA|DCMD/EDGE/STATION; register R is the metric register/R (UInt16).\n"
    "\nExit status: 0 when stopped by SIGINT or SIGTERM or after --count, 2 for a wrong option or a driver that\n"
    "cannot be loaded, 3 when the broker refused the login, 1 for other failures.\n"
    "\nExamples:\n"
    "  tavkon-gateway --port /dev/ttyUSB0 --broker mqtt://127.0.0.1:1883 --prefix plant/line1\n"
    "  tavkon-gateway --tcp 192.168.1.50:4001 --station 1,3 --broker mqtts://broker.example:8883 \\\n"
    "      --ca-file /etc/tavkon/ca.crt --credentials /etc/tavkon/line2.login --prefix plant/line2\n";

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("tavkon-gateway");

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Publishes a line's controller registers to an MQTT broker and takes writes from it.\n"
        "Line: --port DEVICE or --tcp HOST:PORT.");
    // Options must be registered before the parse and read after it.
    gateway::AddGatewayOptions(parser);
    tools::ParseOrFail(parser, app.arguments(), kEpilog);
    gateway::GatewayOptions options;
    gateway::ReadGatewayOptions(parser, &options);

    tools::DriverApi api;
    std::string why;
    if (!api.Load(options.driverPath, &why))
        tools::FailUsage(QString::fromStdString(why));

    tools::InstallInterruptHandlers();
    // Must come before Start, which makes the first libmosquitto client.
    gateway::MqttClient::InitLibrary();
    // Set before Start, since the limit shapes the connection: with MQTT 5 it goes out in CONNECT,
    // while with 3.1.1 the client checks packet headers itself. With a limit of 1000, a PUBLISH
    // with a 3-byte header and 998 bytes after it makes 1001 and is dropped, yet still
    // acknowledged at QoS 1. Zero turns both off.
    options.mqtt.maxPacketBytes = gateway::Gateway::MaxPacketBytes(options);
    gateway::MqttClient mqtt(options.mqtt);
    // Declared last, so it goes first on return, while client and driver still exist; the client's
    // destructor then joins the network thread.
    gateway::Gateway gateway(options, api, mqtt);
    // Fails only on setup, such as an unusable login, TLS files or last will. An unreachable
    // broker is no failure here: the network thread started by this call keeps trying, with
    // growing delays.
    if (!mqtt.Start(&why)) {
        std::fprintf(stderr, "tavkon-gateway: %s\n", why.c_str());
        return kExitFailed;
    }
    return gateway.Run();
}
