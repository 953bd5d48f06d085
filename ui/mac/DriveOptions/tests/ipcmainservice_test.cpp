/*
 * Tests CIpcMainService against a standin agent that AgentTest starts from a JSON scenario. In
 * that scenario each agent method can return a result, throw an exception, or drop the call. The
 * parameterized cases check that each static query returns the agent's answer or a fixed failure
 * value. The other tests check the getters: they return a RetCodeFull carrying the code, the
 * message and a "Where:" line, they leave the caller's pointer unchanged on failure, and they
 * reconnect once the agent is back.
 */
#include "ui/mac/DriveOptions/IpcMainService.h"

#include <string>

#include <gtest/gtest.h>

#include "ipc/Core/InterfaceTypeInfoRegister.h"

#include "ui/mac/DriveOptions/testing/AgentFixture.h"

namespace {

using driveoptionstest::AgentTest;
using driveoptionstest::DumpOf;

// One row per scenario. The name becomes the test name's suffix. The expected values follow in the
// order the test calls the five queries.
struct CQueryCase {
    const char* name;
    bool agentUp;
    const char* scenario;
    bool running;
    bool mattach;
    bool ready;
    int version;
    bool disabled;
};

// Every query method throws, so each query must fall back to its failure value.
const char* const kEveryQueryThrows = R"({"methods": {
    "isClientRunning": {"exception": {"class": "java.lang.IllegalStateException", "message": "busy"}},
    "isMattachAvailable": {"exception": {"class": "java.lang.IllegalStateException", "message": "busy"}},
    "getDriveVersion": {"exception": {"class": "java.lang.IllegalStateException", "message": "busy"}},
    "IsDriveOptionDisabled": {"exception": {"class": "java.lang.IllegalStateException", "message": "busy"}}}})";

// Rows with "exceptions", "dropped" and "agentDown" expect running false, mattach false, version 0
// and disabled false. Ready is false only when the agent is down. In "providerThrows" and
// "nullProvider" disabled reads false even though the scenario sets driveOptionsDisabled, because
// getOlvaneOptionProvider fails. Running and version then come from the standin's defaults, which
// are true and 1.
const CQueryCase kQueryCases[] = {
    {"answers", true,
     R"({"driveVersion": 1400, "clientRunning": true, "mattachAvailable": false, "driveOptionsDisabled": true})", true,
     false, true, 1400, true},
    {"otherAnswers", true, R"({"driveVersion": -3, "clientRunning": false, "mattachAvailable": true})", false, true,
     true, -3, false},
    {"exceptions", true, kEveryQueryThrows, false, false, true, 0, false},
    {"providerThrows", true,
     R"({"driveOptionsDisabled": true, "methods": {"getOlvaneOptionProvider":
         {"exception": {"class": "java.lang.RuntimeException", "message": "no"}}}})",
     true, true, true, 1, false},
    {"nullProvider", true,
     R"({"driveOptionsDisabled": true, "methods": {"getOlvaneOptionProvider": {"result": null}}})", true, true, true, 1,
     false},
    {"dropped", true,
     R"({"methods": {"isClientRunning": {"drop": true}, "isMattachAvailable": {"drop": true},
         "getDriveVersion": {"drop": true}, "IsDriveOptionDisabled": {"drop": true}}})",
     false, false, true, 0, false},
    {"agentDown", false, "", false, false, false, 0, false},
};

class QueryTest : public AgentTest, public ::testing::WithParamInterface<CQueryCase> {};

TEST_P(QueryTest, EachQueryAnswersTheAgentOrItsFailureValue)
{
    const CQueryCase& c = GetParam();
    // In the agentDown case no standin is started, so every query runs against no agent at all.
    if (c.agentUp) {
        StartAgent(c.scenario);
    }
    EXPECT_EQ(c.running, CIpcMainService::IsDriverRunning());
    EXPECT_EQ(c.mattach, CIpcMainService::IsMattachAvailable());
    EXPECT_EQ(c.ready, CIpcMainService::IsServiceReady());
    EXPECT_EQ(c.version, CIpcMainService::ClientVersion());
    EXPECT_EQ(c.disabled, CIpcMainService::IsDriveOptionDisabled());
    // IsMountDriveAvailable is true in every case, even when the agent is down.
    EXPECT_TRUE(CIpcMainService::IsMountDriveAvailable());
}

// Each instance is named after its case's name, so names must stay unique and usable as
// identifiers.
INSTANTIATE_TEST_SUITE_P(Agent, QueryTest, ::testing::ValuesIn(kQueryCases),
                         [](const ::testing::TestParamInfo<CQueryCase>& info) {
                             return info.param.name;
                         });

TEST_F(AgentTest, GetInstanceMakesOneInstance)
{
    CIpcMainService* first = CIpcMainService::GetInstance();
    // GetInstance returns the same pointer on every call.
    EXPECT_EQ(first, CIpcMainService::GetInstance());
}

