// A small test host: a fresh driver, its settings record and a recorder of
// every callback the driver makes.
#ifndef TAVKON_TESTS_TEST_HOST_H
#define TAVKON_TESTS_TEST_HOST_H

#include "core/settings.h"
#include "state/driver.h"
#include "support/fenced_driver.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tavkon::test {

struct CallbackRecord {
    enum Kind { OnceReadDone, VarNotice } kind;
    int a;  // callbackContext, or the size of the list handed over
    int id;
    int b;       // subId, or the flag
    int status;  // OnceReadDone only
};

// Callbacks carry no context pointer, so the recorder is one per process.
inline std::vector<CallbackRecord>& RecordedCallbacks()
{
    static std::vector<CallbackRecord> calls;
    return calls;
}

inline void RecordOnceReadDone(int context, int id, int subId, int status)
{
    RecordedCallbacks().push_back({CallbackRecord::OnceReadDone, context, id, subId, status});
}

inline void RecordVarNotice(QList<PlcVariable>& list, int id, int flag)
{
    RecordedCallbacks().push_back({CallbackRecord::VarNotice, static_cast<int>(list.size()), id, flag, 0});
}

class DriverTest : public ::testing::Test {
protected:
    DriverTest()
    {
        info = {};
        info.retryLimit = 2;
        info.defaultStation = 1;
        info.readBlockSize = 10;
        RecordedCallbacks().clear();
        tavkon::SetComInfo(*driver, &info);
        tavkon::RegistCallBackFuncIntf(*driver, &RecordOnceReadDone, &RecordVarNotice);
    }

    ~DriverTest() override { EXPECT_TRUE(driver.AfterImageIntact()) << "a store landed after the register image"; }

    static std::vector<CallbackRecord>& calls() { return RecordedCallbacks(); }

    ComInfo info;
    FencedDriver driver;
};

inline QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

}  // namespace tavkon::test

#endif
