// The lookups of the protocol's facts and the refusal of a write.
#include "engine/protocol_facts.h"

namespace tavkon::tools {

namespace {

const Block* BlockOfKind(int kind)
{
    for (const Block& b : kBlocks)
        if (b.kind == kind)
            return &b;
    return nullptr;
}

}  // namespace

RegisterRange RegistersOfKind(int kind)
{
    const Block* b = BlockOfKind(kind);
    return b ? b->registers : RegisterRange{0, 0};
}

const char* BlockName(int kind)
{
    const Block* b = BlockOfKind(kind);
    return b ? b->name : "?";
}

std::vector<int> CyclicKinds()
{
    std::vector<int> kinds;
    for (const Block& b : kBlocks)
        if (b.cyclic)
            kinds.push_back(b.kind);
    return kinds;
}

bool InMultiWrite(int reg)
{
    for (int r : kWriteBlockRegisters)
        if (r == reg)
            return true;
    return false;
}

bool Writable(int reg, bool binary, bool multiStation)
{
    return binary || reg == kWriteOneRegister || (InMultiWrite(reg) && !multiStation);
}

std::string WriteRefusal(int reg, bool binary, bool multiStation, const std::string& multiStationName)
{
    if (Writable(reg, binary, multiStation))
        return {};
    if (!InMultiWrite(reg) && reg != kWriteOneRegister)
        return "register " + std::to_string(reg) + " cannot be written in the ASCII variant (only 16 and 20 to 24)";
    if (multiStation && InMultiWrite(reg))
        return "register " + std::to_string(reg) +
            " is written together with its neighbours from the register image, which " + multiStationName +
            " leaves unused";
    return {};
}

}  // namespace tavkon::tools
