/*
 * Defines two remote test interfaces, IEcho and IListener, with local implementations, proxies and
 * servants. A proxy method pushes its arguments through CProxyCall, and Finish returns the decoded
 * answer. The matching servant's Invoke hands a lambda to CServantDispatch; the lambda picks the
 * method by name, pops the arguments in the order the proxy pushed them, calls the wrapped object
 * and builds the reply with ReplyWith. The type infos tie each interface to its proxy and servant,
 * and g_AutoRegister registers both when the program loads.
 */
#pragma once
// A small remote interface pair in the generated shape, for the tests and the benchmark of the
// local-socket transport: IEcho answers a text and calls back an IListener that the caller
// passes; proxies, servants and type infos are registered while the program loads.

#include <atomic>
#include <mutex>
#include <thread>

#include "ipc/Core/InterfaceTypeInfo.h"
#include "ipc/Core/InterfaceTypeInfoRegister.h"
#include "ipc/Core/IpcProxy.h"
#include "ipc/Core/IpcServant.h"
#include "ipc/Core/Remotable.h"
#include "ipc/Core/Session.h"
#include "ipc/IpcInternal/StubSupport.h"
#include "ipc/Messages/Messages.h"
#include "opl/errinfo/RetCode.h"
#include "opl/types/RefCnt.h"
#include "opl/types/SmartPtr.h"
#include "opl/types/Str.h"

namespace echotest {

class IListener : public oipc::FRemotable {
public:
    static const char* GetClassName() { return "test.Listener"; }
    virtual opl::CStrW notify(opl::CStrW text) = 0;
};

class IEcho : public oipc::FRemotable {
public:
    static const char* GetClassName() { return "test.Echo"; }
    virtual opl::CStrW echo(opl::CStrW text) = 0;
    // Calls listener's notify with text and answers what the listener answered.
    virtual opl::CStrW callBack(IListener* listener, opl::CStrW text) = 0;
};

// An interface that no type info is registered for.
class IUnregistered : public oipc::FRemotable {
public:
    static const char* GetClassName() { return "test.Unregistered"; }
};

// ---- local objects ------------------------------------------------------------------------

// The number of references held, read without changing it.
template <class T>
long CountOf(T* object)
{
    // AddRef then Release leaves the count unchanged, and Release returns it: an object held twice
    // goes to three and back, and 2 is returned.
    object->AddRef();
    return object->Release();
}

class CEcho final : public IEcho, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    OPL_IMPLEMENT_REFCOUNT(CEcho)
    opl::CStrW echo(opl::CStrW text) override { return text; }
    // Calls the listener directly; when listener is a proxy, this call goes back across the
    // connection.
    opl::CStrW callBack(IListener* listener, opl::CStrW text) override { return listener->notify(text); }
};

class CListener final : public IListener, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    OPL_IMPLEMENT_REFCOUNT(CListener)
    opl::CStrW notify(opl::CStrW text) override
    {
        // notify may run on a thread other than the test's, so every field is written and read
        // under m_Mutex; Thread() reports the thread the last call ran on.
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_sHeard = text;
        m_Thread = std::this_thread::get_id();
        ++m_nCalls;
        // The answer is "heard " followed by the text: notify(L"hi") returns L"heard hi".
        opl::CStrW answer(L"heard ");
        answer.Append(text);
        return answer;
    }
    opl::CStrW Heard()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_sHeard;
    }
    std::thread::id Thread()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Thread;
    }
    int Calls()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_nCalls;
    }

private:
    std::mutex m_Mutex;
    opl::CStrW m_sHeard;      // guarded by m_Mutex
    std::thread::id m_Thread; // guarded by m_Mutex
    int m_nCalls = 0;         // guarded by m_Mutex
};

// ---- proxies ------------------------------------------------------------------------------

class CListenerProxy final : public IListener, public oipc::CIpcProxy {
public:
    CListenerProxy(long long remoteId, oipc::SpSession session) : oipc::CIpcProxy(remoteId, session) {}
    OIPC_IMPLEMENT_PROXY_REFCOUNT(CListenerProxy)
    opl::CStrW notify(opl::CStrW text) override
    {
        // CListenerServant pops text as notify's one argument, matching this single push.
        oipc::CProxyCall call(this, "notify");
        call.Push(text);
        return call.Finish<opl::CStrW>();
    }
};

