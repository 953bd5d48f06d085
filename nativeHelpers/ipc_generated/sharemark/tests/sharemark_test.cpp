/*
 * Checks the generated sharemark IPC proxy and servant against one shared table of method cases.
 * It also checks the interface's class name, root name and type registration. On the servant side,
 * CLocalSharemark records each call through Enter and answers fixed values that the cases expect.
 * A last proxy test scripts several byte replies to show that OpenFile answers come back
 * unchanged.
 */
#include <gtest/gtest.h>

#include "ipc/testing/StubTest.h"
#include "nativeHelpers/ipc_generated/sharemark/sharemark_f.h"
#include "nativeHelpers/ipc_generated/sharemark/sharemark_i.h"
#include "nativeHelpers/ipc_generated/sharemark/sharemark_p.h"
#include "nativeHelpers/ipc_generated/sharemark/sharemark_s.h"

using namespace stubtest;
using com::olvane::client::drive::service::sharemark::CSharemarkServiceProxy;
using com::olvane::client::drive::service::sharemark::CSharemarkServiceServant;
using com::olvane::client::drive::service::sharemark::SharemarkService;

namespace {

// The answers are fixed so that the expected texts in kCases can be written out. ActivateSharemark
// echoes its URL, and OpenFile always gives 2, which the OpenFile case expects as Byte(2) and
// "b:2".
class CLocalSharemark final : public CLocalObjectT<SharemarkService> {
public:
    opl::CStrW ActivateSharemark(const opl::CStrW& url, const opl::CStrW& user, const opl::CStrW& auth) override
    {
        Enter("ActivateSharemark(" + Narrow(url) + "," + Narrow(user) + "," + Narrow(auth) + ")");
        // The path of this test's link is its URL.
        return url;
    }
    unsigned char OpenFile(const opl::CStrW& path) override
    {
        Enter("OpenFile(" + Narrow(path) + ")");
        return 2;
    }
};

// Each case pairs one call with its encoded arguments, the scripted reply, the rendered result and
// the text CLocalSharemark records. The second ActivateSharemark case sends three empty strings,
// which must come back as "s:" and be recorded as "ActivateSharemark(,,)".
const std::vector<MethodCase<SharemarkService>> kCases = {
    {"ActivateSharemark_string_string_string", Cat({Str("https://h/l"), Str("u"), Str("x")}), Str("https://h/l"),
     [](SharemarkService& s) {
         return Render(s.ActivateSharemark(L"https://h/l", L"u", L"x"));
     },
     "s:https://h/l", "ActivateSharemark(https://h/l,u,x)"},
    {"ActivateSharemark_string_string_string", Cat({Str(""), Str(""), Str("")}), Str(""),
     [](SharemarkService& s) {
         return Render(s.ActivateSharemark(L"", L"", L""));
     },
     "s:", "ActivateSharemark(,,)"},
    {"OpenFile_string", Str("/p"), Byte(2),
     [](SharemarkService& s) {
         return Render(s.OpenFile(L"/p"));
     },
     "b:2", "OpenFile(/p)"},
};

TEST(SharemarkProxy, EveryMethod)
{
    RunProxyCases(kCases);
}

TEST(SharemarkServant, EveryMethod)
{
    RunServantCases<SharemarkService, CSharemarkServiceServant, CLocalSharemark>(kCases, "CSharemarkServiceServant");
}

TEST(SharemarkProxy, OpenFileAnswersAreReturnedAsTheyCame)
{
    // 7 is neither 0 nor 1, so it shows the byte is not narrowed to a boolean on the way back.
    // Each answer gets a fresh session, and its reply is scripted before the call.
    for (uint8_t answer : {0, 1, 7}) {
        CSessionScope session;
        opl::CSimpleSmartPtrT<SharemarkService> proxy = ProxyOf<SharemarkService>(session, kProxyId);
        session->Script(ReturnValue(Byte(answer)));
        EXPECT_EQ(answer, proxy->OpenFile(L"/p"));
    }
}

TEST(SharemarkInterface, NamesAndRegistration)
{
    EXPECT_STREQ("com.olvane.client.drive.service.sharemark.SharemarkService", SharemarkService::GetClassName());
    EXPECT_STREQ(L"sharemark-service", SharemarkService::get_IPC_ROOT_NAME());

    oipc::CInterfaceTypeInfoRegister& registry = oipc::CInterfaceTypeInfoRegister::GetSingleton();
    // The type info already exists before Register runs, and registering again leaves the very
    // same entry in place.
    const oipc::CInterfaceTypeInfo* typeInfo = registry.GetTypeInfo(SharemarkService::GetClassName());
    ASSERT_NE(nullptr, typeInfo);
    oipc::CProxyServantRegistration_sharemark::Register();
    EXPECT_EQ(typeInfo, registry.GetTypeInfo(SharemarkService::GetClassName()));

    CSessionScope session;
    opl::CSimpleSmartPtrT<oipc::FRemotable> proxy;
    // A proxy made for remote id 2 must be the generated proxy type, map back to itself through
    // InterfaceToProxy and report id 2.
    EXPECT_TRUE(typeInfo->CreateProxy(2, session.Session(), &proxy).Succeeded());
    auto* typed = dynamic_cast<CSharemarkServiceProxy*>(static_cast<oipc::FRemotable*>(proxy));
    ASSERT_NE(nullptr, typed);
    EXPECT_EQ(static_cast<oipc::CIpcProxy*>(typed), typeInfo->InterfaceToProxy(proxy));
    EXPECT_EQ(2, typed->GetRemoteId());
}

} // namespace
