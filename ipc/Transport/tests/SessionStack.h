/*
 * Builds one client connection's stack for tests. CStack opens a socketpair, gives one end to a
 * local-socket channel that BuildSessionStack turns into a session, and gives the other end to a
 * scripted peer. NewMessage and AnswerHandshake let the peer reply. The Calc types and g_calcInfo
 * let Export publish a local object whose onCall decides each method's outcome.
 */
#pragma once
// One connection's stack over a socketpair, wired the way the local-socket client wires it,
// with a scripted peer at the far end, and a small servant for the peer to call.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "ipc/Core/InterfaceTypeInfo.h"
#include "ipc/Core/IpcProxy.h"
#include "ipc/Core/IpcServant.h"
#include "ipc/Core/ServantManager.h"
#include "ipc/Core/SessionImpl.h"
#include "ipc/Core/SessionStack.h"
#include "ipc/LocalSocketTransport/LocalSocketChannel.h"
#include "ipc/Messages/Messages.h"
#include "ipc/Transport/SerializeMessageChannel.h"
#include "ipc/Transport/SynchronousMessenger.h"
#include "ipc/Transport/tests/ScriptedPeer.h"

namespace transport_test {

class CRecordingHolder final : public oipc::FSessionHolder {
public:
    // Counts each removal; the counter is atomic so it can be bumped and read from different
    // threads without a lock.
    void RemoveSession(oipc::FSession* /*session*/) override { ++m_nRemoved; }
    int Removed() const { return m_nRemoved.load(); }

private:
    std::atomic<int> m_nRemoved{0};
};

struct CStack {
    opl::CSimpleSmartPtrT<oipc::CSessionImpl> session;
    std::unique_ptr<CScriptedPeer> peer;
    CRecordingHolder holder;

    CStack()
    {
        int fds[2];
        // fds[0] becomes the session's channel and fds[1] the peer's socket.
        EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
        opl::CSimpleSmartPtrT<oipc::FDataChannel> channel(new oipc::CLocalSocketChannel(fds[0]));
        session = oipc::BuildSessionStack(channel, &holder, nullptr).session;
        peer = std::make_unique<CScriptedPeer>(fds[1]);
    }
    ~CStack()
    {
        // Detaches holder before stopping, so the stop reports nothing to it. The session is
        // stopped before the peer, so the peer is still there while the session shuts down.
        if (session.IsValid()) {
            session->SetSessionHolder(nullptr);
            session->Stop().Resume();
        }
        peer->Stop();
        // Members are destroyed in reverse order, holder first, so releasing here keeps the
        // session from outliving the holder it was built with.
        session.Release();
    }

    oipc::FSession* Session() { return static_cast<oipc::FSession*>(session); }
};

template <class T>
opl::CSimpleSmartPtrT<oipc::FMessage> NewMessage(T** typed = nullptr)
{
    // The caller's typed pointer is borrowed: the returned smart pointer holds the message, so
    // typed stays valid only while a reference to it lives.
    T* created = new T();
    if (typed != nullptr) {
        *typed = created;
    }
    return opl::CSimpleSmartPtrT<oipc::FMessage>(created);
}

// The peer's side of the handshake.
inline void AnswerHandshake(CScriptedPeer& peer, const oipc::SpMessage& message, int result = 0)
{
    // Any other message type is ignored, so this can be called on every frame the peer reads; the
    // response carries the request's id as its reply id.
    if (message->m_eMessageType == oipc::MsgHandshake) {
        oipc::CMsgHandshakeResponse* response = nullptr;
        oipc::SpMessage held = NewMessage(&response);
        response->m_nReplyToId = message->m_nRequestId;
        response->m_nResult = result;
        peer.Send(held);
    }
}

// A local object with one behaviour per method name, exported through a servant.
class ICalc : public oipc::FRemotable {
public:
    static const char* GetClassName() { return "test.Calc"; }
};

class CCalc final : public ICalc, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    OPL_IMPLEMENT_REFCOUNT(CCalc)
    // Runs inside every Invoke with the method name; the default answers with a ReturnValue.
    std::function<opl::RetCodeFull(const char* method)> onCall;
};

class CCalcProxy final : public ICalc, public oipc::CIpcProxy {
public:
    CCalcProxy(long long id, oipc::SpSession session) : oipc::CIpcProxy(id, session) {}
    OIPC_IMPLEMENT_PROXY_REFCOUNT(CCalcProxy)
};

class CCalcServant final : public oipc::CIpcServant, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    CCalcServant(long long id, const oipc::SpSession& session, ICalc* object)
        : oipc::CIpcServant(id, session), m_spObject(object)
    {
    }
    OPL_IMPLEMENT_REFCOUNT(CCalcServant)
    oipc::FRemotable* GetWrappedObject() override { return static_cast<ICalc*>(m_spObject); }
    opl::RetCodeFull Invoke(oipc::CMsgMethodCall* call, oipc::SpMessage* reply) override
    {
        // Assumes the wrapped object is a CCalc, as Export passes. A failing onCall returns its
        // code with no reply; otherwise the reply is an empty ReturnValue.
        CCalc* calc = static_cast<CCalc*>(static_cast<ICalc*>(m_spObject));
        if (calc->onCall) {
            opl::RetCodeFull rc = calc->onCall(call->GetMethodName());
            if (rc.Failed()) {
                return rc;
            }
        }
        *reply = NewMessage<oipc::CMsgReturnValue>();
        return opl::RetCodeFull();
    }

private:
    opl::CSimpleSmartPtrT<ICalc> m_spObject;
};

// Binds ICalc's class name to CCalcProxy and CCalcServant for the servant manager to wrap exported
// Calc objects.
inline const oipc::CInterfaceTypeInfoImplT<ICalc, CCalcProxy, CCalcServant> g_calcInfo(ICalc::GetClassName());

// Exports object on the session and returns its servant id.
inline long long Export(oipc::FSession* session, CCalc* object)
{
    oipc::SpServant servant;
    EXPECT_TRUE(session->GetServantManager()->Get(g_calcInfo, object, &servant).Succeeded());
    return servant.IsValid() ? servant->GetId() : 0;
}

} // namespace transport_test
