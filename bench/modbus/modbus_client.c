/* The libmodbus host of the end-to-end comparison: reads 20 holding
 * registers in a loop, as fast as the line answers, and prints how many
 * exchanges it made, how long they took and how many failed. */
#include <modbus/modbus.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { kStation = 1, kRegisters = 20 };

static double Seconds(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

int main(int argc, char** argv)
{
    modbus_t* ctx = NULL;
    long count = 0;
    if (argc == 4 && strcmp(argv[1], "rtu") == 0) {
        ctx = modbus_new_rtu(argv[2], 115200, 'N', 8, 1);
        count = strtol(argv[3], NULL, 10);
    } else if (argc == 5 && strcmp(argv[1], "tcp") == 0) {
        ctx = modbus_new_tcp(argv[2], atoi(argv[3]));
        count = strtol(argv[4], NULL, 10);
    } else {
        fprintf(stderr, "usage: %s rtu DEVICE COUNT | tcp ADDRESS PORT COUNT\n", argv[0]);
        return 2;
    }
    if (!ctx || count <= 0)
        return 2;
    modbus_set_slave(ctx, kStation);
    if (modbus_connect(ctx) != 0) {
        fprintf(stderr, "connect: %s\n", modbus_strerror(errno));
        return 1;
    }

    uint16_t values[kRegisters];
    long failed = 0;
    const double start = Seconds();
    for (long i = 0; i < count; ++i) {
        if (modbus_read_registers(ctx, 0, kRegisters, values) != kRegisters || values[19] != 0x1000 + 19)
            ++failed;
    }
    const double elapsed = Seconds() - start;
    printf("exchanges %ld failed %ld seconds %.6f\n", count, failed, elapsed);
    modbus_close(ctx);
    modbus_free(ctx);
    return failed == 0 ? 0 : 1;
}
