// The reply dispatcher: judges a reply, retries or gives up, books the
// finished request and reports the outcome in the result record.
#ifndef TAVKON_CORE_DISPATCHER_H
#define TAVKON_CORE_DISPATCHER_H

#include "state/driver.h"

namespace tavkon {

PlcVariable* DataCom(Tavkon& driver, const QByteArray& reply, int receivedLength);
[[nodiscard]] int CheckMatchingTagReply(Tavkon& driver, const QByteArray& reply, int receivedLength);
[[nodiscard]] int CheckForeignTagReply(Tavkon& driver, const QByteArray& reply, int receivedLength);
void CopyVariableInfo(Tavkon& driver, const PlcVariable& entry);

}  // namespace tavkon

#endif
