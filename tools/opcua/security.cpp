/*
 * Supplies the server's certificate and key, and the list of client certificates it trusts.
 * LoadServerCertificate takes either both configured files or the pair kept in the state folder,
 * and in both cases checks that the certificate names the ApplicationUri. A state pair that is
 * missing or names another URI is replaced through MakeFolder, MakeCertificate and WriteFile,
 * while configured files are never rewritten. TrustList::Load reads a folder file by file through
 * the same ReadFile. Failures come back as false with the reason in *why, and byte strings handed
 * out on success are the caller's to clear.
 */
#include "opcua/security.h"

#include <open62541/plugin/certificategroup.h>
#include <open62541/plugin/create_certificate.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavkon::opcua {

namespace {

// 1 << 20 is 1048576 bytes: ReadFile takes a file of exactly that size and refuses one that is a
// byte longer.
constexpr size_t kMostFileBytes = 1 << 20;

// Reads in blocks of 4096 bytes and stops as soon as the limit is passed, so a huge file costs at
// most one block more than kMostFileBytes.
bool ReadFile(const std::string& path, std::string* bytes, std::string* why)
{
    // O_NONBLOCK keeps the open of a FIFO without a writer from hanging, and O_NOCTTY keeps a
    // terminal from becoming the controlling one; both are then turned away by the type check
    // below.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *why = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // Asked of the open descriptor, not of the path, so the file checked is the file read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        *why = path + " is not a regular file";
        return false;
    }
    bytes->clear();
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes->append(buffer, static_cast<size_t>(n));
        if (bytes->size() > kMostFileBytes)
            break;
    }
    close(fd);
    if (bytes->size() > kMostFileBytes) {
        *why = path + " is longer than 1 MiB";
        return false;
    }
    return true;
}

