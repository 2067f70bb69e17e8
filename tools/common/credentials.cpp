// Reading secrets from private files.
#include "common/credentials.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavkon::tools {

namespace {

constexpr size_t kMaxFile = 4096;

// Returns the line that starts at `*at` and moves `*at` past its LF, so successive calls walk the
// text. From "ann\r\npw" the first call gives "ann" and sets `*at` to 5; the second gives "pw" and
// sets it to 7, the size. A further call then gives an empty line, as `substr` accepts a start
// equal to the size.
std::string TakeLine(const std::string& text, size_t* at)
{
    const size_t end = text.find('\n', *at);
    std::string line = text.substr(*at, end == std::string::npos ? std::string::npos : end - *at);
    *at = end == std::string::npos ? text.size() : end + 1;
    // Only one CR is dropped, the one before the LF or at the end of the text; other white space
    // stays part of the line.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

}  // namespace

std::string CredentialsPath(const std::string& name, const char* credentialsDirectory)
{
    if (name.find('/') != std::string::npos || !credentialsDirectory || !*credentialsDirectory)
        return name;
    return std::string(credentialsDirectory) + "/" + name;
}

// `out` is assigned only after every check has passed; on failure it keeps its old content and
// `error` is set.
bool ReadPrivateFile(const std::string& path, const std::string& what, size_t most, std::string* out,
                     std::string* error)
{
    // Checked before it is opened: opening a FIFO for reading waits for a writer.
    struct stat named {};
    if (stat(path.c_str(), &named) != 0) {
        *error = "cannot open the " + what + " file " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(named.st_mode)) {
        *error = "the " + what + " file " + path + " is not a regular file";
        return false;
    }
    // Without blocking, should the name be given to a FIFO in between.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        *error = "cannot open the " + what + " file " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    // The name could point to another file by the time it is opened. Inode and device must match
    // the first `stat`, so the descriptor read below belongs to the file that was checked.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_ino != named.st_ino || info.st_dev != named.st_dev) {
        close(fd);
        *error = "the " + what + " file " + path + " is not a regular file";
        return false;
    }
    // Tested on the open descriptor, not the name. One bit for group or others is enough to
    // refuse: 0640 leaves 040 under the mask, 0600 leaves 0.
    if (info.st_mode & (S_IRWXG | S_IRWXO)) {
        close(fd);
        *error = "the " + what + " file " + path + " can be read or changed by other users (chmod 600 it)";
        return false;
    }
    std::string text;
    char buffer[512];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
        // Stops at the first block that passes the limit, so an oversized file is not read to its
        // end. With a limit of 4096, eight full blocks reach it exactly and a ninth read tells
        // whether more follows.
        if (text.size() > most)
            break;
    }
    close(fd);
    if (text.size() > most) {
        *error = "the " + what + " file " + path + " is longer than " + std::to_string(most) + " bytes";
        return false;
    }
    *out = std::move(text);
    return true;
}

bool ReadCredentials(const std::string& path, std::string* username, std::string* password, std::string* error)
{
    std::string text;
    if (!ReadPrivateFile(path, "credentials", kMaxFile, &text, error))
        return false;
    size_t at = 0;
    *username = TakeLine(text, &at);
    *password = TakeLine(text, &at);
    // Both strings have been overwritten by now, even when this fails. A missing second line is no
    // error: the password is then empty.
    if (username->empty()) {
        *error = "the credentials file " + path + " has no user name on its first line";
        return false;
    }
    return true;
}

}  // namespace tavkon::tools
