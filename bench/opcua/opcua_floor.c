/* open62541's own floor beside tavkon-opcua: the same stack, set up as
 * tavkon-opcua sets it up (namespace urn:tavkon, a station's registers as
 * UInt16 variables with the same NodeIds), answering from an array. With
 * "live", registers 10 to 29 change every 100 ms as a live controller's
 * would, each written into its variable, which notifies the monitored items
 * on it.
 *   opcua_floor PORT [live]
 * Runs until SIGINT or SIGTERM. */
#include <open62541/plugin/log_stdout.h>
#include <open62541/server.h>
#include <open62541/server_config_default.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static volatile sig_atomic_t running = 1;
static UA_UInt16 registers[100];
static UA_UInt16 ns;
static UA_UInt32 tick;

static void stop(int sig)
{
    (void)sig;
    running = 0;
}

static UA_NodeId registerId(int reg)
{
    char id[32];
    snprintf(id, sizeof id, "1/register/%d", reg);
    return UA_NODEID_STRING_ALLOC(ns, id);
}

/* As a controller's: register 10 counts, the others of the "x" block follow. */
static void change(UA_Server* server, void* data)
{
    (void)data;
    ++tick;
    for (int reg = 10; reg < 30; ++reg) {
        registers[reg] = (UA_UInt16)(1000 + reg + tick);
        UA_Variant v;
        UA_Variant_setScalar(&v, &registers[reg], &UA_TYPES[UA_TYPES_UINT16]);
        UA_NodeId id = registerId(reg);
        UA_Server_writeValue(server, id, v);
        UA_NodeId_clear(&id);
    }
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: opcua_floor PORT [live]\n");
        return 2;
    }
    signal(SIGINT, stop);
    signal(SIGTERM, stop);
    UA_Server* server = UA_Server_new();
    UA_ServerConfig* config = UA_Server_getConfig(server);
    config->logging->context = (void*)(uintptr_t)UA_LOGLEVEL_ERROR;
    UA_ServerConfig_setMinimal(config, (UA_UInt16)atoi(argv[1]), NULL);
    UA_String_clear(&config->serverUrls[0]);
    char url[64];
    snprintf(url, sizeof url, "opc.tcp://127.0.0.1:%s", argv[1]);
    config->serverUrls[0] = UA_STRING_ALLOC(url);
    ns = UA_Server_addNamespace(server, "urn:tavkon");

    UA_ObjectAttributes o = UA_ObjectAttributes_default;
    UA_NodeId station = UA_NODEID_STRING(ns, "1");
    UA_Server_addObjectNode(server, station, UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                            UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES), UA_QUALIFIEDNAME(ns, "Station 1"),
                            UA_NODEID_NUMERIC(0, UA_NS0ID_BASEOBJECTTYPE), o, NULL, NULL);
    for (int reg = 0; reg < 100; ++reg) {
        registers[reg] = (UA_UInt16)(1000 + reg);
        char name[32];
        snprintf(name, sizeof name, "register/%d", reg);
        UA_VariableAttributes a = UA_VariableAttributes_default;
        a.dataType = UA_TYPES[UA_TYPES_UINT16].typeId;
        a.valueRank = UA_VALUERANK_SCALAR;
        a.accessLevel = UA_ACCESSLEVELMASK_READ;
        UA_Variant_setScalar(&a.value, &registers[reg], &UA_TYPES[UA_TYPES_UINT16]);
        UA_NodeId id = registerId(reg);
        UA_Server_addVariableNode(server, id, station, UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT),
                                  UA_QUALIFIEDNAME(ns, name), UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), a,
                                  NULL, NULL);
        UA_NodeId_clear(&id);
    }
    if (argc > 2 && strcmp(argv[2], "live") == 0)
        UA_Server_addRepeatedCallback(server, change, NULL, 100.0, NULL);
    if (UA_Server_run_startup(server) != UA_STATUSCODE_GOOD)
        return 3;
    fprintf(stderr, "serving OPC UA on %s\n", url);
    while (running)
        UA_Server_run_iterate(server, true);
    UA_Server_run_shutdown(server);
    UA_Server_delete(server);
    return 0;
}
