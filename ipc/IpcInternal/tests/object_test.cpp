/*
 * Tests the proxy and servant made for Object against a scripted session. One table of method
 * cases drives both the proxy runner and the servant runner, so each wire name, argument encoding
 * and reply encoding is checked from both sides. The remaining tests cover what the table cannot:
 * how an Object argument is encoded, which failed calls are marked unanswered, how a servant turns
 * a received reference into a short-lived proxy, and that both registered names yield Object
 * proxies and servants with registration idempotent.
 */
#include <gtest/gtest.h>

#include "ipc/Core/InterfaceTypeInfoRegister.h"
#include "ipc/IpcInternal/IpcInternal_i.h"
#include "ipc/IpcInternal/IpcInternal_p.h"
#include "ipc/IpcInternal/IpcInternal_s.h"
#include "ipc/testing/StubTest.h"

using namespace stubtest;
using com::olvane::client::ipc::objects::CObjectProxy;
using com::olvane::client::ipc::objects::CObjectServant;
using com::olvane::client::ipc::objects::Object;

namespace {

// Each method records its call text through Enter, which Last later returns, and gives a fixed
// value, so a servant case can check both the call it saw and the reply it encoded.
class CLocalObject final : public CLocalObjectT<Object> {
public:
    opl::CStrW toString() override
    {
        Enter("toString()");
        return L"res";
    }
    int hashCode() override
    {
        Enter("hashCode()");
        return 42;
    }
    unsigned char equals(Object* other) override
    {
        Enter("equals(" + RenderObject(other) + ")");
        return 2;
    }
};

// Per case, in order: wire method name, encoded arguments, encoded reply, a call on the object,
// its rendered result, and the call text the local object must record.
const std::vector<MethodCase<Object>> kCases = {
    {"toString",
     {},
     Str("res"),
     [](Object& o) {
         return Render(o.toString());
     },
     "s:res",
     "toString()"},
    {"hashCode",
     {},
     I32(42),
     [](Object& o) {
         return Render(o.hashCode());
     },
     "i:42",
     "hashCode()"},
    {"equals_com.olvane.client.ipc.objects.Object", I64(0), Byte(2),
     [](Object& o) {
         // A null Object argument travels as reference id 0, matching the I64(0) above and the
         // "equals(null)" the servant records.
         return Render(o.equals(nullptr));
     },
     "b:2", "equals(null)"},
};

TEST(ObjectProxy, EveryMethod)
{
    RunProxyCases(kCases);
}

TEST(ObjectServant, EveryMethod)
{
    RunServantCases<Object, CObjectServant, CLocalObject>(kCases, "CObjectServant");
}

TEST(ObjectProxy, EqualsSendsItsArgumentAsAnObjectReference)
{
    CSessionScope session;
    opl::CSimpleSmartPtrT<Object> proxy = ProxyOf<Object>(session, kProxyId);
    opl::CSimpleSmartPtrT<Object> other = ProxyOf<Object>(session, 12);
    opl::CSimpleSmartPtrT<Object> local(new CLocalObject());

    // Scripted replies are consumed in call order: the first equals gets 1, the second 0.
    session->Script(ReturnValue(Byte(1)));
    session->Script(ReturnValue(Byte(0)));
    EXPECT_EQ(1, proxy->equals(other));
    EXPECT_EQ(0, proxy->equals(local));

    // The peer's own object goes back as its negated id, a local one as the servant made for it.
    const std::vector<oipc::SpMessage> requests = session->Requests();
    ASSERT_EQ(2u, requests.size());
    const std::string name = "equals_com.olvane.client.ipc.objects.Object";
    // The proxy for the peer's object 12 is sent as -12.
    EXPECT_EQ(Hex(MethodCallBody(kProxyId, name, I64(-12))), Hex(Encoded(*requests[0])));
    // The local object has no id yet, so a servant is made for it and its id, 1 here, is sent
    // positive.
    EXPECT_EQ(Hex(MethodCallBody(kProxyId, name, I64(1))), Hex(Encoded(*requests[1])));
    oipc::SpServant servant;
    // That servant stays registered under id 1 and wraps the very object passed in.
    EXPECT_EQ(O_S_OK, session->GetServantManager()->Find(1, servant).Num());
    ASSERT_TRUE(servant.IsValid());
    EXPECT_EQ(static_cast<Object*>(local), servant->GetWrappedObject());
    EXPECT_NE(nullptr, dynamic_cast<CObjectServant*>(static_cast<oipc::CIpcServant*>(servant)));
}

// A failure is marked unanswered only when no answer came and the session is no longer open:
// a fault of this side in an open session, and an answer that came, are not repeated.
TEST(ObjectProxy, OnlyAFailureWithoutAnswerOverAClosedSessionIsMarkedUnanswered)
{
    // A case with an invalid reply scripts nothing, so hashCode gets no answer at all.
    const struct {
        const char* name;
        oipc::FSession::ESessionState state;
        oipc::SpMessage reply; // none: the call fails without an answer
        bool unanswered;
    } cases[] = {
        {"no answer, session open", oipc::FSession::SessionOpened, {}, false},
        {"no answer, connection lost", oipc::FSession::SessionConnectionLost, {}, true},
        {"no answer, session closed", oipc::FSession::SessionClosed, {}, true},
        {"an answer of another type, connection lost", oipc::FSession::SessionConnectionLost,
         oipc::SpMessage(new oipc::CMsgSendObject()), false},
        {"an undecodable answer, session closed", oipc::FSession::SessionClosed, ReturnValue(Byte(1)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSessionScope session;
        opl::CSimpleSmartPtrT<Object> proxy = ProxyOf<Object>(session, kProxyId);
        if (c.reply.IsValid()) {
            session->Script(c.reply);
        }
        // The state is set after scripting and before the call, so the proxy sees it when deciding
        // how to report the failure.
        session->SetState(c.state);
        try {
            proxy->hashCode();
            // No case yields a decodable int reply, so every case must throw.
            ADD_FAILURE() << "no exception";
        } catch (const opl::RetCodeFull& thrown) {
            EXPECT_TRUE(thrown.Failed());
            EXPECT_EQ(c.unanswered, thrown.IsUnanswered()) << DumpOf(thrown);
        }
    }
}

TEST(ObjectServant, EqualsReceivesThePeersObjectAsAProxy)
{
    CSessionScope session;
    opl::CSimpleSmartPtrT<CLocalObject> object(new CLocalObject());
    oipc::SpServant servant(new CObjectServant(kServantId, session.Session(), object));
    oipc::SpMessage reply;
    // A positive id 5 names the peer's own object, so the servant wraps it in a proxy before
    // calling equals.
    EXPECT_TRUE(servant->Invoke(IncomingCall(kServantId, "equals_com.olvane.client.ipc.objects.Object", I64(5)), &reply)
                    .Succeeded());
    EXPECT_EQ("equals(proxy:5)", object->Last());
    // The proxy lived only for the call and has handed its reference back.
    EXPECT_EQ(std::vector<long long>{5}, session->Pool().Released());
}

TEST(ObjectRegistration, BothNamesMakeObjectProxiesAndServants)
{
    // The full class name and the short alias must resolve to type info that builds the same kinds
    // of objects.
    for (const char* name : {"com.olvane.client.ipc.objects.Object", "oipc.Object"}) {
        SCOPED_TRACE(name);
        const oipc::CInterfaceTypeInfo* typeInfo = nullptr;
        ASSERT_TRUE(oipc::CInterfaceTypeInfoRegister::GetSingleton().GetTypeInfo(name, &typeInfo).Succeeded());
        CSessionScope session;
        opl::CSimpleSmartPtrT<oipc::FRemotable> proxy;
        EXPECT_TRUE(typeInfo->CreateProxy(3, session.Session(), &proxy).Succeeded());
        EXPECT_NE(nullptr, dynamic_cast<CObjectProxy*>(static_cast<oipc::FRemotable*>(proxy)));
        // InterfaceToProxy gives back the CIpcProxy base of that same proxy, and null maps to
        // null.
        EXPECT_EQ(static_cast<oipc::CIpcProxy*>(dynamic_cast<CObjectProxy*>(static_cast<oipc::FRemotable*>(proxy))),
                  typeInfo->InterfaceToProxy(proxy));
        EXPECT_EQ(nullptr, typeInfo->InterfaceToProxy(nullptr));

        opl::CSimpleSmartPtrT<Object> local(new CLocalObject());
        oipc::SpServant servant;
        EXPECT_TRUE(typeInfo->CreateServant(4, session.Session(), static_cast<Object*>(local), &servant).Succeeded());
        EXPECT_NE(nullptr, dynamic_cast<CObjectServant*>(static_cast<oipc::CIpcServant*>(servant)));
        // The servant keeps the id it was created with.
        EXPECT_EQ(4, servant->GetId());
    }
}

TEST(ObjectRegistration, RegisteringAgainChangesNothing)
{
    oipc::CInterfaceTypeInfoRegister& registry = oipc::CInterfaceTypeInfoRegister::GetSingleton();
    const oipc::CInterfaceTypeInfo* before = registry.GetTypeInfo(Object::GetClassName());
    const oipc::CInterfaceTypeInfo* aliasBefore = registry.GetTypeInfo("oipc.Object");
    // Running the registration again must leave both names pointing at the same type info objects.
    oipc::CProxyServantRegistration_IpcInternal::Register();
    EXPECT_EQ(before, registry.GetTypeInfo(Object::GetClassName()));
    EXPECT_EQ(aliasBefore, registry.GetTypeInfo("oipc.Object"));
    // The type info carries the registry's own text, from which the alias is made.
    EXPECT_EQ(oipc::CInterfaceTypeInfoRegister::GenericObjectClassName(), before->GetClassName());
    EXPECT_STREQ("com.olvane.client.ipc.objects.Object", Object::GetClassName());
}

} // namespace
