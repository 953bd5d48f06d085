#pragma once
// The in-process test transports that every root registers: clients that never connect and
// servers that only keep a listening flag. One pair serves addresses that begin with
// "test://serialize", the other every other address that begins with "test://".

#include "ipc/Core/IpcClient.h"
#include "ipc/Core/IpcServer.h"
#include "opl/errinfo/RetCode.h"
#include "opl/types/SmartPtr.h"
#include "opl/types/Str.h"

namespace oipc {

// "test://serialize"
extern const opl::CStrW IPC_TEST_SERIALIZE_PREFIX;
// "test://"
extern const opl::CStrW IPC_TEST_PREFIX;

class CTestSerIpcClient final : public CIpcClient {
public:
    // Accepts an address that begins with "test://serialize".
    static opl::RetCodeFull CreateClient(opl::CStrW address, opl::CSimpleSmartPtrT<CIpcClient>* client);

    explicit CTestSerIpcClient(opl::CStrW address) : CIpcClient(address) {}

    // Always O_E_UNEXPECTED_CALL; the client never gets a session.
    opl::RetCodeFull Connect() override;
};

class CTestIpcClient final : public CIpcClient {
public:
    // Accepts an address that begins with "test://".
    static opl::RetCodeFull CreateClient(opl::CStrW address, opl::CSimpleSmartPtrT<CIpcClient>* client);

    explicit CTestIpcClient(opl::CStrW address) : CIpcClient(address) {}

    opl::RetCodeFull Connect() override;
};

// m_bListening is read and written by the owner's thread only.
class CTestSerIpcServer final : public CIpcServer {
public:
    static opl::RetCodeFull CreateServer(opl::CStrW address, opl::CSimpleSmartPtrT<CIpcServer>* server);

    explicit CTestSerIpcServer(opl::CStrW address) : CIpcServer(address) {}
    // Stops first (it never has sessions), then leaves the root.
    ~CTestSerIpcServer();

    opl::RetCodeFull Listen() override;
    opl::RetCodeFull StopListening() override;
    bool IsListening() const { return m_bListening; }

private:
    bool m_bListening = false;
};

class CTestIpcServer final : public CIpcServer {
public:
    static opl::RetCodeFull CreateServer(opl::CStrW address, opl::CSimpleSmartPtrT<CIpcServer>* server);

    explicit CTestIpcServer(opl::CStrW address) : CIpcServer(address) {}
    ~CTestIpcServer();

    opl::RetCodeFull Listen() override;
    opl::RetCodeFull StopListening() override;
    bool IsListening() const { return m_bListening; }

private:
    bool m_bListening = false;
};

} // namespace oipc
