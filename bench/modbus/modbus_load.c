/* The clients of the Modbus serving comparison: N threads, each its own
 * connection, reading registers 10 to 29 of unit 1 as fast as they are
 * answered for a given time, or until each has made a given number of
 * requests (for instruction counts). Prints the requests answered, the
 * failed ones and the seconds. */
#include <modbus/modbus.h>

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static int gPort;
static double gSeconds;
static long gRequests; /* each client's; 0: as many as the time allows */

static double Now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

struct Tally {
    long answered;
    long failed;
};

static void* Load(void* arg)
{
    struct Tally* tally = arg;
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", gPort);
    if (!ctx || modbus_connect(ctx) != 0) {
        tally->failed = 1;
        return NULL;
    }
    modbus_set_slave(ctx, 1);
    uint16_t values[20];
    const double end = Now() + gSeconds;
    while (gRequests ? tally->answered + tally->failed < gRequests : Now() < end) {
        if (modbus_read_registers(ctx, 10, 20, values) == 20)
            ++tally->answered;
        else
            ++tally->failed;
    }
    modbus_close(ctx);
    modbus_free(ctx);
    return NULL;
}

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: %s PORT CLIENTS SECONDS [REQUESTS]\n", argv[0]);
        return 2;
    }
    gPort = atoi(argv[1]);
    const int clients = atoi(argv[2]);
    gSeconds = atof(argv[3]);
    gRequests = argc == 5 ? atol(argv[4]) : 0;
    if (gPort <= 0 || clients <= 0 || clients > 1024 || gSeconds <= 0 || gRequests < 0)
        return 2;
    pthread_t threads[1024];
    struct Tally tallies[1024] = {{0, 0}};
    const double start = Now();
    for (int i = 0; i < clients; ++i)
        pthread_create(&threads[i], NULL, Load, &tallies[i]);
    long answered = 0, failed = 0;
    for (int i = 0; i < clients; ++i) {
        pthread_join(threads[i], NULL);
        answered += tallies[i].answered;
        failed += tallies[i].failed;
    }
    printf("requests %ld failed %ld seconds %.6f\n", answered, failed, Now() - start);
    return failed == 0 ? 0 : 1;
}
