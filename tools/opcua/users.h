// tavkon-opcua's users: a file of lines "NAME ROLE HASH", ROLE read-only or
// read-write, HASH a salted PBKDF2-SHA256 of the password as
// `tavkon-opcua --hash-password` prints it, so that the file holds no
// password itself. The file must be private to its owner, as the gateway's
// login file is; a bare name is a systemd credential.
#ifndef TAVKON_TOOLS_OPCUA_USERS_H
#define TAVKON_TOOLS_OPCUA_USERS_H

#include <string>
#include <vector>

namespace tavkon::opcua {

enum class Role { None, ReadOnly, ReadWrite };
const char* RoleName(Role role);

class Users {
public:
    // Parses the file's text; false with the line and what is wrong in `why`.
    bool Parse(const std::string& text, std::string* why);
    bool Load(const std::string& path, std::string* why);
    // The role of `name` when `password` is its password; Role::None
    // otherwise (the same time whether the name is known or not).
    Role Check(const std::string& name, const std::string& password) const;
    size_t size() const { return users_.size(); }

private:
    struct User {
        std::string name;
        Role role;
        int iterations;
        std::string salt;  // bytes
        std::string hash;  // bytes
    };
    std::vector<User> users_;
};

// "pbkdf2-sha256$ITERATIONS$SALT$HASH" (hex) of `password` with a new random salt; empty on failure.
std::string HashPassword(const std::string& password);

}  // namespace tavkon::opcua

#endif
