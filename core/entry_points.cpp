// The exported C functions: thin forwarders to the one static driver object.
// No exception may cross into the host; a failure gives the neutral result.
// Without a driver (the process runs a foreign Qt) each gives the result it
// gives before the settings record is handed over, and touches no Qt object.
#include "core/dispatcher.h"
#include "core/foreign_qt.h"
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
    if (Tavkon* driver = TheDriver())
        tavkon::SetComInfo(*driver, comInfo);
}

void TAVKON_CALL RegistCallBackFuncIntf(OnceReadDoneCallBack onceReadDone, VarNoticeCallBack varNotice)
{
    if (Tavkon* driver = TheDriver())
        tavkon::RegistCallBackFuncIntf(*driver, onceReadDone, varNotice);
}

void TAVKON_CALL FlashLocalRegister(int a, int b, int c)
{
    if (Tavkon* driver = TheDriver())
        tavkon::FlashLocalRegister(*driver, a, b, c);
}

int TAVKON_CALL QueryFinishFlag()
{
    Tavkon* driver = TheDriver();
    return driver ? tavkon::QueryFinishFlag(*driver) : 1;
}

int TAVKON_CALL PLCAddressChangeIntef(int kind, const QString& addressText)
{
    // The text is the host's QString: not read without a driver.
    if (!TheDriver())
        return kind;
    return Guarded(kind, [&] { return tavkon::PLCAddressChangeIntef(kind, addressText); });
}

PendingFrame* TAVKON_CALL ComCommunication()
{
    Tavkon* driver = TheDriver();
    if (!driver)
        return nullptr;
    return Guarded(static_cast<PendingFrame*>(nullptr), [driver] { return tavkon::ComCommunication(*driver); });
}

PlcVariable* TAVKON_CALL DataCom(const QByteArray& reply, int receivedLength)
{
    Tavkon* driver = TheDriver();
    if (!driver)
        return tavkon::RefusedComResult();
    return Guarded(&driver->result, [&] { return tavkon::DataCom(*driver, reply, receivedLength); });
}

int TAVKON_CALL AddListReadVar(PlcVariable* variable)
{
    Tavkon* driver = TheDriver();
    return driver ? Guarded(0, [&] { return tavkon::AddListReadVar(*driver, variable); }) : 0;
}

int TAVKON_CALL AddListWriteVar(PlcVariable* variable, int force)
{
    Tavkon* driver = TheDriver();
    return driver ? Guarded(0, [&] { return tavkon::AddListWriteVar(*driver, variable, force); }) : 0;
}

int TAVKON_CALL AddListOnceReadVar(PlcVariable* variable, int force)
{
    Tavkon* driver = TheDriver();
    return driver ? Guarded(0, [&] { return tavkon::AddListOnceReadVar(*driver, variable, force); }) : 0;
}

int TAVKON_CALL ReCreatReadVarList(QList<HostReadItem>* hostList)
{
    Tavkon* driver = TheDriver();
    return driver ? Guarded(0, [&] { return tavkon::ReCreatReadVarList(*driver, hostList); }) : 0;
}

int TAVKON_CALL GetRegisterData(const QString& name, int kind, const QString& addressText, int station,
                                QByteArray& buffer, int count)
{
    Tavkon* driver = TheDriver();
    if (!driver)
        return 0;
    return Guarded(0,
                   [&] { return tavkon::GetRegisterData(*driver, name, kind, addressText, station, buffer, count); });
}

int TAVKON_CALL SetRegisterData(const QString& name, int kind, const QString& addressText, int station,
                                QByteArray& buffer, int count, int id, int subId)
{
    Tavkon* driver = TheDriver();
    if (!driver)
        return 0;
    return Guarded(0, [&] {
        return tavkon::SetRegisterData(*driver, name, kind, addressText, station, buffer, count, id, subId);
    });
}

}  // extern "C"
