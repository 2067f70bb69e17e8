// Loading the driver by file name and resolving its entry points.
#include "engine/driver_api.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace tavkon::tools {

namespace {

// Writes `target` only when the name is found; otherwise `error` names the missing entry point.
template <typename Fn>
bool Resolve(void* library, const char* name, Fn* target, std::string* error)
{
    // Clears any older error, so the text fetched after a failed dlsym belongs to this lookup.
    dlerror();
    void* symbol = dlsym(library, name);
    if (!symbol) {
        const char* why = dlerror();
        *error = std::string("the driver has no entry point ") + name + (why ? std::string(" (") + why + ")" : "");
        return false;
    }
    *target = reinterpret_cast<Fn>(symbol);
    return true;
}

std::string ExecutableFolder()
{
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    // readlink adds no terminating zero, so the string is built from the returned length.
    std::string full(path, static_cast<size_t>(n));
    const size_t slash = full.rfind('/');
    return slash == std::string::npos ? "." : full.substr(0, slash);
}

}  // namespace

bool DriverApi::Load(const std::string& path, std::string* error)
{
    // RTLD_NOW makes unresolved functions fail here rather than at a first call during
    // communication; RTLD_LOCAL keeps the driver's symbols from resolving those of libraries
    // loaded later.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        *error = "cannot load the driver " + path + (why ? std::string(": ") + why : std::string());
        return false;
    }
    // Stops at the first missing name, leaving the pointers already resolved set, so the table is
    // complete only when this returns true.
    return Resolve(library, "SetComInfo", &SetComInfo, error) &&
        Resolve(library, "RegistCallBackFuncIntf", &RegistCallBackFuncIntf, error) &&
        Resolve(library, "ComCommunication", &ComCommunication, error) &&
        Resolve(library, "DataCom", &DataCom, error) && Resolve(library, "AddListReadVar", &AddListReadVar, error) &&
        Resolve(library, "AddListOnceReadVar", &AddListOnceReadVar, error) &&
        Resolve(library, "ReCreatReadVarList", &ReCreatReadVarList, error) &&
        Resolve(library, "GetRegisterData", &GetRegisterData, error) &&
        Resolve(library, "SetRegisterData", &SetRegisterData, error);
}

std::string DefaultDriverPath()
{
    const std::string folder = ExecutableFolder();
    // The SONAME file: the runtime package has it, the unversioned link comes
    // only with the development files.
    for (const char* relative : {"/" TAVKON_DRIVER_FILE, "/../" TAVKON_DRIVER_FILE,
                                 "/" TAVKON_LIBDIR_FROM_BINDIR "/" TAVKON_DRIVER_FILE, "/../lib/" TAVKON_DRIVER_FILE}) {
        const std::string candidate = folder + relative;
        if (access(candidate.c_str(), R_OK) == 0)
            return candidate;
    }
    // With no readable candidate a path is still returned, so that Load fails with a message
    // naming a concrete file.
    return folder + "/../" TAVKON_DRIVER_FILE;
}

}  // namespace tavkon::tools
