#pragma once
// The client transport over a Unix-domain stream socket, for every address that begins with
// "localsocket://"; the rest of the address is the socket path.

#include "ipc/Core/IpcClient.h"
#include "opl/errinfo/RetCode.h"
#include "opl/types/SmartPtr.h"
#include "opl/types/Str.h"

namespace oipc {

// "localsocket://"
extern const opl::CStrW& IPC_LOCAL_SOCKET_PREFIX;

class CLocalSocketClient final : public CIpcClient {
public:
    // Accepts an address that begins with "localsocket://".
    static opl::RetCodeFull CreateClient(opl::CStrW address, opl::CSimpleSmartPtrT<CIpcClient>* client);

    explicit CLocalSocketClient(opl::CStrW address) : CIpcClient(address) {}

    // Unless connected: opens the socket (our own user's peer only), builds the channel, framing
    // and messenger layers and a new session over them, starts it and runs the handshake. A
    // failed start or handshake closes the new session at once. Holds the client lock throughout.
    opl::RetCodeFull Connect() override;
};

} // namespace oipc
