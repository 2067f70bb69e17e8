// tavkon-opcua's users file: hashed passwords, roles, and the file refused
// when others can read it or a line is not as --hash-password makes it.
#include "opcua/users.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <sys/stat.h>

namespace tavkon::opcua {
namespace {

// Makes hashes with HashPassword, feeds them to Users as lines of NAME ROLE HASH, and asks Check
// which role a name and password give. Parse takes the text itself, while Load takes a path and
// also looks at who may read the file. Both return false and explain themselves through `why`, and
// Check answers Role::None for an unknown name just as for a wrong password.
TEST(OpcuaUsers, ThePasswordGivesTheRoleAndNothingElseDoes)
{
    const std::string alice = HashPassword("correct horse");
    const std::string bob = HashPassword("battery staple");
    ASSERT_FALSE(alice.empty());
    // Salted: the same password hashes differently each time.
    EXPECT_NE(HashPassword("correct horse"), alice);
    Users users;
    std::string why;
    // The text also holds a comment, an empty line and a line ending in \r\n. If the \r were kept
    // as part of bob's hash, his password would not match below.
    ASSERT_TRUE(users.Parse("# operators\nalice read-write " + alice + "\n\nbob read-only " + bob + "\r\n", &why))
        << why;
    EXPECT_EQ(users.size(), 2u);
    EXPECT_EQ(users.Check("alice", "correct horse"), Role::ReadWrite);
    EXPECT_EQ(users.Check("bob", "battery staple"), Role::ReadOnly);
    EXPECT_EQ(users.Check("alice", "battery staple"), Role::None);
    // One trailing space makes it another password: nothing is trimmed.
    EXPECT_EQ(users.Check("alice", "correct horse "), Role::None);
    EXPECT_EQ(users.Check("alice", ""), Role::None);
    EXPECT_EQ(users.Check("carol", "correct horse"), Role::None);
    // The hash is no password.
    EXPECT_EQ(users.Check("alice", alice), Role::None);
}

TEST(OpcuaUsers, ALineThatIsNotNameRoleHashIsRefusedWithItsNumberAndWithoutTheSecret)
{
    const std::string hash = HashPassword("pw");
    struct Case {
        std::string text;
        std::string says;
    };
    const Case cases[] = {
        {"alice read-write secret123\n", "line 1: the password is not given"},
        {"alice read-write\n", "line 1: wants NAME ROLE HASH"},
        {"\nalice admin " + hash + "\n", "line 2: the role is read-only or read-write"},
        {"alice read-write " + hash + " extra\n", "line 1: wants NAME ROLE HASH"},
        {"alice read-write " + hash + "\nalice read-only " + hash + "\n", "line 2: user 'alice' is named twice"},
        {"alice read-write pbkdf2-sha256$10$00$00\n", "line 1: the password is not given"},
    };
    for (const Case& c : cases) {
        Users users;
        std::string why;
        EXPECT_FALSE(users.Parse(c.text, &why)) << c.text;
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
        // Whoever puts a plain password in the file must not find it again in an error message or
        // a log.
        EXPECT_EQ(why.find("secret123"), std::string::npos) << why;
    }
}

TEST(OpcuaUsers, AUsersFileOthersCanReadIsRefused)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("users").toStdString();
    std::ofstream(path) << "alice read-write " << HashPassword("pw") << "\n";
    // Set by chmod rather than left to the umask, which could already have made the file private.
    chmod(path.c_str(), 0644);
    Users users;
    std::string why;
    EXPECT_FALSE(users.Load(path, &why));
    EXPECT_NE(why.find("chmod 600"), std::string::npos) << why;
    // The same file with the same contents, so the mode alone makes the difference.
    chmod(path.c_str(), 0600);
    EXPECT_TRUE(users.Load(path, &why)) << why;
    EXPECT_EQ(users.Check("alice", "pw"), Role::ReadWrite);
}

}  // namespace
}  // namespace tavkon::opcua
