// The broker login, read from a file the user keeps private: never taken
// from the command line, where every user of the machine can see it.
#ifndef TAVKON_TOOLS_GATEWAY_CREDENTIALS_H
#define TAVKON_TOOLS_GATEWAY_CREDENTIALS_H

#include <string>

namespace tavkon::gateway {

// The file holds the user name on its first line and the password on its
// second (a trailing CR or LF is not part of either). It must not be
// readable or writable by group or others. False with the reason in `error`,
// which never holds the file's content.
// A bare file name (no '/') names a credential systemd hands the service
// in `credentialsDirectory` ($CREDENTIALS_DIRECTORY), when that is set; any
// other name is a path as it stands.
std::string CredentialsPath(const std::string& name, const char* credentialsDirectory);

bool ReadCredentials(const std::string& path, std::string* username, std::string* password, std::string* error);

}  // namespace tavkon::gateway

#endif
