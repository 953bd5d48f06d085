#pragma once
// Test support for generated proxies and servants: wire bytes written as values, a fake session
// per test that records each method call and answers with a scripted reply, and the table
// runners that check every method of an interface in both directions.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ipc/Core/InterfaceTypeInfo.h"
#include "ipc/Core/InterfaceTypeInfoRegister.h"
#include "ipc/Core/IpcException.h"
#include "ipc/Core/IpcProxy.h"
#include "ipc/Core/IpcServant.h"
#include "ipc/Core/ProxyManager.h"
#include "ipc/Core/Remotable.h"
#include "ipc/Core/Session.h"
#include "ipc/Messages/Messages.h"
#include "ipc/Serialize/Array.h"
#include "ipc/Serialize/BufferSerCtx.h"
#include "ipc/testing/FakeSession.h"
#include "ipc/testing/WireTestUtil.h"
#include "opl/encode/StrConv.h"
#include "opl/errinfo/RetCode.h"
#include "opl/types/RefCnt.h"
#include "opl/types/SmartPtr.h"
#include "opl/types/Str.h"

namespace stubtest {

using wiretest::Bytes;
using wiretest::Cat;
using wiretest::Held;

inline Bytes I32(int32_t value)
{
    const uint32_t bits = static_cast<uint32_t>(value);
    return {static_cast<uint8_t>(bits >> 24), static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 8),
            static_cast<uint8_t>(bits)};
}

inline Bytes I64(int64_t value)
{
    const uint64_t bits = static_cast<uint64_t>(value);
    return Cat({I32(static_cast<int32_t>(bits >> 32)), I32(static_cast<int32_t>(bits & 0xFFFFFFFFu))});
}

inline Bytes Byte(uint8_t value)
{
    return {value};
}

// A string argument: its UTF-8 byte count, then the bytes.
inline Bytes Str(const std::string& utf8)
{
    return Cat({I32(static_cast<int32_t>(utf8.size())), Bytes(utf8.begin(), utf8.end())});
}

// A nested argument block: its byte count, then the bytes.
inline Bytes Block(const Bytes& content)
{
    return Cat({I32(static_cast<int32_t>(content.size())), content});
}

