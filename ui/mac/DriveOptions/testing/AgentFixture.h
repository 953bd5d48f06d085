/*
 * Gives each test a CIpcMainService address, a local socket path inside the temporary directory,
 * and can start a CAgentStandin that listens there with a JSON scenario and logs its calls to
 * calls.log in the same directory. SetUp must run before any code creates the service instance so
 * that the instance picks up this address. TearDown destroys that instance before it clears the
 * address and destroys the agent.
 */
#pragma once
// A stand-in agent on a private address in a temporary directory, which the options app's
// connection uses in place of the user's own endpoint.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "opl/testing/TempDir.h"
#include "opl/system/ipc/Timeout.h"
#include "tools/agent-standin/AgentStandin.h"
#include "tools/agent-standin/StandinText.h"
#include "ui/mac/DriveOptions/IpcMainService.h"

namespace driveoptionstest {

inline std::string DumpOf(const opl::RetCodeFull& rc)
{
    // Converts the wide dump of a return code to UTF-8 so that gtest can print it beside a failed
    // assertion.
    return agentstandin::Utf8(opl::CStrW(rc.Dump()));
}

class AgentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_sAddress = "localsocket://" + m_Dir.Path("agent");
        CIpcMainService::SetAddressForTests(agentstandin::Wide(m_sAddress).Get());
    }
    void TearDown() override
    {
        CIpcMainService::DestroyInstanceForTests();
        CIpcMainService::SetAddressForTests(nullptr);
        m_spStandin.reset();
        opl::Timeout::SetFixedScaleForTests(100);
    }

    void StartAgent(const std::string& scenario = std::string())
    {
        agentstandin::CStandinOptions options;
        options.agentAddress = agentstandin::Wide(m_sAddress);
        options.serviceAddress = agentstandin::Wide(m_Dir.Path("service"));
        options.scenarioText = scenario;
        // Tests read this file to see which calls reached the agent.
        options.logTarget = m_Dir.Path("calls.log");
        opl::RetCodeFull rc = agentstandin::CAgentStandin::Create(options, &m_spStandin);
        ASSERT_EQ(rc, O_S_OK) << DumpOf(rc);
        rc = m_spStandin->Start();
        ASSERT_EQ(rc, O_S_OK) << DumpOf(rc);
    }
    // Destroying the agent is how it is stopped, so a test can drop the agent partway through.
    void StopAgent() { m_spStandin.reset(); }

    opl::testing::CTempDir m_Dir;
    std::string m_sAddress;
    std::unique_ptr<agentstandin::CAgentStandin> m_spStandin;
};

} // namespace driveoptionstest
