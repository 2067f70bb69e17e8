// The driver object's initial state and the small entry points.
#include "support/test_host.h"

#include <cstring>

namespace tavkon::test {
namespace {

TEST(DriverObject, StartsIdle)
{
    Tavkon driver;
    EXPECT_EQ(driver.comInfo, nullptr);
    EXPECT_EQ(driver.onceReadDoneCallBack, nullptr);
    EXPECT_EQ(driver.varNoticeCallBack, nullptr);
    EXPECT_TRUE(driver.cyclicReadList.isEmpty());
    EXPECT_TRUE(driver.writeList.isEmpty());
    EXPECT_TRUE(driver.onceReadList.isEmpty());
    EXPECT_TRUE(driver.sendQueue.isEmpty());
    EXPECT_EQ(driver.currentSource, 100);
    EXPECT_EQ(driver.writeStreak, 0);
    EXPECT_EQ(driver.onceReadStreak, 0);
    EXPECT_EQ(driver.cycleReplyCount, 0);
    EXPECT_FALSE(driver.commFault.load());
    for (uint16_t reg : driver.registerImage)
        EXPECT_EQ(reg, 0);
    const PlcVariable& r = driver.result;
    EXPECT_EQ(r.id | r.subId | r.direction | r.variant | r.linkTag | r.resultCode | r.kind | r.registerIndex |
                  r.station | r.registerCount | r.aux1 | r.aux2,
              0);
    EXPECT_TRUE(r.name.isEmpty());
    EXPECT_TRUE(r.addressText.isEmpty());
    EXPECT_TRUE(r.data.isEmpty());
}

TEST(SetComInfo, ZeroesOnlyTheTwoHostWords)
{
    Tavkon driver;
    ComInfo info;
    int32_t* words = reinterpret_cast<int32_t*>(&info);
    const int wordCount = static_cast<int>(sizeof(ComInfo) / sizeof(int32_t));
    for (int i = 0; i < wordCount; ++i)
        words[i] = 1000 + i;
    tavkon::SetComInfo(driver, &info);
    EXPECT_EQ(driver.comInfo, &info);
    for (int i = 0; i < wordCount; ++i) {
        if (i == 10 || i == 13)
            EXPECT_EQ(words[i], 0) << "word " << i;
        else
            EXPECT_EQ(words[i], 1000 + i) << "word " << i;
    }
}

TEST(SetComInfo, NullChangesNothingAndSecondCallReplaces)
{
    Tavkon driver;
    ComInfo first{}, second{};
    tavkon::SetComInfo(driver, &first);
    tavkon::SetComInfo(driver, nullptr);
    EXPECT_EQ(driver.comInfo, &first);
    tavkon::SetComInfo(driver, &second);
    EXPECT_EQ(driver.comInfo, &second);
}

void TAVKON_CALL DummyDone(int, int, int, int) {}
void TAVKON_CALL DummyNotice(QList<PlcVariable>&, int, int) {}

TEST(RegistCallBackFuncIntf, StoresBothAndAcceptsNull)
{
    Tavkon driver;
    tavkon::RegistCallBackFuncIntf(driver, &DummyDone, &DummyNotice);
    EXPECT_EQ(driver.onceReadDoneCallBack, &DummyDone);
    EXPECT_EQ(driver.varNoticeCallBack, &DummyNotice);
    tavkon::RegistCallBackFuncIntf(driver, nullptr, nullptr);
    EXPECT_EQ(driver.onceReadDoneCallBack, nullptr);
    EXPECT_EQ(driver.varNoticeCallBack, nullptr);
}

TEST(FlashLocalRegister, StoresItsArgumentsInOrder)
{
    Tavkon driver;
    tavkon::FlashLocalRegister(driver, 7, -8, 9);
    EXPECT_EQ(driver.localRegisterArgs[0], 7);
    EXPECT_EQ(driver.localRegisterArgs[1], -8);
    EXPECT_EQ(driver.localRegisterArgs[2], 9);
}

TEST(QueryFinishFlag, IsAlwaysOne)
{
    Tavkon driver;
    EXPECT_EQ(tavkon::QueryFinishFlag(driver), 1);
    ComInfo info{};
    tavkon::SetComInfo(driver, &info);
    driver.commFault = true;
    EXPECT_EQ(tavkon::QueryFinishFlag(driver), 1);
}

struct AddressCase {
    const char* name;
    int kind;
    const char* text;
    int expected;
};

void PrintTo(const AddressCase& c, std::ostream* os)
{
    *os << c.name;
}

class PLCAddressChange : public ::testing::TestWithParam<AddressCase> {};

TEST_P(PLCAddressChange, Converts)
{
    const AddressCase& c = GetParam();
    EXPECT_EQ(tavkon::PLCAddressChangeIntef(c.kind, QString::fromLatin1(c.text)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, PLCAddressChange,
                         ::testing::Values(AddressCase{"Twelve", 0, "12", 12}, AddressCase{"MinusThree", 0, "-3", -3},
                                           AddressCase{"HexLooking", 0, "1A", 0}, AddressCase{"Letters", 0, "abc", 0},
                                           AddressCase{"Empty", 0, "", 0},
                                           AddressCase{"TooManyDigits", 0, "99999999999", 0},
                                           AddressCase{"OtherKindKeepsKind", 3, "12", 3},
                                           AddressCase{"NegativeKindKeepsKind", -2, "12", -2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavkon::test
