#pragma once
// One lazily made client connection to one endpoint address, from which root objects are
// fetched with one reconnect and retry when a fetch fails.

#include <mutex>

#include "ipc/Core/IpcClient.h"
#include "ipc/Core/IpcRoot.h"
#include "ipc/Core/Remotable.h"
#include "opl/encode/StrConv.h"
#include "opl/errinfo/RetCode.h"
#include "opl/types/SmartPtr.h"
#include "opl/types/Str.h"
#include "platform/localsocket/LocalConnect.h"

namespace odng {
namespace ipc {

// The holder serialises the calls on one connection object; only StopSession may come from
// another thread meanwhile. The client and the root it uses are safe for use from several
// threads, and so are the proxies fetched through it.
class CIpcClientConnection {
public:
    // The limit of the close that Disconnect runs, and at first of Reconnect's close.
    static constexpr long long kCloseTimeoutMs = 500000;

    CIpcClientConnection() = default;
    CIpcClientConnection(const CIpcClientConnection&) = delete;
    CIpcClientConnection& operator=(const CIpcClientConnection&) = delete;
    // Releases address, root and client and nothing more: a client whose last reference goes
    // here closes itself.
    virtual ~CIpcClientConnection() = default;

    // Moves the text in; address is left empty. A held client keeps its address until the
    // next Disconnect.
    void SetAddress(opl::CStrW& address) { m_sAddress <<= address; }

    // Set before first use. Connect asks mayConnect before it connects and again once it
    // connected: a false answer fails it with O_E_NOT_OPEN, and a session it just made is stopped.
    void SetConnectCheck(bool (*mayConnect)()) { m_pfnMayConnect = mayConnect; }
    // Set before first use: the limit of the close that Reconnect runs.
    void SetReconnectCloseTimeoutMs(long long closeTimeoutMs) { m_nReconnectCloseTimeoutMs = closeTimeoutMs; }

    // Makes sure that a root and a client exist and that the client is connected. A failure
    // leaves root and client as they are.
    opl::RetCodeFull Connect();
    // A client is held and its session is open.
    bool IsConnected();
    // Closes the client within closeTimeoutMs and drops it whatever the close gave; the root
    // stays. O_S_OK without a client. A close that runs out of time ends the calls in flight.
    opl::RetCodeFull Disconnect(long long closeTimeoutMs = kCloseTimeoutMs);
    // Disconnect (when a client and a root are held; its result is not used), then Connect.
    opl::RetCodeFull Reconnect();
    // From any thread, also while the holder's own thread waits in a call or close of this
    // connection: stops the session of the client held now, which ends every call and close
    // waiting on it. Takes only the short lock of the client pointer. Together with a connect
    // check that says no from then on, nothing stays connected.
    void StopSession();
    // Stops the client's live session from any thread (not the client's Close, which takes the
    // client's own lock that a close or connect in progress holds).
    static void StopSessionOf(oipc::CIpcClient& client);

    // The root object published under name, as a T; connects first when not connected. A
    // failed connect or fetch is retried once, at once, after a Reconnect. Both connects wait for
    // room in a full queue until one deadline (platform/localsocket's CConnectDeadline). *object receives
    // the proxy only on success. A name that cannot be converted to UTF-8 throws the failure.
    template <class T>
    opl::RetCodeFull GetObjectT(opl::CStrW name, typename oipc::SpT<T>::Type* object)
    {
        opl::CStrA utf8;
        opl::CStrConv::UtfWToUtf8(name, utf8).ThrowIfFailed();
        return GetObjectAT<T>(utf8, object);
    }

    template <class T>
    opl::RetCodeFull GetObjectAT(const opl::CStrA& name, typename oipc::SpT<T>::Type* object)
    {
        opl::RetCodeFull rc;
        opl::CErrorPolicyStackFuncNamesOnly frame("CIpcClientConnection::GetObjectAT<TRemotable>", rc);
        // The connect and the reconnect wait for room in a busy agent's queue until one deadline,
        // or that of the caller's request when it set one.
        const platform::localsocket::CConnectDeadline connectDeadline;
        const bool connected = IsConnected();
        typename oipc::SpT<T>::Type fetched;
        if (!connected) {
            rc = Connect();
        }
        if (rc.Succeeded()) {
            rc = m_spClient->template GetObject<T>(name, &fetched);
        }
        if (rc.Failed()) {
            // The first failure's information goes: the retry's result is the one returned.
            rc = Reconnect();
            if (rc.Succeeded()) {
                rc = m_spClient->template GetObject<T>(name, &fetched);
            }
        }
        if (rc.Succeeded()) {
            *object = fetched;
        }
        return rc;
    }

private:
    bool MayConnect() const { return m_pfnMayConnect == nullptr || m_pfnMayConnect(); }

    // A client is held only while a root is held. Written only by the holder's thread, under
    // m_ClientLock, which StopSession takes to read it; that thread reads it without the lock.
    opl::CSimpleSmartPtrT<oipc::CIpcClient> m_spClient;
    std::mutex m_ClientLock;
    opl::CSimpleSmartPtrT<oipc::CIpcRoot> m_spRoot;
    opl::CStrW m_sAddress;
    bool (*m_pfnMayConnect)() = nullptr;
    long long m_nReconnectCloseTimeoutMs = kCloseTimeoutMs;
};

} // namespace ipc
} // namespace odng
