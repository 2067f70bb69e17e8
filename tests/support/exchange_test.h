// The host's side of a scripted exchange: variables to queue, and a fixture
// that runs ComCommunication and DataCom against the scripted controller.
#ifndef TAVKON_TESTS_EXCHANGE_TEST_H
#define TAVKON_TESTS_EXCHANGE_TEST_H

#include "core/dispatcher.h"
#include "core/scheduler.h"
#include "lists/registration.h"
#include "support/scripted_controller.h"
#include "support/test_host.h"

namespace tavkon::test {

// A read of one block (kind 5 "t", 6 "v", 1 "x", ...) for the given station.
inline PlcVariable ReadVariable(int kind, int id = 0, int station = 1)
{
    PlcVariable v;
    v.id = id;
    v.kind = kind;
    v.station = station;
    v.registerCount = 1;
    return v;
}

// A single-register write of kind 0, the value low byte first in data.
inline PlcVariable WriteVariable(int reg, uint16_t value, int id = 0, int station = 1)
{
    PlcVariable v;
    v.id = id;
    v.direction = 1;
    v.kind = 0;
    v.registerIndex = reg;
    v.station = station;
    v.registerCount = 1;
    v.data = Bytes({value & 0xFF, value >> 8});
    return v;
}

// The host's side of the loop: frames from ComCommunication, replies into
// DataCom, with the scripted controller on the line.
class ExchangeTest : public DriverTest {
protected:
    PendingFrame* Serve() { return tavkon::ComCommunication(*driver); }

    int Answer(const QByteArray& reply, int length) { return tavkon::DataCom(*driver, reply, length)->resultCode; }
    int Answer(const QByteArray& reply) { return Answer(reply, reply.size()); }

    // One turn against the controller; -1 when there was nothing to send.
    int Exchange()
    {
        const PendingFrame* frame = Serve();
        return frame ? Answer(controller.Reply(frame->frame)) : -1;
    }

    void QueueWrite(PlcVariable v) { tavkon::AddListWriteVar(*driver, &v, 1); }
    void QueueOnceRead(PlcVariable v) { tavkon::AddListOnceReadVar(*driver, &v, 1); }
    void QueueCyclic(PlcVariable v) { tavkon::AddListReadVar(*driver, &v); }

    ScriptedController controller;
};

}  // namespace tavkon::test

#endif
