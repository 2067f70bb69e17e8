// The small entry points that only store what the host hands over.
#include "core/settings.h"

#include "lists/address.h"

namespace tavkon {

void SetComInfo(Tavkon& driver, ComInfo* comInfo)
{
    if (!comInfo)
        return;
    driver.comInfo = comInfo;
    comInfo->hostWord13 = 0;
    comInfo->hostWord10 = 0;
}

void RegistCallBackFuncIntf(Tavkon& driver, OnceReadDoneCallBack onceReadDone, VarNoticeCallBack varNotice)
{
    driver.onceReadDoneCallBack = onceReadDone;
    driver.varNoticeCallBack = varNotice;
}

void FlashLocalRegister(Tavkon& driver, int a, int b, int c)
{
    driver.localRegisterArgs[0] = a;
    driver.localRegisterArgs[1] = b;
    driver.localRegisterArgs[2] = c;
}

int QueryFinishFlag(const Tavkon&)
{
    return 1;
}

int PLCAddressChangeIntef(int kind, const QString& addressText)
{
    // No conversion exists for other kinds; the kind comes back unchanged.
    return AddressTextToIndex(kind, addressText).value_or(kind);
}

}  // namespace tavkon
