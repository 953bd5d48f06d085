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

protected:
    FMessageChannel() = default;
    ~FMessageChannel() = default;
};

} // namespace oipc