TEST_F(AgentTest, ProviderFailuresCarryTheirCodeAndText)
{
    // A list under a method is used up one entry per call: first an exception, then a null result,
    // then an empty entry that gives the standin's default result.
    StartAgent(R"({"methods": {"getOlvaneOptionProvider": [
        {"exception": {"class": "java.lang.RuntimeException", "message": "provider gone"}},
        {"result": null}, {}]}})");
    CIpcMainService& service = *CIpcMainService::GetInstance();
    opl::CSimpleSmartPtrT<CIpcMainService::DriveOptionsProvider> provider;

    opl::RetCodeFull rc = service.GetOlvaneOptionProvider(provider);
    // The exception becomes O_E_FAILURE, and its message and the getter's name appear in the dump.
    EXPECT_EQ(O_E_FAILURE, rc.Num());
    EXPECT_NE(std::string::npos, DumpOf(rc).find("Exception: provider gone")) << DumpOf(rc);
    EXPECT_NE(std::string::npos, DumpOf(rc).find("Where: CIpcMainService::GetOlvaneOptionProvider"));
    EXPECT_TRUE(provider.IsNull());

    rc = service.GetOlvaneOptionProvider(provider);
    // A null result becomes O_E_NULL_POINTER with its own message.
    EXPECT_EQ(O_E_NULL_POINTER, rc.Num());
    EXPECT_NE(std::string::npos, DumpOf(rc).find("getting OlvaneOptionProvider failed")) << DumpOf(rc);

    rc = service.GetOlvaneOptionProvider(provider);
    EXPECT_EQ(O_S_OK, rc.Num()) << DumpOf(rc);
    EXPECT_TRUE(provider.IsValid());
}

TEST_F(AgentTest, AFailedGetterLeavesTheCallersPointer)
{
    StartAgent();
    CIpcMainService& service = *CIpcMainService::GetInstance();
    opl::CSimpleSmartPtrT<CIpcMainService::PluginService> plugin;
    // The pointer is fetched while the agent is up, so the later failure has a non-null value to
    // keep.
    ASSERT_EQ(O_S_OK, service.GetPluginService(plugin).Num());
    StopAgent();
    opl::CSimpleSmartPtrT<CIpcMainService::PluginService> kept = plugin;
    const opl::RetCodeFull rc = service.GetPluginService(plugin);
    EXPECT_TRUE(rc.Failed());
    EXPECT_NE(std::string::npos, DumpOf(rc).find("Where: CIpcMainService::GetPluginService")) << DumpOf(rc);
    // The failed fetch leaves the pointer that was fetched before, so it still equals the copy
    // taken earlier.
    EXPECT_EQ(static_cast<CIpcMainService::PluginService*>(kept), static_cast<CIpcMainService::PluginService*>(plugin));
}

TEST_F(AgentTest, AGetterReconnectsWhenTheAgentIsBack)
{
    StartAgent(R"({"driveVersion": 5})");
    EXPECT_EQ(5, CIpcMainService::ClientVersion());
    StopAgent();
    // While the agent is down, ClientVersion returns 0.
    EXPECT_EQ(0, CIpcMainService::ClientVersion());
    StartAgent(R"({"driveVersion": 6})");
    EXPECT_EQ(6, CIpcMainService::ClientVersion());
    // The new standin sees exactly one connection, so the query reconnects by itself and does so
    // once.
    EXPECT_EQ(1, m_spStandin->GetConnectCount(agentstandin::EEndpoint::Agent));
}

TEST_F(AgentTest, AnEmptyAddressFailsEveryFetch)
{
    StartAgent();
    // With an empty address, fetches fail and IsServiceReady is false even though the standin is
    // running.
    CIpcMainService::SetAddressForTests(L"");
    opl::CSimpleSmartPtrT<CIpcMainService::OlvaneDriveControl> control;
    EXPECT_TRUE(CIpcMainService::GetInstance()->GetDriveControl(control).Failed());
    EXPECT_FALSE(CIpcMainService::IsServiceReady());
}

TEST(AgentPackages, TheAgentAndTheGenericObjectPackagesAreFiledAtLoad)
{
    oipc::CInterfaceTypeInfoRegister& registry = oipc::CInterfaceTypeInfoRegister::GetSingleton();
    // These type names are registered when the code loads, without any agent being started.
    for (const char* name : {"com.olvane.client.drive.agent.services.api.OlvaneDriveControl",
                             "com.olvane.client.drive.agent.services.usersession.UserSessionService",
                             "com.olvane.client.ipc.objects.Object", "oipc.Object"}) {
        EXPECT_NE(nullptr, registry.GetTypeInfo(name)) << name;
    }
}

} // namespace
