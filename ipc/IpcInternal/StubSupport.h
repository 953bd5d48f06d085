#pragma once
// The common steps of generated proxies and servants. A proxy method is one CProxyCall: the
// arguments pushed in order, then Finish, which sends, waits and decodes the answer or throws.
// A servant's Invoke runs its dispatch through CServantDispatch, which turns every failure,
// every exception and an unknown method name into an Exception reply.

#include <cxxabi.h>

#include <exception>

#include "ipc/Core/IpcException.h"
#include "ipc/Core/IpcProxy.h"
#include "ipc/Core/IpcServant.h"
#include "ipc/Core/Session.h"
#include "ipc/Messages/Message.h"
#include "ipc/Messages/Messages.h"
#include "opl/errinfo/RetCode.h"
#include "opl/types/SmartPtr.h"

namespace oipc {

// One outgoing method call of a proxy. Lives on the stack of the proxy method; after the first
// failed step the later ones do nothing, and Finish throws that failure.
class CProxyCall {
public:
    // A new call of wireName on the proxy's remote object, sent on the proxy's session.
    CProxyCall(CIpcProxy* proxy, const char* wireName);
    CProxyCall(const CProxyCall&) = delete;
    CProxyCall& operator=(const CProxyCall&) = delete;
    ~CProxyCall();

    // Appends one argument: a primitive or a structure or array by reference, or an interface
    // by pointer (which may be null).
    template <class T>
    void Push(const T& argument)
    {
        if (m_rc.Failed()) {
            return;
        }
        try {
            m_rc = m_spCall->PushArg(m_spSession, argument);
        }
        OPL_CATCH_TO_RETCODE(m_rc)
    }

    // Sends the call, waits for the answer and returns the one value that a return-value reply
    // carries. An Exception reply of a class in TDeclared throws that generated exception, any
    // other Exception reply CUnknownIpcException; every other failure throws opl::RetCodeFull,
    // marked unanswered (IsUnanswered) when no answer came because the session was not open.
    template <class R, class... TDeclared>
    R Finish()
    {
        R value{};
        if (Exchange() == MsgException) {
            ThrowExceptionReply<TDeclared...>();
        }
        if (m_rc.Succeeded()) {
            try {
                m_rc = Reply()->PopArg(m_spSession, &value);
            }
            OPL_CATCH_TO_RETCODE(m_rc)
        }
        m_rc.ThrowIfFailed();
        return value;
    }

    // As Finish for a method without a result: a return-value reply is not read.
    template <class... TDeclared>
    void FinishVoid()
    {
        if (Exchange() == MsgException) {
            ThrowExceptionReply<TDeclared...>();
        }
        m_rc.ThrowIfFailed();
    }

private:
    // Sends and checks the reply's type: MsgReturnValue and MsgException come back as they
    // are; any other type, and every failure, leave m_rc failed and give MsgNoType.
    EMessageType Exchange();
    // A call that failed before its answer came may be repeated over a new connection when its
    // session is no longer open; a fault of this side in an open session may not.
    void MarkIfUnanswered();
    CMsgReturnValue* Reply() const;
    const CMsgException& ExceptionReply() const;

    template <class... TDeclared>
    [[noreturn]] void ThrowExceptionReply() const
    {
        const CMsgException& reply = ExceptionReply();
        (ThrowIfDeclared<TDeclared>(reply), ...);
        throw CUnknownIpcException(reply.m_sClassName.Get(), reply.m_sMessage.Get());
    }

    template <class TException>
    static void ThrowIfDeclared(const CMsgException& reply)
    {
        // Exact and case-sensitive, as every wire name.
        if (reply.m_sClassName == TException::GetClassName()) {
            throw TException(reply.m_sMessage.Get());
        }
    }

    opl::RetCodeFull m_rc;
    SpSession m_spSession;
    opl::CSimpleSmartPtrT<CMsgMethodCall> m_spCall;
    SpMessage m_spReply;
};

class CServantDispatch {
public:
    // Runs invokeInternal(call, reply, &handled) for the servant named servantClassName and
    // answers with an Exception reply in *reply when it fails, throws or finds no method.
    // The result is a failure only when that Exception reply cannot be built.
    template <class F>
    static opl::RetCodeFull Invoke(CMsgMethodCall* call, SpMessage* reply, const char* servantClassName,
                                   F&& invokeInternal)
    {
        opl::RetCodeFull rc;
        bool handled = false;
        try {
            rc = invokeInternal(call, reply, &handled);
            if (rc.Succeeded() && !handled) {
                rc.Set(O_E_FAILURE).AddInfo("Unknown method %s::%s", servantClassName, call->GetMethodName());
            }
        } catch (const CIpcException& exception) {
            // The peer learns the exception under its own class and text.
            rc = CIpcServant::CreateAndBuildExceptionMessage(exception.GetName(), exception.GetInfo(), reply);
        } catch (const opl::RetCodeFull& thrown) {
            rc = thrown;
        } catch (const std::exception&) {
            opl::SetRetCodeFromCurrentException(rc);
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            rc.Set(O_E_FAILURE)
                .AddInfo("Unknown exception while invoking %s::%s", servantClassName, call->GetMethodName());
        }
        if (rc.Failed()) {
            rc = CIpcServant::CreateAndBuildExceptionMessageByRc(rc, reply);
        }
        return rc;
    }
};

// A structure or array argument that arrived as none must not reach the local object as a
// reference to nothing: O_E_NULL_POINTER, naming the argument's position (from 1).
template <class T>
opl::RetCodeFull RequireArgument(const opl::CSimpleSmartPtrT<T>& argument, int position)
{
    opl::RetCodeFull rc;
    if (!argument.IsValid()) {
        rc.Set(O_E_NULL_POINTER).AddInfo("Argument %d arrived as none.", position);
    }
    return rc;
}

// The answer of a servant method without a result: an empty return value in *reply.
opl::RetCodeFull ReplyVoid(SpMessage* reply);

// The answer of a servant method: a return value that holds result, in *reply. On failure
// *reply is left as it was.
template <class R>
opl::RetCodeFull ReplyWith(const SpSession& session, const R& result, SpMessage* reply)
{
    opl::RetCodeFull rc;
    opl::CSimpleSmartPtrT<CMsgReturnValue> message(new CMsgReturnValue());
    rc = message->PushArg(session, result);
    if (rc.Succeeded()) {
        *reply = static_cast<CMsgReturnValue*>(message);
    }
    return rc;
}

} // namespace oipc
