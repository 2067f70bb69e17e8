// What the driver's protocol fixes for a host: the register image, the blocks
// a read asks for (kind, command letter, the registers its reply fills), the
// registers each variant can write, and why a write cannot go out. Taken
// from the driver's own wire and register-map headers, for every tool that
// drives the library; tavkon-sim keeps a model of its own on purpose.
#ifndef TAVKON_TOOLS_COMMON_PROTOCOL_FACTS_H
#define TAVKON_TOOLS_COMMON_PROTOCOL_FACTS_H

#include "image/register_map.h"
#include "wire/ascii_protocol.h"

#include <string>
#include <vector>

namespace tavkon::tools {

constexpr int kImageRegisters = registermap::kImageRegisters;

struct RegisterRange {
    int first;
    int count;
};

// A block read by the variable's kind.
struct Block {
    int kind;
    const char* name;  // its command letter
    RegisterRange registers;
    bool cyclic;  // among the reads of the driver's cyclic list
};
// In the order a pass of once-reads asks for them.
constexpr Block kBlocks[] = {
    {5, "t", {2, 1}, true},  {6, "v", {0, 1}, true},   {4, "s", {4, 1}, false},
    {3, "a", {6, 1}, false}, {1, "x", {10, 20}, true},
};
// The table is the driver's: each block's letter and registers as its read
// commands and register map have them.
constexpr bool BlocksMatchTheDriver()
{
    for (const Block& b : kBlocks) {
        const registermap::BlockLayout& layout = registermap::kLayouts[static_cast<size_t>(b.kind)];
        if (ascii::kReadCommands[static_cast<size_t>(b.kind)].command != b.name[0] || b.name[1] != '\0' ||
            layout.fieldCount != b.registers.count)
            return false;
        for (int i = 0; i < layout.fieldCount; ++i)
            if (layout.fields[i].reg != b.registers.first + i)
                return false;
    }
    return true;
}
static_assert(BlocksMatchTheDriver(), "the tools' blocks are the driver's");
// Its reply holds the registers an "M" write sends besides the one written.
constexpr int kBlockXKind = 1;

// The registers a block read fills; count 0 for a kind that fills none
// ("b", 2, among them).
RegisterRange RegistersOfKind(int kind);
// Its command letter; "?" for a kind that is no block of kBlocks.
const char* BlockName(int kind);
// The kinds of the blocks the cyclic list reads.
std::vector<int> CyclicKinds();

// The ASCII variant writes register 20 alone ("S") and 21 to 24 with 16
// together ("M"), the four besides the one written taken from the register
// image; the binary variant writes any register of the image.
constexpr int kWriteOneRegister = ascii::kWriteOneRegister;
constexpr auto kWriteBlockRegisters = ascii::kWriteBlockRegisters;
bool InMultiWrite(int reg);

// Whether a write of `reg` (0 to 99) can go out on a line of this variant
// and mode.
bool Writable(int reg, bool binary, bool multiStation);
// Why it cannot, in a line for its user; empty when it can. `multiStationName` names
// the multi-station setting as the tool's user sets it.
std::string WriteRefusal(int reg, bool binary, bool multiStation, const std::string& multiStationName);

}  // namespace tavkon::tools

#endif
