// Which controller registers a write may reach, by variant and station
// mode, in one place for every Modbus write.
#ifndef TAVKON_TOOLS_MODBUS_WRITE_REFUSAL_H
#define TAVKON_TOOLS_MODBUS_WRITE_REFUSAL_H

namespace tavkon::modbus {

// Why `reg` (0 to 99) cannot be written, or nullptr when it can. The binary
// variant writes any register; the ASCII variant 16 and 20 to 24, and with
// several stations only 20, as 16 and 21 to 24 go out together with their
// neighbours from the register image, which that mode leaves unused.
const char* WriteRefusal(int reg, bool binary, bool multiStation);

}  // namespace tavkon::modbus

#endif
