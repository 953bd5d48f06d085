#pragma once
// The interface through which a client or server context reaches the root that filed it.

#include "opl/errinfo/RetCode.h"
#include "opl/types/RefCnt.h"
#include "opl/types/Str.h"

namespace oipc {

class CIpcClient;
class CIpcServer;

class FIpcConnStorage : public opl::FObject {
public:
    // Forgets the client filed under address, whichever it is.
    virtual opl::RetCodeFull DeleteClient(opl::CStrW address) = 0;
    // Forgets the server filed under address, whichever it is.
    virtual opl::RetCodeFull DeleteServer(opl::CStrW address) = 0;
    // As DeleteClient, but only while the entry still names client: a dying client whose place
    // was already given to a new one must not remove its successor.
    virtual opl::RetCodeFull DeleteClient(opl::CStrW address, const CIpcClient* client) = 0;
    // The same for servers.
    virtual opl::RetCodeFull DeleteServer(opl::CStrW address, const CIpcServer* server) = 0;

protected:
    ~FIpcConnStorage() = default;
};

} // namespace oipc
