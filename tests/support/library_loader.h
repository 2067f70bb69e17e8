// Loads a shared library by file name and finds its exported names, as a host
// does: dlopen and dlsym on Linux, LoadLibrary and GetProcAddress on Windows.
#ifndef TAVKON_TESTS_LIBRARY_LOADER_H
#define TAVKON_TESTS_LIBRARY_LOADER_H

#include <string>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

namespace tavkon_test {

#if defined(_WIN32)

inline void* OpenLibrary(const char* path)
{
    std::string windowsPath(path);
    for (char& c : windowsPath)
        if (c == '/')
            c = '\\';
    return reinterpret_cast<void*>(LoadLibraryA(windowsPath.c_str()));
}

inline void* FindSymbol(void* library, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

inline void CloseLibrary(void* library)
{
    FreeLibrary(static_cast<HMODULE>(library));
}

inline std::string LibraryError()
{
    return "Windows error " + std::to_string(GetLastError());
}

#else

inline void* OpenLibrary(const char* path)
{
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

inline void* FindSymbol(void* library, const char* name)
{
    return dlsym(library, name);
}

inline void CloseLibrary(void* library)
{
    dlclose(library);
}

inline std::string LibraryError()
{
    const char* why = dlerror();
    return why ? why : "";
}

#endif

}  // namespace tavkon_test

#endif  // TAVKON_TESTS_LIBRARY_LOADER_H
