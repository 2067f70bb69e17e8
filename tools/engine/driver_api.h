// The driver's entry points, resolved by name from a library loaded at run
// time, as a third-party host does it.
#ifndef TAVKON_TOOLS_COMMON_DRIVER_API_H
#define TAVKON_TOOLS_COMMON_DRIVER_API_H

#include "tavkon.h"

#include <string>

namespace tavkon::tools {

struct DriverApi {
    decltype(&::SetComInfo) SetComInfo = nullptr;
    decltype(&::RegistCallBackFuncIntf) RegistCallBackFuncIntf = nullptr;
    decltype(&::ComCommunication) ComCommunication = nullptr;
    decltype(&::DataCom) DataCom = nullptr;
    decltype(&::AddListReadVar) AddListReadVar = nullptr;
    decltype(&::AddListOnceReadVar) AddListOnceReadVar = nullptr;
    decltype(&::ReCreatReadVarList) ReCreatReadVarList = nullptr;
    decltype(&::GetRegisterData) GetRegisterData = nullptr;
    decltype(&::SetRegisterData) SetRegisterData = nullptr;

    // Loads the library at `path` and resolves every name above; false with
    // the reason in `error` otherwise. The library stays loaded for the
    // process's lifetime: its static driver object outlives any host data.
    bool Load(const std::string& path, std::string* error);
};

// The library built or installed beside the running executable, by its SONAME
// file name (libTavkon.so.1): the first of <dir>/, <dir>/.., the installed
// library folder seen from the installed program folder (e.g.
// ../lib/x86_64-linux-gnu) and <dir>/../lib that holds it, <dir> being the
// executable's own folder.
std::string DefaultDriverPath();

}  // namespace tavkon::tools

#endif
