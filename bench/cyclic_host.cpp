// A host of a few lines in one process, for callgrind to count what an
// exchange costs against the length of the cyclic list: it links the
// library and drives it through the exported functions, every read of its
// list answered well.
//   tavkon_cyclic_host READS EXCHANGES   prints the exchanges made
#include "tavkon.h"

#include <QByteArray>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s READS EXCHANGES\n", argv[0]);
        return 2;
    }
    const int reads = std::atoi(argv[1]);
    const long exchanges = std::atol(argv[2]);
    static ComInfo info{};
    info.defaultStation = 1;
    info.retryLimit = 3;
    info.readBlockSize = 10;
    SetComInfo(&info);
    for (int i = 0; i < reads; ++i) {
        PlcVariable read;
        read.id = i;
        read.kind = 5;  // "t": one register, a 6-byte reply
        read.station = 1;
        read.registerCount = 1;
        AddListReadVar(&read);
    }
    const QByteArray reply("A12xy\r");  // the form the driver checks; the middle is not looked at
    long made = 0;
    for (; made < exchanges; ++made) {
        if (!ComCommunication() || DataCom(reply, reply.size())->resultCode != 1)
            break;
    }
    std::printf("%ld exchanges\n", made);
    return made == exchanges ? 0 : 1;
}
