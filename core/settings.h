// The small entry points that only store what the host hands over.
#ifndef TAVKON_CORE_SETTINGS_H
#define TAVKON_CORE_SETTINGS_H

#include "state/driver.h"

namespace tavkon {

void SetComInfo(Tavkon& driver, ComInfo* comInfo);
void RegistCallBackFuncIntf(Tavkon& driver, OnceReadDoneCallBack onceReadDone, VarNoticeCallBack varNotice);
void FlashLocalRegister(Tavkon& driver, int a, int b, int c);
[[nodiscard]] int QueryFinishFlag(const Tavkon& driver);
[[nodiscard]] int PLCAddressChangeIntef(int kind, const QString& addressText);

}  // namespace tavkon

#endif
