// Sparkplug B commands decoded within their bounds, and what the gateway
// makes of each metric: the register it names and the value it carries.
#include "gateway/sparkplug_metrics.h"
#include "gateway/sparkplug_payloads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavkon::gateway::sparkplug {
namespace {

// Protobuf by hand: a varint, and a field's key.
std::string Varint(uint64_t v)
{
    // Seven bits go out at a time, lowest first, with the top bit set while more follow: 1500
    // becomes DC 0B. Zero skips the loop and still gives one byte, 00.
    std::string out;
    while (v >= 0x80) {
        out += static_cast<char>((v & 0x7f) | 0x80);
        v >>= 7;
    }
    out += static_cast<char>(v);
    return out;
}
std::string Field(int number, int wireType)
{
    // The number sits above three bits of wire type: field 2, length-delimited, is 2 << 3 | 2 =
    // 0x12, the byte that opens the overlong metric in the cases below.
    return Varint(static_cast<uint64_t>(number) << 3 | static_cast<uint64_t>(wireType));
}
std::string Bytes(int number, const std::string& body)
{
    // The length counts bytes, zero bytes included. The body may itself come from these helpers,
    // which is how a name is nested in a metric and a metric in a payload.
    return Field(number, 2) + Varint(body.size()) + body;
}
// A metric with an alias, a data type and an int_value.
std::string AliasMetric(uint64_t alias, uint32_t type, uint64_t value)
{
    // The outer field 2 makes this a complete body with one metric. The field is repeated, so
    // joining several results gives one body with several metrics.
    return Bytes(2, Field(2, 0) + Varint(alias) + Field(4, 0) + Varint(type) + Field(10, 0) + Varint(value));
}

TEST(SparkplugCommand, BoundsAndFormsOfTheBody)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
        // Metrics expected in the output, 0 for every refused body.
        size_t metrics;
    };
    // An empty metric takes two bytes, 12 00, so this body is 200000 bytes long.
    std::string many;
    for (size_t i = 0; i < 100000; ++i)
        many += Bytes(2, "");
    std::string most, oneTooMany;
    for (size_t i = 0; i < kMaxCommandMetrics; ++i)
        most += AliasMetric(2020, 6, 1);
    oneTooMany = most + AliasMetric(2020, 6, 1);
    // In the overlong metric, FF FF FF FF 0F is the varint 4294967295, a length with no byte
    // behind it. The name with a zero byte is built with an explicit length of 12, since the
    // literal alone would end at the zero.
    const Case cases[] = {
        {"empty body: no metrics", "", true, 0},
        {"not protobuf", "not protobuf", false, 0},
        {"metric longer than the body", std::string("\x12\xff\xff\xff\xff\x0f", 6), false, 0},
        {"100k empty metrics, larger than a command may be", many, false, 0},
        {"the most metrics", most, true, kMaxCommandMetrics},
        {"one metric too many", oneTooMany, false, 0},
        {"name at its longest", Bytes(2, Bytes(1, std::string(kMaxMetricNameBytes, 'n'))), true, 1},
        {"name one byte too long", Bytes(2, Bytes(1, std::string(kMaxMetricNameBytes + 1, 'n'))), false, 0},
        // Read as C strings, these would be register/5 and a name within the bound.
        {"name with a zero byte", Bytes(2, Bytes(1, std::string("register/5\0x", 12)) + Field(10, 0) + Varint(1)),
         false, 0},
        {"name too long after a zero byte",
         Bytes(2, Bytes(1, "n" + std::string(1, '\0') + std::string(kMaxMetricNameBytes, 'n'))), false, 0},
        {"unknown fields are skipped", Bytes(2, Bytes(9, Bytes(9, Bytes(9, "x")))) + Bytes(7, "y"), true, 1},
    };
    for (const Case& c : cases) {
        std::vector<CommandMetric> metrics;
        std::string why;
        EXPECT_EQ(DecodeCommand(c.bytes, &metrics, &why), c.ok) << c.name << ": " << why;
        // A refusal must leave nothing behind, even when it comes late: oneTooMany holds
        // kMaxCommandMetrics good metrics before the one that breaks the bound.
        EXPECT_EQ(metrics.size(), c.metrics) << c.name;
        if (!c.ok) {
            EXPECT_FALSE(why.empty()) << c.name;
        }
    }
}

