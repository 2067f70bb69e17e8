// Which registers a Modbus write may reach, from the protocol's facts.
#include "modbus/write_refusal.h"

#include "engine/protocol_facts.h"

namespace tavkon::modbus {

const char* WriteRefusal(int reg, bool binary, bool multiStation)
{
    if (binary)
        return nullptr;
    const bool multi = tools::InMultiWrite(reg);
    if (!multi && reg != tools::kWriteOneRegister)
        return "the ASCII variant writes only registers 16 and 20 to 24";
    if (multi && multiStation)
        return "16 and 21 to 24 are written with their neighbours from the register image, which several stations "
               "leave unused";
    return nullptr;
}

}  // namespace tavkon::modbus
