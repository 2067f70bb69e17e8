// The host's register reads and writes by address text.
#ifndef TAVKON_CORE_REGISTER_DATA_H
#define TAVKON_CORE_REGISTER_DATA_H

#include "state/driver.h"

namespace tavkon {

int GetRegisterData(Tavkon& driver, const QString& name, int kind, const QString& addressText, int station,
                    QByteArray& buffer, int count);
int SetRegisterData(Tavkon& driver, const QString& name, int kind, const QString& addressText, int station,
                    const QByteArray& buffer, int count, int id, int subId);

}  // namespace tavkon

#endif
