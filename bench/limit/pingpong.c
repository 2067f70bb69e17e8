/* The limit of the end-to-end comparison: the least a host and a controller
 * can do per exchange over the same lines. The server answers each 7-byte
 * request with a reply of the size the controller's reply has (6 bytes for
 * "t" and "v", 78 for "x"); the client sends "t", "v", "x" round and round,
 * one write and blocking reads until the whole reply is in, and prints the
 * exchanges it made. No parsing, no checks beyond the sizes.
 *   pingpong server pty|tcp [SPIN]    prints the device path or host:port first
 *   pingpong client pty DEVICE COUNT [SPIN] | client tcp HOST:PORT COUNT [SPIN]
 * SPIN: steps of a dependent multiply-add run before each reply or request,
 * user time of a known size on next to no memory, to tell the cost of a
 * side's cycles from the cost of what its code and data touch. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pty.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

enum { kRequest = 7, kShortReply = 6, kBlockReply = 78 };

static long gSpin;

static void Spin(void)
{
    unsigned value = 1;
    for (long i = 0; i < gSpin; ++i) {
        value = value * 1103515245u + 12345u;
        __asm__ volatile("" : "+r"(value)); /* kept: the steps are the point */
    }
}

static int ReadAll(int fd, char* buffer, int size)
{
    for (int done = 0; done < size;) {
        const ssize_t got = read(fd, buffer + done, (size_t)(size - done));
        if (got <= 0)
            return -1;
        done += (int)got;
    }
    return 0;
}

static int ReplySize(char command)
{
    return command == 'x' ? kBlockReply : kShortReply;
}

static int Serve(int fd)
{
    char request[kRequest];
    char reply[kBlockReply];
    memset(reply, '0', sizeof reply);
    reply[0] = 'A';
    while (ReadAll(fd, request, kRequest) == 0) {
        Spin();
        const int size = ReplySize(request[3]);
        reply[size - 1] = '\r';
        if (write(fd, reply, (size_t)size) != size)
            return 1;
        reply[size - 1] = '0';
    }
    return 0;
}

static void MakeRaw(int fd)
{
    struct termios raw;
    tcgetattr(fd, &raw);
    cfmakeraw(&raw);
    tcsetattr(fd, TCSANOW, &raw);
}

static int ServePty(void)
{
    int master = -1, slave = -1;
    char path[128];
    if (openpty(&master, &slave, path, NULL, NULL) != 0) {
        perror("openpty");
        return 1;
    }
    MakeRaw(slave); /* the slave stays open, so a client's close never hangs up */
    printf("%s\n", path);
    fflush(stdout);
    return Serve(master);
}

static int ServeTcp(void)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = {0};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, (struct sockaddr*)&address, sizeof address) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, (struct sockaddr*)&address, &length) != 0) {
        perror("listen");
        return 1;
    }
    printf("127.0.0.1:%d\n", ntohs(address.sin_port));
    fflush(stdout);
    const int peer = accept(listener, NULL, NULL);
    if (peer < 0)
        return 1;
    const int one = 1;
    setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    close(listener);
    return Serve(peer);
}

static int Connect(const char* where)
{
    char host[64];
    const char* colon = strrchr(where, ':');
    if (!colon || (size_t)(colon - where) >= sizeof host)
        return -1;
    memcpy(host, where, (size_t)(colon - where));
    host[colon - where] = '\0';
    struct sockaddr_in address = {0};
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)atoi(colon + 1));
    if (inet_pton(AF_INET, host, &address.sin_addr) != 1)
        return -1;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0)
        return -1;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

static int Client(const char* transport, const char* where, long count)
{
    int fd = -1;
    if (strcmp(transport, "pty") == 0) {
        fd = open(where, O_RDWR | O_NOCTTY);
        if (fd >= 0)
            MakeRaw(fd);
    } else {
        fd = Connect(where);
    }
    if (fd < 0) {
        perror(where);
        return 1;
    }
    static const char kCommands[] = {'t', 'v', 'x'};
    char request[kRequest] = {'>', '0', '1', 't', '0', '0', '\r'};
    char reply[kBlockReply];
    for (long i = 0; i < count; ++i) {
        Spin();
        request[3] = kCommands[i % 3];
        if (write(fd, request, kRequest) != kRequest || ReadAll(fd, reply, ReplySize(request[3])) != 0) {
            fprintf(stderr, "exchange %ld failed\n", i);
            return 1;
        }
    }
    printf("exchanges %ld\n", count);
    close(fd);
    return 0;
}

int main(int argc, char** argv)
{
    const int server = argc >= 3 && strcmp(argv[1], "server") == 0;
    const int client = argc >= 5 && strcmp(argv[1], "client") == 0;
    const int spinAt = server ? 3 : 5;
    if ((server || client) && argc <= spinAt + 1) {
        gSpin = argc == spinAt + 1 ? strtol(argv[spinAt], NULL, 10) : 0;
        if (server && strcmp(argv[2], "pty") == 0)
            return ServePty();
        if (server && strcmp(argv[2], "tcp") == 0)
            return ServeTcp();
        if (client && (strcmp(argv[2], "pty") == 0 || strcmp(argv[2], "tcp") == 0))
            return Client(argv[2], argv[3], strtol(argv[4], NULL, 10));
    }
    fprintf(stderr,
            "usage: %s server pty|tcp [SPIN] | client pty DEVICE COUNT [SPIN] | client tcp HOST:PORT COUNT [SPIN]\n",
            argv[0]);
    return 2;
}
