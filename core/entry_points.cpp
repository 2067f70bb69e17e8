// The exported C functions: thin forwarders to the one static driver object.
// No exception may cross into the host; a failure gives the neutral result.
#include "core/dispatcher.h"
#include "core/register_data.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "core/the_driver.h"
#include "lists/rebuild.h"
#include "lists/registration.h"

using tavkon::TheDriver;

namespace {

template <typename Result, typename Body>
Result Guarded(Result fallback, Body body) noexcept
{
    try {
        return body();
    } catch (...) {
        return fallback;
    }
}

}  // namespace

extern "C" {

void TAVKON_CALL SetComInfo(ComInfo* comInfo)
{
    tavkon::SetComInfo(TheDriver(), comInfo);
}

void TAVKON_CALL RegistCallBackFuncIntf(OnceReadDoneCallBack onceReadDone, VarNoticeCallBack varNotice)
{
    tavkon::RegistCallBackFuncIntf(TheDriver(), onceReadDone, varNotice);
}

void TAVKON_CALL FlashLocalRegister(int a, int b, int c)
{
    tavkon::FlashLocalRegister(TheDriver(), a, b, c);
}

int TAVKON_CALL QueryFinishFlag()
{
    return tavkon::QueryFinishFlag(TheDriver());
}

int TAVKON_CALL PLCAddressChangeIntef(int kind, const QString& addressText)
{
    return Guarded(kind, [&] { return tavkon::PLCAddressChangeIntef(kind, addressText); });
}

PendingFrame* TAVKON_CALL ComCommunication()
{
    return Guarded(static_cast<PendingFrame*>(nullptr), [] { return tavkon::ComCommunication(TheDriver()); });
}

PlcVariable* TAVKON_CALL DataCom(const QByteArray& reply, int receivedLength)
{
    Tavkon& driver = TheDriver();
    return Guarded(&driver.result, [&] { return tavkon::DataCom(driver, reply, receivedLength); });
}

int TAVKON_CALL AddListReadVar(PlcVariable* variable)
{
    return Guarded(0, [&] { return tavkon::AddListReadVar(TheDriver(), variable); });
}

int TAVKON_CALL AddListWriteVar(PlcVariable* variable, int force)
{
    return Guarded(0, [&] { return tavkon::AddListWriteVar(TheDriver(), variable, force); });
}

int TAVKON_CALL AddListOnceReadVar(PlcVariable* variable, int force)
{
    return Guarded(0, [&] { return tavkon::AddListOnceReadVar(TheDriver(), variable, force); });
}

int TAVKON_CALL ReCreatReadVarList(QList<HostReadItem>* hostList)
{
    return Guarded(0, [&] { return tavkon::ReCreatReadVarList(TheDriver(), hostList); });
}

int TAVKON_CALL GetRegisterData(const QString& name, int kind, const QString& addressText, int station,
                                QByteArray& buffer, int count)
{
    return Guarded(0, [&] {
        return tavkon::GetRegisterData(TheDriver(), name, kind, addressText, station, buffer, count);
    });
}

int TAVKON_CALL SetRegisterData(const QString& name, int kind, const QString& addressText, int station,
                                QByteArray& buffer, int count, int id, int subId)
{
    return Guarded(0, [&] {
        return tavkon::SetRegisterData(TheDriver(), name, kind, addressText, station, buffer, count, id, subId);
    });
}

}  // extern "C"
