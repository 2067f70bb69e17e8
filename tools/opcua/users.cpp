/*
 * Keeps the list of users who may log in and checks a name and password against it. Load reads the
 * file and passes its text to Parse, which turns each line into a user with decoded salt and hash
 * bytes; Check then derives a hash from the offered password with that user's salt and iteration
 * count and compares the two. HashPassword produces the text that Parse accepts as a line's third
 * word, so the two must agree on scheme, field order and hash length.
 */
#include "opcua/users.h"

#include "common/credentials.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <sstream>

namespace tavkon::opcua {

namespace {

// Used for new hashes and for names Check does not find. A stored line carries its own count, so
// changing this leaves existing lines valid.
constexpr int kIterations = 100000;
constexpr size_t kSaltBytes = 16;
// Both the length Derive produces and the length Parse demands: with another value here, lines
// already in a users file are refused.
constexpr size_t kHashBytes = 32;
constexpr size_t kMostFileBytes = 1 << 20;
constexpr char kScheme[] = "pbkdf2-sha256";

// The loop variable is unsigned because a byte such as 0xAF could otherwise be negative and index
// before the table; as unsigned it gives 10 and 15, hence "af".
std::string Hex(const std::string& bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// Takes digits of either case and refuses empty text, so a parsed user has at least one byte of
// salt. After a bad digit `bytes` holds what was decoded before it, so callers must drop it on
// false.
bool FromHex(const std::string& hex, std::string* bytes)
{
    if (hex.size() % 2 != 0 || hex.empty())
        return false;
    bytes->clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        int v = 0;
        for (size_t k = i; k < i + 2; ++k) {
            const char c = hex[k];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= c - '0';
            else if (c >= 'a' && c <= 'f')
                v |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                v |= c - 'A' + 10;
            else
                return false;
        }
        *bytes += static_cast<char>(v);
    }
    return true;
}

// An empty result means the derivation failed; a successful one has kHashBytes bytes.
std::string Derive(const std::string& password, const std::string& salt, int iterations)
{
    std::string out(kHashBytes, '\0');
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), static_cast<int>(out.size()),
                          reinterpret_cast<unsigned char*>(&out[0])) != 1)
        return std::string();
    return out;
}

}  // namespace

const char* RoleName(Role role)
{
    switch (role) {
    case Role::ReadOnly: return "read-only";
    case Role::ReadWrite: return "read-write";
    case Role::None: break;
    }
    return "none";
}

std::string HashPassword(const std::string& password)
{
    std::string salt(kSaltBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&salt[0]), static_cast<int>(salt.size())) != 1)
        return std::string();
    const std::string hash = Derive(password, salt, kIterations);
    if (hash.empty())
        return std::string();
    return std::string(kScheme) + "$" + std::to_string(kIterations) + "$" + Hex(salt) + "$" + Hex(hash);
}

// Users are gathered in a local list and moved into users_ only after the last line passes, so a
// refused text leaves the earlier list in force. A text with no user lines is accepted and gives
// an empty list.
bool Users::Parse(const std::string& text, std::string* why)
{
    std::vector<User> users;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        std::istringstream words(line);
        std::string name, role, secret, extra;
        words >> name >> role >> secret;
        const std::string at = "line " + std::to_string(number) + ": ";
        // Exactly three words are wanted, so a name cannot hold blanks and a remark after the hash
        // is refused as a fourth word.
        if (secret.empty() || (words >> extra)) {
            *why = at + "wants NAME ROLE HASH";
            return false;
        }
        User u;
        u.name = name;
        if (role == "read-only")
            u.role = Role::ReadOnly;
        else if (role == "read-write")
            u.role = Role::ReadWrite;
        else {
            *why = at + "the role is read-only or read-write, not '" + role + "'";
            return false;
        }
        // scheme$iterations$salt$hash; the secret itself is never repeated in a message.
        std::vector<std::string> parts;
        size_t from = 0;
        // Empty fields are kept, so "a$$b" gives three parts and the count of four below is exact.
        for (;;) {
            const size_t dollar = secret.find('$', from);
            parts.push_back(secret.substr(from, dollar == std::string::npos ? std::string::npos : dollar - from));
            if (dollar == std::string::npos)
                break;
            from = dollar + 1;
        }
        int iterations = 0;
        // At most seven digits keeps the value at 9999999 or less, so std::stoi can neither
        // overflow nor throw.
        bool ok = parts.size() == 4 && parts[0] == kScheme && !parts[1].empty() && parts[1].size() <= 7 &&
            parts[1].find_first_not_of("0123456789") == std::string::npos;
        if (ok)
            iterations = std::stoi(parts[1]);
        ok = ok && iterations >= 1000 && FromHex(parts[2], &u.salt) && FromHex(parts[3], &u.hash) &&
            u.hash.size() == kHashBytes;
        if (!ok) {
            *why = at +
                "the password is not given as `tavkon-opcua --hash-password` prints it "
                "(pbkdf2-sha256$ITERATIONS$SALT$HASH)";
            return false;
        }
        u.iterations = iterations;
        for (const User& other : users)
            if (other.name == u.name) {
                *why = at + "user '" + u.name + "' is named twice";
                return false;
            }
        users.push_back(std::move(u));
    }
    users_ = std::move(users);
    return true;
}

bool Users::Load(const std::string& path, std::string* why)
{
    std::string text;
    if (!tools::ReadPrivateFile(path, "users", kMostFileBytes, &text, why))
        return false;
    std::string error;
    if (!Parse(text, &error)) {
        *why = "the users file " + path + ", " + error;
        return false;
    }
    return true;
}

Role Users::Check(const std::string& name, const std::string& password) const
{
    const User* found = nullptr;
    for (const User& u : users_)
        if (u.name == name)
            found = &u;
    // An unknown name costs a derivation too, so that the time does not tell
    // which names exist.
    static const std::string kNoSalt(kSaltBytes, '\0');
    const std::string derived =
        Derive(password, found ? found->salt : kNoSalt, found ? found->iterations : kIterations);
    // A failed derivation is empty and ends here. It must not reach the comparison, where zero
    // bytes would count as equal.
    if (!found || derived.size() != found->hash.size())
        return Role::None;
    return CRYPTO_memcmp(derived.data(), found->hash.data(), derived.size()) == 0 ? found->role : Role::None;
}

}  // namespace tavkon::opcua
