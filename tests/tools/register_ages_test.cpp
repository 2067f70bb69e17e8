// The register book's ages and written values: what makes a value stop
// being fresh, and a written value the next read replaces.
#include "engine/register_book.h"

#include <gtest/gtest.h>

namespace tavkon::tools {
namespace {

TEST(RegisterAges, ValuesOlderThanTheLimitGoStaleAndYoungerOnesStayFresh)
{
    RegisterBook book;
    const uint16_t x[20] = {};
    const uint16_t t = 7;
    book.Read({10, 20}, x, 1000);
    book.Read({2, 1}, &t, 5000);
    const uint64_t before = book.changes();
    book.Expire(1000);  // nothing read before 1000
    EXPECT_EQ(book.changes(), before);
    EXPECT_EQ(book.at(10).state, RegisterState::Fresh);
    book.Expire(4000);
    EXPECT_GT(book.changes(), before) << "what shows the book must look again";
    for (int reg = 10; reg < 30; ++reg)
        EXPECT_EQ(book.at(reg).state, RegisterState::Stale) << reg;
    EXPECT_EQ(book.at(2).state, RegisterState::Fresh);
    EXPECT_EQ(book.at(2).value, 7);
    EXPECT_EQ(book.at(0).state, RegisterState::NeverRead) << "a value never read does not age into one";
    // Read again, fresh again, and aged by its new time.
    book.ReadAgain({10, 20}, 6000);
    book.Expire(5500);
    EXPECT_EQ(book.at(10).state, RegisterState::Fresh);
    EXPECT_EQ(book.at(2).state, RegisterState::Stale);
}

TEST(RegisterAges, AWrittenValueShowsAtOnceMarkedUntilAReadReplacesIt)
{
    RegisterBook book;
    uint16_t x[20];
    for (uint16_t i = 0; i < 20; ++i)
        x[i] = static_cast<uint16_t>(1010 + i);
    book.Read({10, 20}, x, 100);
    const uint64_t before = book.changes();
    book.Written(21, 4321, 200);
    EXPECT_GT(book.changes(), before);
    EXPECT_EQ(book.at(21).value, 4321);
    EXPECT_EQ(book.at(21).state, RegisterState::Fresh);
    EXPECT_TRUE(book.at(21).written);
    EXPECT_FALSE(book.at(20).written);
    // The controller did not take it after all: the next read says so.
    const uint64_t written = book.changes();
    book.Read({10, 20}, x, 300);
    EXPECT_EQ(book.at(21).value, 1021);
    EXPECT_FALSE(book.at(21).written);
    EXPECT_GT(book.changes(), written) << "the value went back: what shows it must look again";
}

}  // namespace
}  // namespace tavkon::tools
