// Loads the built library by its file name, as a host does, resolves every
// entry point and checks that nothing else of the driver is exported.
#include "tavkon.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

const std::set<std::string> kEntryPoints = {
    "SetComInfo",      "RegistCallBackFuncIntf", "FlashLocalRegister", "QueryFinishFlag", "PLCAddressChangeIntef",
    "ComCommunication", "DataCom",               "AddListReadVar",     "AddListWriteVar", "AddListOnceReadVar",
    "ReCreatReadVarList", "GetRegisterData",     "SetRegisterData"};
// The complete and base object constructors of Tavkon::Tavkon().
const std::set<std::string> kConstructors = {"_ZN6TavkonC1Ev", "_ZN6TavkonC2Ev"};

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

std::set<std::string> ExportedSymbols(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    std::vector<char> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (image.size() < EI_NIDENT || image[EI_CLASS] == 0)
        return {};
    if (image[EI_CLASS] == ELFCLASS64)
        return DefinedDynamicSymbols<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(image);
    return DefinedDynamicSymbols<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(image);
}

TEST(ExportedLibrary, ResolvesEveryEntryPointByName)
{
    void* library = dlopen(TAVKON_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const std::string& name : kEntryPoints)
        EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;
    for (const std::string& name : kConstructors)
        EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;

    using QueryFinishFlagFn = int (*)();
    auto query = reinterpret_cast<QueryFinishFlagFn>(dlsym(library, "QueryFinishFlag"));
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(query(), 1);

    // Without a settings record the scheduler has nothing to give.
    using ComCommunicationFn = PendingFrame* (*)();
    auto next = reinterpret_cast<ComCommunicationFn>(dlsym(library, "ComCommunication"));
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next(), nullptr);
    dlclose(library);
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
