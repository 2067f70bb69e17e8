#include "modbus/write_refusal.h"

namespace tavkon::modbus {

const char* WriteRefusal(int reg, bool binary, bool multiStation)
{
    if (binary)
        return nullptr;
    // The "M" write's registers; kept here rather than taken from the host,
    // so that the request mapping builds without the line and driver code.
    const bool multi = reg == 16 || (reg >= 21 && reg <= 24);
    if (!multi && reg != 20)
        return "the ASCII variant writes only registers 16 and 20 to 24";
    if (multi && multiStation)
        return "16 and 21 to 24 are written with their neighbours from the register image, which several stations "
               "leave unused";
    return nullptr;
}

}  // namespace tavkon::modbus
