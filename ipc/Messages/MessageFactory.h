#pragma once
// Turns a type number read from the wire into an empty message ready to decode its body.

#include "ipc/Messages/Message.h"
#include "opl/errinfo/RetCode.h"
#include "opl/types/SmartPtr.h"

namespace oipc {

class CMessageFactory {
public:
    // Any number but 0 to 8 fails with "Unknown message type" and leaves *message unchanged.
    static opl::RetCodeFull CreateMessage(EMessageType type, opl::CSimpleSmartPtrT<FMessage>* message);
};

} // namespace oipc
