// Address texts to register indices.
#include "lists/address.h"

#include <gtest/gtest.h>

namespace tavkon::test {
namespace {

TEST(AddressTextToIndex, KindZeroIsDecimal)
{
    struct Case {
        const char* text;
        int32_t index;
    };
    const Case cases[] = {
        {"12", 12},
        {"-3", -3},
        {"0", 0},
        {"2147483647", 2147483647},
        {"1A", 0},           // not a decimal number
        {"0x10", 0},         // no other base
        {"abc", 0},
        {"", 0},
        {"99999999999", 0},  // out of the 32-bit range
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<int32_t> index = AddressTextToIndex(0, QString::fromLatin1(c.text));
        ASSERT_TRUE(index.has_value());
        EXPECT_EQ(*index, c.index);
    }
}

TEST(AddressTextToIndex, OtherKindsGiveNoIndex)
{
    for (int32_t kind : {1, 2, 5, 6, 7, -1}) {
        SCOPED_TRACE(kind);
        EXPECT_FALSE(AddressTextToIndex(kind, QStringLiteral("12")).has_value());
        EXPECT_FALSE(AddressTextToIndex(kind, QStringLiteral("-3")).has_value());
    }
}

}  // namespace
}  // namespace tavkon::test