class CEchoProxy final : public IEcho, public oipc::CIpcProxy {
public:
    CEchoProxy(long long remoteId, oipc::SpSession session) : oipc::CIpcProxy(remoteId, session) {}
    OIPC_IMPLEMENT_PROXY_REFCOUNT(CEchoProxy)
    opl::CStrW echo(opl::CStrW text) override
    {
        oipc::CProxyCall call(this, "echo");
        call.Push(text);
        return call.Finish<opl::CStrW>();
    }
    opl::CStrW callBack(IListener* listener, opl::CStrW text) override
    {
        oipc::CProxyCall call(this, "callBack");
        // The listener goes first and the text second, matching the order CEchoServant pops them.
        call.Push(listener);
        call.Push(text);
        return call.Finish<opl::CStrW>();
    }
};

// ---- servants -----------------------------------------------------------------------------

template <class I>
class CServantT : public oipc::CIpcServant, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    // Keeps a reference to the local object for the servant's lifetime; GetWrappedObject returns
    // it as an FRemotable.
    CServantT(long long servantId, const oipc::SpSession& session, I* object)
        : oipc::CIpcServant(servantId, session), m_spObject(object)
    {
    }
    oipc::FRemotable* GetWrappedObject() override { return static_cast<I*>(m_spObject); }

protected:
    opl::CSimpleSmartPtrT<I> m_spObject;
};

class CListenerServant final : public CServantT<IListener> {
public:
    using CServantT<IListener>::CServantT;
    OPL_IMPLEMENT_REFCOUNT(CListenerServant)
    opl::RetCodeFull Invoke(oipc::CMsgMethodCall* call, oipc::SpMessage* reply) override
    {
        return oipc::CServantDispatch::Invoke(
            call, reply, "CListenerServant", [this](oipc::CMsgMethodCall* c, oipc::SpMessage* r, bool* handled) {
                opl::RetCodeFull rc;
                *handled = c->IsMethodName("notify");
                if (*handled) {
                    opl::CStrW text;
                    rc = c->PopArg(GetSession(), &text);
                    // Each step runs only if the one before succeeded, so the first failing pop or
                    // reply is what Invoke returns.
                    if (rc.Succeeded()) {
                        rc = oipc::ReplyWith(GetSession(), m_spObject->notify(text), r);
                    }
                }
                return rc;
            });
    }
};

class CEchoServant final : public CServantT<IEcho> {
public:
    using CServantT<IEcho>::CServantT;
    OPL_IMPLEMENT_REFCOUNT(CEchoServant)
    opl::RetCodeFull Invoke(oipc::CMsgMethodCall* call, oipc::SpMessage* reply) override
    {
        return oipc::CServantDispatch::Invoke(
            call, reply, "CEchoServant", [this](oipc::CMsgMethodCall* c, oipc::SpMessage* r, bool* handled) {
                opl::RetCodeFull rc;
                *handled = true;
                if (c->IsMethodName("echo")) {
                    opl::CStrW text;
                    rc = c->PopArg(GetSession(), &text);
                    if (rc.Succeeded()) {
                        rc = oipc::ReplyWith(GetSession(), m_spObject->echo(text), r);
                    }
                } else if (c->IsMethodName("callBack")) {
                    opl::CSimpleSmartPtrT<IListener> listener;
                    opl::CStrW text;
                    // Pops in push order, listener then text; RequireArgument checks the listener
                    // before callBack uses it.
                    rc = c->PopArg(GetSession(), &listener);
                    if (rc.Succeeded()) {
                        rc = c->PopArg(GetSession(), &text);
                    }
                    if (rc.Succeeded()) {
                        rc = oipc::RequireArgument(listener, 1);
                    }
                    if (rc.Succeeded()) {
                        rc = oipc::ReplyWith(GetSession(), m_spObject->callBack(listener, text), r);
                    }
                } else {
                    *handled = false;
                }
                return rc;
            });
    }
};

// Each type info ties an interface's class name to its proxy and servant type.
inline const oipc::CInterfaceTypeInfoImplT<IEcho, CEchoProxy, CEchoServant> g_EchoTypeInfo(IEcho::GetClassName());
inline const oipc::CInterfaceTypeInfoImplT<IListener, CListenerProxy, CListenerServant> g_ListenerTypeInfo(
    IListener::GetClassName());

struct CAutoRegister {
    CAutoRegister()
    {
        // The count 2 passed to Register must match this array's length.
        const oipc::CInterfaceTypeInfo* typeInfos[] = {&g_EchoTypeInfo, &g_ListenerTypeInfo};
        oipc::CInterfaceTypeInfoRegister::GetSingleton().Register(typeInfos, 2);
    }
};
// An inline variable is one object in the whole program, so its constructor registers the two type
// infos once, during static initialization.
inline CAutoRegister g_AutoRegister;

} // namespace echotest
