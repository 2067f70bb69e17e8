// OPC UA writes on their way from the server's thread to the engine's and
// their answers back, neither side waiting: the server's thread posts a
// write and answers its client later, when the answer comes back here.
#ifndef TAVKON_TOOLS_OPCUA_WRITE_MAILBOX_H
#define TAVKON_TOOLS_OPCUA_WRITE_MAILBOX_H

#include "engine/write_desk.h"
#include "opcua/write_request.h"

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tavkon::opcua {

struct WriteAnswer {
    long tag = 0;
    WriteStatus status = WriteStatus::BadTimeout;
    std::string reason;  // the engine's, empty when acknowledged
};

class WriteMailbox {
public:
    WriteMailbox();
    ~WriteMailbox();
    WriteMailbox(const WriteMailbox&) = delete;
    WriteMailbox& operator=(const WriteMailbox&) = delete;

    // The server's side. A write posted once the mailbox is closed is
    // answered at once (BadNoCommunication) through TakeAnswers.
    void Post(const tools::WriteOrder& order);
    std::vector<WriteAnswer> TakeAnswers();
    void SetWake(std::function<void()> wake);  // called when answers wait

    // The engine's side: readable while writes wait to be taken.
    int wakeFd() const { return wake_; }
    std::vector<tools::WriteOrder> TakeOrders();
    void Answer(const WriteAnswer& answer);
    // No more writes are taken; those waiting are answered.
    void Close(const std::string& reason);

private:
    void WakeServer();

    std::mutex lock_;
    std::deque<tools::WriteOrder> orders_;
    std::vector<WriteAnswer> answers_;
    std::function<void()> wakeServer_;
    bool closed_ = false;
    std::string closedReason_;
    int wake_ = -1;  // an eventfd
};

}  // namespace tavkon::opcua

#endif
