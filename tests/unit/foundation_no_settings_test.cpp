// Before the host hands over its settings record, every entry point that
// needs it answers with its neutral value and changes nothing. (Cyclic-read
// and write registration read no settings and work as usual.)
#include "core/dispatcher.h"
#include "core/register_data.h"
#include "core/scheduler.h"
#include "lists/rebuild.h"
#include "lists/registration.h"
#include "state/driver.h"
#include "support/qt_compat.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tavkon::test {
namespace {

void ExpectUntouched(const Tavkon& driver)
{
    EXPECT_TRUE(driver.cyclicReadList.isEmpty());
    EXPECT_TRUE(driver.writeList.isEmpty());
    EXPECT_TRUE(driver.onceReadList.isEmpty());
    EXPECT_TRUE(driver.sendQueue.isEmpty());
    EXPECT_TRUE(std::all_of(std::begin(driver.registerImage), std::end(driver.registerImage),
                            [](uint16_t r) { return r == 0; }));
}

TEST(NoSettingsRecord, EveryEntryPointIsNeutral)
{
    Tavkon driver;
    PlcVariable variable;
    variable.registerCount = 2;
    variable.data = QByteArray("\x01\x02\x03\x04", 4);
    QByteArray buffer("\xAA\xBB", 2);
    const QList<HostReadItem> hostList{HostReadItem{0, 0, QStringLiteral("1")}};

    EXPECT_EQ(tavkon::ComCommunication(driver), nullptr);
    PlcVariable* result = tavkon::DataCom(driver, QByteArray("A\r"), 2);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->resultCode, 1);
    EXPECT_EQ(tavkon::AddListOnceReadVar(driver, &variable, 0), 0);
    EXPECT_EQ(tavkon::ReCreatReadVarList(driver, &hostList), 0);
    EXPECT_EQ(tavkon::GetRegisterData(driver, {}, 0, QStringLiteral("0"), 1, buffer, 1), 0);
    EXPECT_EQ(buffer, QByteArray("\xAA\xBB", 2));
    EXPECT_EQ(tavkon::SetRegisterData(driver, {}, 0, QStringLiteral("0"), 1, buffer, 1, 0, 0), 0);

    EXPECT_EQ(variable.registerCount, 2);  // the caller's record is left alone too
    ExpectUntouched(driver);
}

}  // namespace
}  // namespace tavkon::test
