#pragma once
// The message layer of a connection: whole messages in, whole messages out.

#include "ipc/Messages/Message.h"
#include "opl/errinfo/RetCode.h"
#include "opl/types/RefCnt.h"
#include "opl/types/SmartPtr.h"

namespace oipc {

class FConnectionLostHandler;

// Told once, before a write would wait.
class FBeforeWaiting {
public:
    virtual void BeforeWaiting() = 0;

protected:
    FBeforeWaiting() = default;
    ~FBeforeWaiting() = default;
};

class FMessageChannel : public opl::FObject {
public:
    virtual opl::RetCodeFull ReadMessage(opl::CSimpleSmartPtrT<FMessage>* message) = 0;
    virtual opl::RetCodeFull WriteMessage(opl::CSimpleSmartPtrT<FMessage> message) = 0;
    virtual opl::RetCodeFull Close() = 0;
    // Ends the connection (see FDataChannel::Shutdown); used when the stream cannot be trusted.
    virtual void Shutdown() = 0;
    // Who hears that the connection ended (see FDataChannel::SetConnectionLostHandler), also
    // when this layer refused a frame; passed on to the data channel.
    virtual void SetConnectionLostHandler(FConnectionLostHandler* /*handler*/) {}

    // See FDataChannel::ReadinessDescriptor.
    virtual int ReadinessDescriptor() { return -1; }
    // As ReadMessage, for a thread other than the reader thread: a lost connection is not
    // reported; *lost tells it instead.
    virtual opl::RetCodeFull ReadMessageWithoutLossReport(opl::CSimpleSmartPtrT<FMessage>* message, bool* lost)
    {
        *lost = false;
        return ReadMessage(message);
    }
    // As ReadMessage (reportLoss) or ReadMessageWithoutLossReport, but returns at once, with
    // no message, when no byte of the next frame is there.
    virtual opl::RetCodeFull ReadMessageIfThere(opl::CSimpleSmartPtrT<FMessage>* message, bool reportLoss, bool* lost)
    {
        *lost = false;
        return reportLoss ? ReadMessage(message) : ReadMessageWithoutLossReport(message, lost);
    }
    // As WriteMessage, for a thread that must not wait while it holds something (the turn at
    // reading): before the write would wait, for the send lock or for room, it tells letGo.
    virtual opl::RetCodeFull WriteMessageWithoutWaiting(opl::CSimpleSmartPtrT<FMessage> message, FBeforeWaiting* letGo)
    {
        letGo->BeforeWaiting();
        return WriteMessage(message);
    }
    // A whole frame was read ahead and can be read without waiting for input.
    virtual bool HasBufferedFrame() { return false; }
    // True once a write of the connection failed, and for a channel that cannot tell; a
    // message refused before any of it was written leaves it false.
    virtual bool WriteFailed() { return true; }

protected:
    FMessageChannel() = default;
    ~FMessageChannel() = default;
};

} // namespace oipc