// "00 0A FF", for readable comparisons.
inline std::string Hex(const Bytes& bytes)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t byte : bytes) {
        if (!text.empty()) {
            text += ' ';
        }
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

inline Bytes Encoded(oipc::FMessage& message)
{
    oipc::CBufferSerCtx ctx;
    EXPECT_TRUE(message.Encode(&ctx).Succeeded());
    return Held(ctx);
}

// The body of a method call as a proxy sends it: reply-to and request id 0 (the real session
// numbers requests), the target, the wire name, the argument block.
inline Bytes MethodCallBody(long long target, const std::string& wireName, const Bytes& arguments)
{
    return Cat({I64(0), I64(0), I64(target), Str(wireName), Block(arguments)});
}

inline std::string Narrow(const wchar_t* text)
{
    opl::CStrA utf8;
    EXPECT_TRUE(opl::CStrConv::UtfWToUtf8(opl::CStrW(text), utf8).Succeeded());
    return std::string(utf8.Get(), utf8.Length());
}

inline std::string Narrow(const opl::CStrW& text)
{
    return Narrow(text.Get());
}

inline std::string DumpOf(const opl::RetCodeFull& rc)
{
    return Narrow(rc.Dump());
}

// ---- messages ------------------------------------------------------------------------------

inline oipc::SpMessage ReturnValue(const Bytes& arguments)
{
    oipc::CBufferSerCtx ctx;
    const Bytes body = Cat({I64(0), Block(arguments)});
    ctx.Encode(body.data(), static_cast<long>(body.size()));
    opl::CSimpleSmartPtrT<oipc::CMsgReturnValue> reply(new oipc::CMsgReturnValue());
    EXPECT_TRUE(reply->Decode(&ctx).Succeeded());
    return oipc::SpMessage(static_cast<oipc::CMsgReturnValue*>(reply));
}

inline oipc::SpMessage ExceptionReply(const char* className, const char* message)
{
    oipc::CMsgException* reply = new oipc::CMsgException();
    oipc::SpMessage held(reply);
    reply->m_sClassName = className;
    reply->m_sMessage = message;
    return held;
}

// A method call as the peer sends it to servant target.
inline opl::CSimpleSmartPtrT<oipc::CMsgMethodCall> IncomingCall(long long target, const std::string& wireName,
                                                                const Bytes& arguments)
{
    oipc::CBufferSerCtx ctx;
    const Bytes body = Cat({I64(0), I64(1), I64(target), Str(wireName), Block(arguments)});
    ctx.Encode(body.data(), static_cast<long>(body.size()));
    opl::CSimpleSmartPtrT<oipc::CMsgMethodCall> call(new oipc::CMsgMethodCall());
    EXPECT_TRUE(call->Decode(&ctx).Succeeded());
    return call;
}

// ---- the session ---------------------------------------------------------------------------

// Holds a session for one test and breaks the session-servant cycle at the end.
class CSessionScope {
public:
    CSessionScope() : m_spSession(new oipc::testing::CFakeSession()) {}
    ~CSessionScope() { m_spSession->Stop(); }
    CSessionScope(const CSessionScope&) = delete;
    CSessionScope& operator=(const CSessionScope&) = delete;

    oipc::testing::CFakeSession* operator->() const { return m_spSession; }
    oipc::SpSession Session() const { return oipc::SpSession(static_cast<oipc::testing::CFakeSession*>(m_spSession)); }

private:
    opl::CSimpleSmartPtrT<oipc::testing::CFakeSession> m_spSession;
};

inline const oipc::CInterfaceTypeInfo& TypeInfoOf(const char* className)
{
    const oipc::CInterfaceTypeInfo* typeInfo = oipc::CInterfaceTypeInfoRegister::GetSingleton().GetTypeInfo(className);
    EXPECT_NE(nullptr, typeInfo) << className;
    if (typeInfo == nullptr) {
        throw std::logic_error("type info not registered");
    }
    return *typeInfo;
}

// The proxy of the peer's object id, made by the session's proxy table as a reception would.
template <class I>
opl::CSimpleSmartPtrT<I> ProxyOf(const CSessionScope& session, long long id)
{
    opl::CSimpleSmartPtrT<oipc::FRemotable> object;
    EXPECT_TRUE(session->GetProxyManager()->Get(id, TypeInfoOf(I::GetClassName()), &object).Succeeded());
    return opl::CSimpleSmartPtrT<I>(dynamic_cast<I*>(static_cast<oipc::FRemotable*>(object)));
}

// ---- rendering of results ------------------------------------------------------------------

// An array argument of the given items.
template <class E>
opl::CSimpleSmartPtrT<oipc::CArrayT<E>> MakeArray(std::initializer_list<E> items)
{
    opl::CSimpleSmartPtrT<oipc::CArrayT<E>> array(oipc::CArrayT<E>::CreateInstance());
    EXPECT_TRUE(array->SetSize(static_cast<int>(items.size())).Succeeded());
    int index = 0;
    for (const E& item : items) {
        (*array)[index++] = item;
    }
    return array;
}

inline std::string Render(const opl::CStrW& value)
{
    return "s:" + Narrow(value);
}
inline std::string Render(int value)
{
    return "i:" + std::to_string(value);
}
inline std::string Render(unsigned char value)
{
    return "b:" + std::to_string(static_cast<int>(value));
}
inline std::string Render(long long value)
{
    return "l:" + std::to_string(value);
}
// A text array: "null" or "[a|b]".
inline std::string Render(const opl::CSimpleSmartPtrT<oipc::CArrayT<opl::CStrW>>& texts)
{
    if (!texts.IsValid()) {
        return "null";
    }
    std::string text = "[";
    for (int index = 0; index < texts->GetSize(); ++index) {
        text += (index == 0 ? "" : "|") + Narrow((*texts)[index]);
    }
    return text + "]";
}
// An object: "null", "proxy:<remote id>" for a proxy, "local" for a local object.
inline std::string RenderObject(oipc::FRemotable* object)
{
    if (object == nullptr) {
        return "null";
    }
    if (auto* proxy = dynamic_cast<oipc::CIpcProxy*>(object)) {
        return "proxy:" + std::to_string(proxy->GetRemoteId());
    }
    return "local";
}
template <class I>
std::string Render(const opl::CSimpleSmartPtrT<I>& value)
{
    return RenderObject(static_cast<I*>(value));
}

// ---- local objects -------------------------------------------------------------------------

// The part of a test implementation that notes each call and throws when armed.
class CCallLog {
public:
    void Enter(const std::string& call)
    {
        m_sLast = call;
        if (m_Throw) {
            m_Throw();
        }
    }
    const std::string& Last() const { return m_sLast; }
    void ArmThrow(std::function<void()> thrower) { m_Throw = std::move(thrower); }

private:
    std::string m_sLast = "(none)";
    std::function<void()> m_Throw;
};

// The counting of a test implementation of interface I.
template <class I>
class CLocalObjectT : public I, public opl::CRefCntBaseT<opl::Interlocked>, public CCallLog {
public:
    long AddRef() override { return this->InternalAddRef(); }
    long Release() override
    {
        const long remaining = this->InternalRelease();
        if (remaining == 0) {
            delete this;
        }
        return remaining;
    }

protected:
    virtual ~CLocalObjectT() = default;
};

// ---- the table runners ---------------------------------------------------------------------

// One method of interface I, seen from both sides of the wire.
template <class I>
struct MethodCase {
    std::string wireName;
    Bytes arguments;                     // the argument block's content
    Bytes result;                        // the return value's content
    std::function<std::string(I&)> call; // calls the method on a proxy and renders the answer
    std::string rendered;                // the rendered answer to `result`
    std::string localCall;               // what the local object notes when the servant runs it
};

constexpr long long kProxyId = 7;
constexpr long long kServantId = 99;

// Every case through a proxy: the exact method call, the decoding of the answer, and the three
// failures (an Exception reply, a reply of another type, a failed send) as exceptions.
template <class I>
void RunProxyCases(const std::vector<MethodCase<I>>& cases)
{
    for (const MethodCase<I>& each : cases) {
        SCOPED_TRACE(each.wireName);
        {
            CSessionScope session;
            opl::CSimpleSmartPtrT<I> proxy = ProxyOf<I>(session, kProxyId);
            session->Script(ReturnValue(each.result));
            EXPECT_EQ(each.rendered, each.call(*proxy));
            EXPECT_EQ(Hex(MethodCallBody(kProxyId, each.wireName, each.arguments)), Hex(session->OnlyRequest()));
        }
        {
            CSessionScope session;
            opl::CSimpleSmartPtrT<I> proxy = ProxyOf<I>(session, kProxyId);
            session->Script(ExceptionReply("com.olvane.client.drive.gui.agent.Other", "it broke"));
            try {
                each.call(*proxy);
                ADD_FAILURE() << "no exception";
            } catch (const oipc::CUnknownIpcException& exception) {
                EXPECT_STREQ("com.olvane.client.drive.gui.agent.Other", exception.GetName());
                EXPECT_STREQ("it broke", exception.GetInfo());
            }
        }
        {
            CSessionScope session;
            opl::CSimpleSmartPtrT<I> proxy = ProxyOf<I>(session, kProxyId);
            oipc::CMsgSendObject* other = new oipc::CMsgSendObject();
            session->Script(oipc::SpMessage(other));
            try {
                each.call(*proxy);
                ADD_FAILURE() << "no exception";
            } catch (const opl::RetCodeFull& thrown) {
                EXPECT_EQ(O_E_FAILURE, thrown.Num());
                EXPECT_NE(std::string::npos, DumpOf(thrown).find("Unexpected response message type 1"))
                    << DumpOf(thrown);
            }
        }
        {
            CSessionScope session;
            opl::CSimpleSmartPtrT<I> proxy = ProxyOf<I>(session, kProxyId);
            try {
                each.call(*proxy);
                ADD_FAILURE() << "no exception";
            } catch (const opl::RetCodeFull& thrown) {
                EXPECT_EQ(O_E_WAIT_TIMEOUT, thrown.Num());
            }
        }
    }
}

// The class name and message of an Exception reply; empty when the reply is something else.
inline std::pair<std::string, std::string> ExceptionOf(const oipc::SpMessage& reply)
{
    auto* exception = dynamic_cast<oipc::CMsgException*>(static_cast<oipc::FMessage*>(reply));
    if (exception == nullptr) {
        return {};
    }
    return {std::string(exception->m_sClassName.Get(), exception->m_sClassName.Length()),
            std::string(exception->m_sMessage.Get(), exception->m_sMessage.Length())};
}

// Every case through a servant of TServant over a new local object from makeObject: the call
// reaches the object and the answer goes back; a name that differs only in case, arguments
// that cannot be read and every kind of thrown exception give Exception replies.
template <class I, class TServant, class TLocal>
void RunServantCases(const std::vector<MethodCase<I>>& cases, const std::string& servantName)
{
    struct Thrown {
        const char* what;
        std::function<void()> thrower;
        std::string className;
        std::string messagePart;
    };
    const std::vector<Thrown> thrown = {
        {"ipc exception",
         [] {
             throw oipc::CUnknownIpcException("peer.Failure", "local text");
         },
         "peer.Failure", "local text"},
        {"result",
         [] {
             throw opl::RetCodeFull(O_E_NOT_FOUND);
         },
         "opl::RetCode", "0x100C"},
        {"bad_alloc",
         [] {
             throw std::bad_alloc();
         },
         "opl::RetCode", "0x1002"},
        {"out_of_range",
         [] {
             throw std::out_of_range("x");
         },
         "opl::RetCode", "0x1009"},
        {"other",
         [] {
             throw 5;
         },
         "opl::RetCode", "Unknown exception while invoking " + servantName + "::"},
    };

    for (const MethodCase<I>& each : cases) {
        SCOPED_TRACE(each.wireName);
        auto run = [&](const std::string& wireName, const Bytes& arguments, std::function<void()> thrower,
                       std::string* localCall) {
            CSessionScope session;
            opl::CSimpleSmartPtrT<TLocal> object(new TLocal());
            object->ArmThrow(thrower);
            oipc::SpServant servant(new TServant(kServantId, session.Session(), object));
            EXPECT_EQ(static_cast<I*>(object), servant->GetWrappedObject());
            opl::CSimpleSmartPtrT<oipc::CMsgMethodCall> call = IncomingCall(kServantId, wireName, arguments);
            oipc::SpMessage reply;
            EXPECT_TRUE(servant->Invoke(call, &reply).Succeeded());
            *localCall = object->Last();
            return reply;
        };

        std::string localCall;
        oipc::SpMessage reply = run(each.wireName, each.arguments, nullptr, &localCall);
        EXPECT_EQ(each.localCall, localCall);
        ASSERT_TRUE(reply.IsValid());
        EXPECT_EQ(oipc::MsgReturnValue, reply->m_eMessageType) << ExceptionOf(reply).second;
        if (reply->m_eMessageType == oipc::MsgReturnValue) {
            EXPECT_EQ(Hex(Cat({I64(0), Block(each.result)})), Hex(Encoded(*reply)));
        }

        std::string changed = each.wireName;
        changed[0] = static_cast<char>(std::isupper(changed[0]) ? std::tolower(changed[0]) : std::toupper(changed[0]));
        reply = run(changed, each.arguments, nullptr, &localCall);
        EXPECT_EQ("(none)", localCall);
        EXPECT_EQ("opl::RetCode", ExceptionOf(reply).first);
        EXPECT_NE(std::string::npos, ExceptionOf(reply).second.find("Unknown method " + servantName + "::" + changed))
            << ExceptionOf(reply).second;

        if (!each.arguments.empty()) {
            reply = run(each.wireName, I32(-2), nullptr, &localCall);
            EXPECT_EQ("(none)", localCall);
            EXPECT_EQ("opl::RetCode", ExceptionOf(reply).first);
        }

        for (const Thrown& kind : thrown) {
            SCOPED_TRACE(kind.what);
            reply = run(each.wireName, each.arguments, kind.thrower, &localCall);
            EXPECT_EQ(kind.className, ExceptionOf(reply).first);
            EXPECT_NE(std::string::npos, ExceptionOf(reply).second.find(kind.messagePart)) << ExceptionOf(reply).second;
        }
    }
}

} // namespace stubtest
