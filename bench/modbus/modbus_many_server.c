/* The plain libmodbus server of the Modbus serving comparison: 100 holding
 * registers of fixed values over TCP on loopback, any number of clients in
 * one select() loop, as libmodbus's own examples serve them. It prints the
 * port on its first line, then serves until it is stopped. */
#include <modbus/modbus.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

enum { kRegisters = 100 };

int main(void)
{
    modbus_mapping_t* map = modbus_mapping_new(0, 0, kRegisters, kRegisters);
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", 0);
    if (!map || !ctx)
        return 1;
    for (int i = 0; i < kRegisters; ++i)
        map->tab_registers[i] = (uint16_t)(1000 + i);
    const int listener = modbus_tcp_listen(ctx, 64);
    if (listener < 0) {
        fprintf(stderr, "listen: %s\n", modbus_strerror(errno));
        return 1;
    }
    struct sockaddr_in address;
    socklen_t length = sizeof address;
    getsockname(listener, (struct sockaddr*)&address, &length);
    printf("%d\n", ntohs(address.sin_port));
    fflush(stdout);

    fd_set all;
    FD_ZERO(&all);
    FD_SET(listener, &all);
    int highest = listener;
    uint8_t request[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
        fd_set ready = all;
        if (select(highest + 1, &ready, NULL, NULL, NULL) < 0)
            return errno == EINTR ? 0 : 1;
        for (int fd = 0; fd <= highest; ++fd) {
            if (!FD_ISSET(fd, &ready))
                continue;
            if (fd == listener) {
                const int client = accept(listener, NULL, NULL);
                if (client >= 0 && client < FD_SETSIZE) {
                    FD_SET(client, &all);
                    if (client > highest)
                        highest = client;
                }
                continue;
            }
            modbus_set_socket(ctx, fd);
            const int size = modbus_receive(ctx, request);
            if (size > 0) {
                modbus_reply(ctx, request, size, map);
            } else if (size < 0) {
                close(fd);
                FD_CLR(fd, &all);
            }
        }
    }
}
