// Loads the built library by its file name, as a host does, resolves every
// entry point and checks that nothing else of the driver is exported: the
// ELF dynamic symbols on Linux, the PE export table on Windows.
#include "tavkon.h"
#include "support/library_loader.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#  include <elf.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

const std::set<std::string> kEntryPoints = {"SetComInfo",
                                            "RegistCallBackFuncIntf",
                                            "FlashLocalRegister",
                                            "QueryFinishFlag",
                                            "PLCAddressChangeIntef",
                                            "ComCommunication",
                                            "DataCom",
                                            "AddListReadVar",
                                            "AddListWriteVar",
                                            "AddListOnceReadVar",
                                            "ReCreatReadVarList",
                                            "GetRegisterData",
                                            "SetRegisterData"};
// The complete and base object constructors of Tavkon::Tavkon().
const std::set<std::string> kConstructors = {"_ZN6TavkonC1Ev", "_ZN6TavkonC2Ev"};

#if defined(_WIN32)
// A 32-bit cdecl export keeps its plain name; stdcall would have made it
// "Name@bytes", so the exact names also pin the calling convention.
uint32_t Read32(const std::vector<char>& image, size_t offset)
{
    uint32_t value = 0;
    if (offset + 4 <= image.size())
        std::memcpy(&value, image.data() + offset, 4);
    return value;
}

uint16_t Read16(const std::vector<char>& image, size_t offset)
{
    uint16_t value = 0;
    if (offset + 2 <= image.size())
        std::memcpy(&value, image.data() + offset, 2);
    return value;
}

// The names of the PE export directory, or "<ordinal only>" entries for
// exports that carry no name.
std::set<std::string> ExportedSymbols(const std::vector<char>& image)
{
    if (image.size() < 64 || image[0] != 'M' || image[1] != 'Z')
        return {};
    const size_t pe = Read32(image, 0x3C);
    if (Read32(image, pe) != 0x00004550)  // "PE\0\0"
        return {};
    const size_t coff = pe + 4;
    const uint16_t sectionCount = Read16(image, coff + 2);
    const size_t optional = coff + 20;
    const size_t sections = optional + Read16(image, coff + 16);
    const uint16_t magic = Read16(image, optional);
    const size_t directories = optional + (magic == 0x20B ? 112 : 96);
    const uint32_t exportRva = Read32(image, directories);
    if (exportRva == 0)
        return {};
    auto fileOffset = [&](uint32_t rva) -> size_t {
        for (uint16_t i = 0; i < sectionCount; ++i) {
            const size_t section = sections + 40 * size_t(i);
            const uint32_t start = Read32(image, section + 12);
            const uint32_t size = std::max(Read32(image, section + 8), Read32(image, section + 16));
            if (rva >= start && rva < start + size)
                return Read32(image, section + 20) + (rva - start);
        }
        return image.size();
    };
    const size_t directory = fileOffset(exportRva);
    const uint32_t functionCount = Read32(image, directory + 20);
    const uint32_t nameCount = Read32(image, directory + 24);
    const size_t names = fileOffset(Read32(image, directory + 32));
    std::set<std::string> exported;
    for (uint32_t i = 0; i < nameCount; ++i) {
        const size_t name = fileOffset(Read32(image, names + 4 * size_t(i)));
        if (name < image.size())
            exported.insert(std::string(image.data() + name, strnlen(image.data() + name, image.size() - name)));
    }
    for (uint32_t i = nameCount; i < functionCount; ++i)
        exported.insert("<ordinal only " + std::to_string(i) + ">");
    return exported;
}
#else
template <typename Ehdr, typename Shdr, typename Sym>
std::set<std::string> DefinedDynamicSymbols(const std::vector<char>& image)
{
    std::set<std::string> names;
    const auto* header = reinterpret_cast<const Ehdr*>(image.data());
    const auto* sections = reinterpret_cast<const Shdr*>(image.data() + header->e_shoff);
    for (int i = 0; i < header->e_shnum; ++i) {
        if (sections[i].sh_type != SHT_DYNSYM)
            continue;
        const Shdr& strings = sections[sections[i].sh_link];
        const auto* symbols = reinterpret_cast<const Sym*>(image.data() + sections[i].sh_offset);
        const size_t count = sections[i].sh_size / sizeof(Sym);
        for (size_t s = 1; s < count; ++s) {
            if (symbols[s].st_shndx == SHN_UNDEF)
                continue;
            names.insert(std::string(image.data() + strings.sh_offset + symbols[s].st_name));
        }
    }
    return names;
}

std::set<std::string> ExportedSymbols(const std::vector<char>& image)
{
    if (image.size() < EI_NIDENT || image[EI_CLASS] == 0)
        return {};
    if (image[EI_CLASS] == ELFCLASS64)
        return DefinedDynamicSymbols<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(image);
    return DefinedDynamicSymbols<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(image);
}

#endif

std::set<std::string> ExportedSymbols(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return ExportedSymbols(image);
}

TEST(ExportedLibrary, ResolvesEveryEntryPointByName)
{
    void* library = tavkon_test::OpenLibrary(TAVKON_LIBRARY_PATH);
    ASSERT_NE(library, nullptr) << tavkon_test::LibraryError();
    for (const std::string& name : kEntryPoints)
        EXPECT_NE(tavkon_test::FindSymbol(library, name.c_str()), nullptr) << name;
    for (const std::string& name : kConstructors)
        EXPECT_NE(tavkon_test::FindSymbol(library, name.c_str()), nullptr) << name;

    using QueryFinishFlagFn = int (*)();
    auto query = reinterpret_cast<QueryFinishFlagFn>(tavkon_test::FindSymbol(library, "QueryFinishFlag"));
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(query(), 1);

    // Without a settings record the scheduler has nothing to give.
    using ComCommunicationFn = PendingFrame* (*)();
    auto next = reinterpret_cast<ComCommunicationFn>(tavkon_test::FindSymbol(library, "ComCommunication"));
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next(), nullptr);
    tavkon_test::CloseLibrary(library);
}

TEST(ExportedLibrary, ExportsNothingElse)
{
    const std::set<std::string> exported = ExportedSymbols(TAVKON_LIBRARY_PATH);
    ASSERT_FALSE(exported.empty());
    std::set<std::string> expected = kEntryPoints;
    expected.insert(kConstructors.begin(), kConstructors.end());
    for (const std::string& name : exported) {
        // The linker's version node is not a symbol of the driver.
        if (name.empty() || expected.count(name))
            continue;
        ADD_FAILURE() << "unexpected export: " << name;
    }
    for (const std::string& name : expected)
        EXPECT_TRUE(exported.count(name)) << "missing export: " << name;
}

}  // namespace
