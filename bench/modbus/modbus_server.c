/* The libmodbus side of the end-to-end comparison: a controller with 100
 * holding registers, over RTU on a pseudo-terminal it makes itself or over
 * TCP on loopback. It prints the device path or the port on its first line,
 * then serves until it is stopped (RTU) or the client disconnects (TCP). */
#define _GNU_SOURCE
#include <modbus/modbus.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <pty.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

enum { kStation = 1, kRegisters = 100 };

static modbus_mapping_t* Registers(void)
{
    modbus_mapping_t* map = modbus_mapping_new(0, 0, kRegisters, 0);
    if (!map)
        return NULL;
    for (int i = 0; i < kRegisters; ++i)
        map->tab_registers[i] = (uint16_t)(0x1000 + i);
    return map;
}

static int Serve(modbus_t* ctx, modbus_mapping_t* map)
{
    uint8_t request[MODBUS_RTU_MAX_ADU_LENGTH > MODBUS_TCP_MAX_ADU_LENGTH ? MODBUS_RTU_MAX_ADU_LENGTH
                                                                          : MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
        const int size = modbus_receive(ctx, request);
        if (size == 0)
            continue; /* a request for another station */
        if (size < 0)
            return errno == ECONNRESET || errno == 0 ? 0 : 1;
        if (modbus_reply(ctx, request, size, map) < 0)
            return 1;
    }
}

static int ServeRtu(modbus_mapping_t* map)
{
    int master = -1;
    int slave = -1;
    char path[128];
    if (openpty(&master, &slave, path, NULL, NULL) != 0) {
        perror("openpty");
        return 1;
    }
    /* Raw on both sides; the slave stays open here so that the client's
     * close never hangs the line up. */
    struct termios raw;
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);

    modbus_t* ctx = modbus_new_rtu(path, 115200, 'N', 8, 1);
    if (!ctx)
        return 1;
    modbus_set_slave(ctx, kStation);
    /* The master side is served directly, as the other simulator does. */
    modbus_set_socket(ctx, master);
    printf("%s\n", path);
    fflush(stdout);
    const int status = Serve(ctx, map);
    modbus_free(ctx);
    close(slave);
    return status;
}

static int ServeTcp(modbus_mapping_t* map)
{
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", 0);
    if (!ctx)
        return 1;
    const int listener = modbus_tcp_listen(ctx, 1);
    if (listener < 0) {
        fprintf(stderr, "listen: %s\n", modbus_strerror(errno));
        return 1;
    }
    struct sockaddr_in address;
    socklen_t length = sizeof address;
    getsockname(listener, (struct sockaddr*)&address, &length);
    printf("%d\n", ntohs(address.sin_port));
    fflush(stdout);
    int socket = listener;
    if (modbus_tcp_accept(ctx, &socket) < 0)
        return 1;
    close(listener);
    const int status = Serve(ctx, map);
    modbus_close(ctx);
    modbus_free(ctx);
    return status;
}

int main(int argc, char** argv)
{
    if (argc != 2 || (strcmp(argv[1], "rtu") != 0 && strcmp(argv[1], "tcp") != 0)) {
        fprintf(stderr, "usage: %s rtu|tcp\n", argv[0]);
        return 2;
    }
    modbus_mapping_t* map = Registers();
    if (!map)
        return 1;
    const int status = strcmp(argv[1], "rtu") == 0 ? ServeRtu(map) : ServeTcp(map);
    modbus_mapping_free(map);
    return status;
}
