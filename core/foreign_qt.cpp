// Finds the QtCore the process runs without constructing a Qt object: each
// major's qVersion is a plain function, found by name.
#include "core/foreign_qt.h"

#include <QtGlobal>

#include <cstddef>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

namespace tavkon {
namespace {

using VersionFunction = const char* (*)();

constexpr int kBuiltMajor = QT_VERSION >> 16;  // Qt 4 has no QT_VERSION_MAJOR

// Qt 5 and 6 export qVersion with C linkage, Qt 4 only under its C++ name.
constexpr const char* kVersionNames[] = {"qVersion", "_Z8qVersionv"};

const char* Foreign(const char* version)
{
    return version && QtMajorOf(version) != kBuiltMajor ? version : nullptr;
}

#if defined(_WIN32)

// Windows binds each import to the DLL it names, so the library always gets
// its own QtCore: a foreign one is one the host brought.
struct CoreDll {
    const char* name;
    const char* major;  // what is reported when the DLL exports no qVersion
};
constexpr CoreDll kCoreDlls[] = {{"QtCore4.dll", "4"},  {"QtCored4.dll", "4"}, {"Qt5Core.dll", "5"},
                                 {"Qt5Cored.dll", "5"}, {"Qt6Core.dll", "6"},  {"Qt6Cored.dll", "6"}};

const char* RunningForeignVersion()
{
    for (const CoreDll& dll : kCoreDlls) {
        const HMODULE module = GetModuleHandleA(dll.name);
        if (!module)
            continue;
        const char* version = dll.major;
        for (const char* name : kVersionNames)
            if (const FARPROC function = GetProcAddress(module, name)) {
                version = reinterpret_cast<VersionFunction>(reinterpret_cast<void*>(function))();
                break;
            }
        if (const char* foreign = Foreign(version))
            return foreign;
    }
    return nullptr;
}

#else

// An unversioned Qt reference of this library binds to the first QtCore of
// the process's global scope, the host's: what that one reports is what runs.
const char* RunningForeignVersion()
{
    for (const char* name : kVersionNames)
        if (void* function = dlsym(RTLD_DEFAULT, name))
            if (const char* foreign = Foreign(reinterpret_cast<VersionFunction>(function)()))
                return foreign;
    return nullptr;
}

#endif

}  // namespace

const char* ForeignQtVersion() noexcept
{
    return RunningForeignVersion();
}

int QtMajorOf(const char* version) noexcept
{
    if (!version || *version < '0' || *version > '9')
        return -1;
    int major = 0;
    for (; *version >= '0' && *version <= '9' && major < 1000; ++version)
        major = major * 10 + (*version - '0');
    return *version == '.' || *version == '\0' ? major : -1;
}

std::string ForeignQtLine(const char* builtFor, const char* running)
{
    // One format string rather than pieces: a 32-bit build would store short
    // pieces as immediates, fragments of words that lintian reads as misspelt.
    static const char kFormat[] = "Tavkon: built for Qt %s but the process runs Qt %s; every call is refused: "
                                  "load the Tavkon library built for Qt %d\n";
    const int major = QtMajorOf(running);
    const int length = std::snprintf(nullptr, 0, kFormat, builtFor, running, major);
    if (length < 0)
        return std::string();
    std::string line(size_t(length) + 1, '\0');
    std::snprintf(&line[0], line.size(), kFormat, builtFor, running, major);
    line.resize(size_t(length));
    return line;
}

void ReportForeignQt(const char* running) noexcept
{
    try {
        const std::string line = ForeignQtLine(QT_VERSION_STR, running);
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
#if defined(_WIN32)
        OutputDebugStringA(line.c_str());
#endif
    } catch (...) {}
}

PlcVariable* RefusedComResult() noexcept
{
    alignas(PlcVariable) static unsigned char record[sizeof(PlcVariable)];
    const int32_t accepted = 1;
    std::memcpy(record + offsetof(PlcVariable, resultCode), &accepted, sizeof accepted);
    return reinterpret_cast<PlcVariable*>(record);
}

}  // namespace tavkon