// Written whole under a temporary name, then renamed: a reader never sees half a file.
bool WriteFile(const std::string& path, const UA_ByteString& bytes, mode_t mode, std::string* why)
{
    const std::string temporary = path + ".new";
    // A temporary file left by an interrupted run would make the O_EXCL open below fail.
    unlink(temporary.c_str());
    // O_EXCL makes sure the file is new, so `mode` holds from its first moment; an existing file
    // would keep its old mode.
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        *why = "cannot write " + temporary + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    // write may take fewer bytes than asked, so the rest is offered again from `done`.
    while (done < bytes.length) {
        const ssize_t n = write(fd, bytes.data + done, bytes.length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *why = "cannot write " + temporary + ": " + std::strerror(errno);
            close(fd);
            unlink(temporary.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // The data goes to disk before the rename gives it its final name; the other way round, a
    // power cut could leave the name on an incomplete file.
    if (fsync(fd) != 0 || close(fd) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
        *why = "cannot write " + path + ": " + std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

// Makes each missing parent in turn: "/a/b/c" tries "/a", "/a/b" and "/a/b/c". The slash at index
// 0 is skipped, and a folder that exists already keeps its mode.
bool MakeFolder(const std::string& path, std::string* why)
{
    std::string so_far;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || (path[i] == '/' && i > 0)) {
            so_far = path.substr(0, i);
            if (mkdir(so_far.c_str(), 0700) != 0 && errno != EEXIST) {
                *why = "cannot make the state folder " + so_far + ": " + std::strerror(errno);
                return false;
            }
        }
    }
    return true;
}

// Returns an allocated copy, which the caller clears with UA_ByteString_clear.
UA_ByteString Bytes(const std::string& s)
{
    UA_ByteString b = UA_BYTESTRING_NULL;
    UA_ByteString_allocBuffer(&b, s.size());
    if (!s.empty())
        std::memcpy(b.data, s.data(), s.size());
    return b;
}

// Makes a self-signed pair in DER, with a 2048-bit key valid for 3650 days. The ApplicationUri
// goes in as the URI alternative name, which is what LoadServerCertificate checks on later starts.
bool MakeCertificate(const std::string& applicationUri, const UA_Logger* logger, UA_ByteString* certificate,
                     UA_ByteString* key, std::string* why)
{
    char host[256] = "localhost";
    // The array's unused bytes are zero and the last one is never offered, so a host name cut
    // short still ends in a zero.
    gethostname(host, sizeof host - 1);
    const std::string cn = "CN=tavkon-opcua@" + std::string(host);
    // UA_STRING only points at the text, so cn, uri and dns must live until the certificate is
    // made.
    UA_String subject[2] = {UA_STRING(const_cast<char*>(cn.c_str())), UA_STRING(const_cast<char*>("O=Tavkon"))};
    const std::string uri = "URI:" + applicationUri;
    const std::string dns = "DNS:" + std::string(host);
    UA_String alt[3] = {UA_STRING(const_cast<char*>(uri.c_str())), UA_STRING(const_cast<char*>(dns.c_str())),
                        UA_STRING(const_cast<char*>("DNS:localhost"))};
    UA_KeyValueMap* params = UA_KeyValueMap_new();
    UA_UInt16 bits = 2048;
    UA_UInt16 days = 3650;
    UA_KeyValueMap_setScalar(params, UA_QUALIFIEDNAME(0, const_cast<char*>("key-size-bits")), &bits,
                             &UA_TYPES[UA_TYPES_UINT16]);
    UA_KeyValueMap_setScalar(params, UA_QUALIFIEDNAME(0, const_cast<char*>("expires-in-days")), &days,
                             &UA_TYPES[UA_TYPES_UINT16]);
    const UA_StatusCode rc =
        UA_CreateCertificate(logger, subject, 2, alt, 3, UA_CERTIFICATEFORMAT_DER, params, key, certificate);
    UA_KeyValueMap_delete(params);
    if (rc != UA_STATUSCODE_GOOD) {
        *why = std::string("cannot make the server's certificate: ") + UA_StatusCode_name(rc);
        return false;
    }
    return true;
}

}  // namespace

// Follows the machine's host name, so after a renaming the certificate in the state folder no
// longer matches and is made again.
std::string DefaultApplicationUri()
{
    char host[256] = "localhost";
    gethostname(host, sizeof host - 1);
    return "urn:tavkon:opcua:" + std::string(host);
}

// A variable set to an empty text counts as unset. Without HOME the path starts at the current
// folder.
std::string DefaultStateDir()
{
    if (const char* s = std::getenv("STATE_DIRECTORY"); s && *s) {
        // systemd may hand several, separated by colons: the first is this unit's.
        const std::string all(s);
        // "/a:/b" gives "/a"; without a colon find returns npos and the whole text is taken.
        return all.substr(0, all.find(':'));
    }
    if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x)
        return std::string(x) + "/tavkon-opcua";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/state/tavkon-opcua";
}

bool LoadServerCertificate(const SecuritySettings& settings, const std::string& applicationUri, const UA_Logger* logger,
                           UA_ByteString* certificate, UA_ByteString* key, std::string* why)
{
    if (!settings.certificateFile.empty() || !settings.keyFile.empty()) {
        if (settings.certificateFile.empty() || settings.keyFile.empty()) {
            *why = "--certificate and --private-key go together";
            return false;
        }
        std::string cert, k;
        if (!ReadFile(settings.certificateFile, &cert, why))
            return false;
        struct stat st {};
        // Any group or other permission bit is enough to refuse: 0640 leaves 0040 under the mask,
        // 0600 leaves nothing. When stat itself fails, ReadFile below gives the reason.
        if (stat(settings.keyFile.c_str(), &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO))) {
            *why = "the private key " + settings.keyFile + " can be read or changed by other users (chmod 600 it)";
            return false;
        }
        if (!ReadFile(settings.keyFile, &k, why))
            return false;
        *certificate = Bytes(cert);
        *key = Bytes(k);
        const UA_String uri = UA_STRING(const_cast<char*>(applicationUri.c_str()));
        if (UA_CertificateUtils_verifyApplicationUri(certificate, &uri) != UA_STATUSCODE_GOOD) {
            *why = "the certificate " + settings.certificateFile + " does not name the ApplicationUri " +
                applicationUri + " (see --application-uri)";
            UA_ByteString_clear(certificate);
            UA_ByteString_clear(key);
            return false;
        }
        return true;
    }
    const std::string dir = settings.stateDir.empty() ? DefaultStateDir() : settings.stateDir;
    const std::string certPath = dir + "/server-cert.der";
    const std::string keyPath = dir + "/server-key.der";
    std::string cert, k, ignored;
    // The reasons are dropped here, since a missing or unreadable pair only means that a new one
    // is made.
    if (ReadFile(certPath, &cert, &ignored) && ReadFile(keyPath, &k, &ignored)) {
        *certificate = Bytes(cert);
        *key = Bytes(k);
        const UA_String uri = UA_STRING(const_cast<char*>(applicationUri.c_str()));
        if (UA_CertificateUtils_verifyApplicationUri(certificate, &uri) == UA_STATUSCODE_GOOD)
            return true;
        // Made for another ApplicationUri (another host name, or --application-uri): made again.
        UA_ByteString_clear(certificate);
        UA_ByteString_clear(key);
    }
    if (!MakeFolder(dir, why) || !MakeCertificate(applicationUri, logger, certificate, key, why))
        return false;
    // The key is for its owner alone, the certificate may be read by everyone.
    if (!WriteFile(keyPath, *key, 0600, why) || !WriteFile(certPath, *certificate, 0644, why)) {
        UA_ByteString_clear(certificate);
        UA_ByteString_clear(key);
        return false;
    }
    std::fprintf(stderr, "tavkon-opcua: made a certificate for %s in %s\n", applicationUri.c_str(), dir.c_str());
    return true;
}

TrustList::TrustList()
{
    UA_TrustListDataType_init(&list_);
    // Names the trusted certificates as the part of the list that counts, even while it holds
    // none.
    list_.specifiedLists = UA_TRUSTLISTMASKS_TRUSTEDCERTIFICATES;
}
TrustList::~TrustList()
{
    UA_TrustListDataType_clear(&list_);
}

// Adds to what the list already holds, and stops at the first file that cannot be read. The names
// are gathered first, so the folder is closed before any file is opened.
bool TrustList::Load(const std::string& folder, std::string* why)
{
    DIR* d = opendir(folder.c_str());
    if (!d) {
        *why = "cannot read the trust folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    std::vector<std::string> files;
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        files.push_back(folder + "/" + e->d_name);
    }
    closedir(d);
    for (const std::string& f : files) {
        struct stat st {};
        // stat follows links, so a link to a regular file is read too; subfolders and dangling
        // links are passed over.
        if (stat(f.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        std::string bytes;
        if (!ReadFile(f, &bytes, why))
            return false;
        UA_ByteString b = Bytes(bytes);
        // The list gets its own copy, so `b` is cleared right after.
        UA_Array_appendCopy(reinterpret_cast<void**>(&list_.trustedCertificates), &list_.trustedCertificatesSize, &b,
                            &UA_TYPES[UA_TYPES_BYTESTRING]);
        UA_ByteString_clear(&b);
    }
    list_.specifiedLists = UA_TRUSTLISTMASKS_TRUSTEDCERTIFICATES;
    return true;
}

}  // namespace tavkon::opcua
