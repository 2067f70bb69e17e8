// Address texts to register indices.
#include "lists/address.h"
#include "support/qt_compat.h"

#include <QStringList>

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
        {"1A", 0},    // not a decimal number
        {"0x10", 0},  // no other base
        {"abc", 0},
        {"", 0},
        {"99999999999", 0},  // out of the 32-bit range
        {"007", 7},
        {"123456789", 123456789},  // the longest run of plain digits read by hand
        {"1234567890", 1234567890},
        {" 5", 5},  // what QString reads besides plain digits
        {"5 ", 5},
        {"+5", 5},
        {"5a", 0},
        {"1 2", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<int32_t> index = AddressTextToIndex(0, QString::fromLatin1(c.text));
        ASSERT_TRUE(index.has_value());
        EXPECT_EQ(*index, c.index);
    }
}

TEST(AddressTextToIndex, ReadsWhatQStringReads)
{
    // Every text of up to three characters from digits, signs, spaces and a
    // letter, and a few non-ASCII digits: the value is QString's.
    const QString alphabet = QStringLiteral("09+- a") + QChar(0x0663) + QChar(0xFF15);
    QStringList texts{QString()};
    for (int length = 1; length <= 3; ++length) {
        QStringList longer;
        for (const QString& text : texts)
            if (text.size() == length - 1)
                for (QChar c : alphabet)
                    longer.append(text + c);
        texts += longer;
    }
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(AddressTextToIndex(0, text), text.toInt(nullptr, 10));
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
