#pragma once
// The message layer of a connection: whole messages in, whole messages out.

#include "ipc/Messages/Message.h"
#include "opl/errinfo/RetCode.h"
#include "opl/types/RefCnt.h"
#include "opl/types/SmartPtr.h"

namespace oipc {

class FMessageChannel : public opl::FObject {
public:
    virtual opl::RetCodeFull ReadMessage(opl::CSimpleSmartPtrT<FMessage>* message) = 0;
    virtual opl::RetCodeFull WriteMessage(opl::CSimpleSmartPtrT<FMessage> message) = 0;
    virtual opl::RetCodeFull Close() = 0;
    // Ends the connection (see FDataChannel::Shutdown); used when the stream cannot be trusted.
    virtual void Shutdown() = 0;

    // See FDataChannel::CanWaitReadable.
    virtual bool CanWaitReadable() { return false; }
    virtual opl::RetCodeFull WaitReadable(int /*wakeDescriptor*/, bool* readable)
    {
        *readable = true;
        return opl::RetCodeFull();
    }
    // As ReadMessage, for a thread other than the reader thread: a lost connection is not
    // reported; *lost tells it instead.
    virtual opl::RetCodeFull ReadMessageWithoutLossReport(opl::CSimpleSmartPtrT<FMessage>* message, bool* lost)
    {
        *lost = false;
        return ReadMessage(message);
    }

protected:
    FMessageChannel() = default;
    ~FMessageChannel() = default;
};

} // namespace oipc