TEST(SparkplugCommand, RegisterAndValueOfEachMetric)
{
    struct Case {
        const char* name;
        std::string metric;
        int reg;  // -1: names no register of station 1
        CommandMetric::Value value;
        uint64_t number;
    };
    // Station 1's aliases run from 2000 to 2099, so 2020 is register 20. A name and an alias must
    // agree: register/22 with alias 2021, which is register 21, names none. The null row also
    // carries an int_value of 5, and the null flag wins over it.
    const Case cases[] = {
        {"by alias, UInt16", AliasMetric(2020, 6, 1500), 20, CommandMetric::Value::Whole, 1500},
        {"first register", AliasMetric(2000, 6, 0), 0, CommandMetric::Value::Whole, 0},
        {"last register", AliasMetric(2099, 6, 65535), 99, CommandMetric::Value::Whole, 65535},
        {"alias past the registers", AliasMetric(2100, 6, 1), -1, CommandMetric::Value::Whole, 1},
        {"another station's alias", AliasMetric(3020, 6, 1), -1, CommandMetric::Value::Whole, 1},
        {"by name", Bytes(2, Bytes(1, "register/22") + Field(10, 0) + Varint(7)), 22, CommandMetric::Value::Whole, 7},
        {"name with a leading zero", Bytes(2, Bytes(1, "register/022") + Field(10, 0) + Varint(7)), -1,
         CommandMetric::Value::Whole, 7},
        {"name and alias disagree",
         Bytes(2, Bytes(1, "register/22") + Field(2, 0) + Varint(2021) + Field(10, 0) + Varint(7)), -1,
         CommandMetric::Value::Whole, 7},
        {"UInt64 in long_value",
         Bytes(2, Field(2, 0) + Varint(2020) + Field(4, 0) + Varint(8) + Field(11, 0) + Varint(9)), 20,
         CommandMetric::Value::Whole, 9},
        {"Boolean", Bytes(2, Field(2, 0) + Varint(2020) + Field(4, 0) + Varint(11) + Field(14, 0) + Varint(1)), 20,
         CommandMetric::Value::Boolean, 1},
        {"a Float's int_value is no whole number", AliasMetric(2020, 9, 1), 20, CommandMetric::Value::Other, 0},
        {"String", Bytes(2, Field(2, 0) + Varint(2020) + Field(4, 0) + Varint(12) + Bytes(15, "12")), 20,
         CommandMetric::Value::Other, 0},
        {"null", Bytes(2, Field(2, 0) + Varint(2020) + Field(7, 0) + Varint(1) + Field(10, 0) + Varint(5)), 20,
         CommandMetric::Value::None, 0},
        {"no value", Bytes(2, Field(2, 0) + Varint(2020)), 20, CommandMetric::Value::None, 0},
    };
    for (const Case& c : cases) {
        std::vector<CommandMetric> metrics;
        std::string why;
        // Fatal, as is the size check, because metrics[0] is read below; a failure here ends the
        // test and leaves the later rows unrun.
        ASSERT_TRUE(DecodeCommand(c.metric, &metrics, &why)) << c.name << ": " << why;
        ASSERT_EQ(metrics.size(), 1u) << c.name;
        EXPECT_EQ(RegisterOf(1, metrics[0]), c.reg) << c.name;
        EXPECT_EQ(metrics[0].value, c.value) << c.name;
        // For Other and None the 0 in the table is only filler, so the number is not compared.
        if (c.value == CommandMetric::Value::Whole || c.value == CommandMetric::Value::Boolean) {
            EXPECT_EQ(metrics[0].number, c.number) << c.name;
        }
    }
}

}  // namespace
}  // namespace tavkon::gateway::sparkplug
