// Telling a foreign Qt from the library's own: the version's major, the line
// the library writes, and that the running tests are not taken for foreign.
#include "core/foreign_qt.h"

#include <QtGlobal>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tavkon::test {
namespace {

struct MajorCase {
    const char* version;
    int major;
};

TEST(ForeignQt, ReadsTheMajorAtTheStart)
{
    const MajorCase cases[] = {{"4.8.7", 4}, {"5.15.8", 5}, {"6.4.2", 6}, {"5", 5},     {"10.0.1", 10},
                               {"", -1},     {"x5.1", -1},  {"5x", -1},   {" 5.1", -1}, {nullptr, -1}};
    for (const MajorCase& c : cases)
        EXPECT_EQ(QtMajorOf(c.version), c.major) << (c.version ? c.version : "null");
}

TEST(ForeignQt, TheLineNamesBothVersionsAndTheLibraryToLoad)
{
    const std::string line = ForeignQtLine("4.8.7", "5.15.8");
    EXPECT_EQ(line,
              "Tavkon: built for Qt 4.8.7 but the process runs Qt 5.15.8; every call is refused: "
              "load the Tavkon library built for Qt 5\n");
}

TEST(ForeignQt, TheQtTheseTestsRunIsTheLibrarysOwn)
{
    EXPECT_EQ(ForeignQtVersion(), nullptr) << ForeignQtVersion();
    EXPECT_EQ(QtMajorOf(qVersion()), QT_VERSION >> 16);
}

TEST(ForeignQt, TheRefusedResultSaysNothingWasQueued)
{
    const PlcVariable* result = RefusedComResult();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->resultCode, 1);
    EXPECT_EQ(result, RefusedComResult());  // one address, as DataCom's own record
}

}  // namespace
}  // namespace tavkon::test
