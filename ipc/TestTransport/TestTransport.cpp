#include "ipc/TestTransport/TestTransport.h"

#include "opl/system/ipc/Timeout.h"

namespace oipc {

const opl::CStrW IPC_TEST_SERIALIZE_PREFIX(L"test://serialize");
const opl::CStrW IPC_TEST_PREFIX(L"test://");

namespace {

// Find returning 0 means the prefix sits at the very start; a match further in does not count.
bool BeginsWith(const opl::CStrW& address, const opl::CStrW& prefix)
{
    return address.Find(prefix) == 0;
}

// TBase is deduced from the output pointer, and TContext is built from the full address, prefix
// included.
template <class TContext, class TBase>
opl::RetCodeFull CreateIfPrefixed(const opl::CStrW& address, const opl::CStrW& prefix,
                                  opl::CSimpleSmartPtrT<TBase>* context)
{
    if (!BeginsWith(address, prefix)) {
        return opl::RetCodeFull(O_S_FALSE);
    }
    *context = new TContext(address);
    return opl::RetCodeFull();
}

// One stop timeout shared by both server destructors.
const opl::Timeout::Type kStopTimeoutMs = 500000;

} // namespace

opl::RetCodeFull CTestSerIpcClient::CreateClient(opl::CStrW address, opl::CSimpleSmartPtrT<CIpcClient>* client)
{
    opl::RetCodeFull rc;
    // The frame ties rc to the function name for error reporting.
    opl::CErrorPolicyStackFuncNamesOnly frame("CTestSerIpcClient::CreateClient", rc);
    rc = CreateIfPrefixed<CTestSerIpcClient>(address, IPC_TEST_SERIALIZE_PREFIX, client);
    return rc;
}

opl::RetCodeFull CTestSerIpcClient::Connect()
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CTestSerIpcClient::Connect [opl::RetCode(CTestSerIpcClient::*PFN)()]",
                                              rc);
    // Connect is refused with O_E_UNEXPECTED_CALL for every address.
    rc.Set(O_E_UNEXPECTED_CALL);
    return rc;
}

opl::RetCodeFull CTestIpcClient::CreateClient(opl::CStrW address, opl::CSimpleSmartPtrT<CIpcClient>* client)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CTestIpcClient::CreateClient", rc);
    rc = CreateIfPrefixed<CTestIpcClient>(address, IPC_TEST_PREFIX, client);
    return rc;
}

opl::RetCodeFull CTestIpcClient::Connect()
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CTestIpcClient::Connect [opl::RetCode(CTestIpcClient::*PFN)()]", rc);
    rc.Set(O_E_UNEXPECTED_CALL);
    return rc;
}

opl::RetCodeFull CTestSerIpcServer::CreateServer(opl::CStrW address, opl::CSimpleSmartPtrT<CIpcServer>* server)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CTestSerIpcServer::CreateServer", rc);
    rc = CreateIfPrefixed<CTestSerIpcServer>(address, IPC_TEST_SERIALIZE_PREFIX, server);
    return rc;
}

CTestSerIpcServer::~CTestSerIpcServer()
{
    // A destructor cannot return a code, so the stop result goes to Resume.
    Stop(opl::Timeout::Fixed(kStopTimeoutMs)).Resume();
}

opl::RetCodeFull CTestSerIpcServer::Listen()
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CTestSerIpcServer::Listen", rc);
    // Listening is only this flag; no other state changes.
    m_bListening = true;
    return rc;
}

opl::RetCodeFull CTestSerIpcServer::StopListening()
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CTestSerIpcServer::StopListening", rc);
    // Clearing the flag is all that stopping involves.
    m_bListening = false;
    return rc;
}

opl::RetCodeFull CTestIpcServer::CreateServer(opl::CStrW address, opl::CSimpleSmartPtrT<CIpcServer>* server)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CTestIpcServer::CreateServer", rc);
    rc = CreateIfPrefixed<CTestIpcServer>(address, IPC_TEST_PREFIX, server);
    return rc;
}

CTestIpcServer::~CTestIpcServer()
{
    // Same fixed-timeout stop as the serialize server.
    Stop(opl::Timeout::Fixed(kStopTimeoutMs)).Resume();
}

opl::RetCodeFull CTestIpcServer::Listen()
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CTestIpcServer::Listen", rc);
    // As with the serialize server, only the flag is set.
    m_bListening = true;
    return rc;
}

opl::RetCodeFull CTestIpcServer::StopListening()
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CTestIpcServer::StopListening", rc);
    m_bListening = false;
    return rc;
}

} // namespace oipc
