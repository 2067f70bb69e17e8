// Secrets read from a file the user keeps private, never taken from the
// command line, where every user of the machine can see them: the
// gateway's broker login, tavkon-opcua's users.
#ifndef TAVKON_TOOLS_COMMON_CREDENTIALS_H
#define TAVKON_TOOLS_COMMON_CREDENTIALS_H

#include <cstddef>
#include <string>

namespace tavkon::tools {

// A bare file name (no '/') names a credential systemd hands the service
// in `credentialsDirectory` ($CREDENTIALS_DIRECTORY), when that is set; any
// other name is a path as it stands.
std::string CredentialsPath(const std::string& name, const char* credentialsDirectory);

// Reads `path` whole into `text`: it must be a regular file of at most
// `most` bytes that neither group nor others can read or write. False with
// the reason in `error`, which calls the file "the <what> file" and never
// holds its content.
bool ReadPrivateFile(const std::string& path, const std::string& what, size_t most, std::string* text,
                     std::string* error);

// The file holds the user name on its first line and the password on its
// second (a trailing CR or LF is not part of either), at most 4096 bytes.
bool ReadCredentials(const std::string& path, std::string* username, std::string* password, std::string* error);

}  // namespace tavkon::tools

#endif
