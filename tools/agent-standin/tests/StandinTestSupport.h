#pragma once
// Support of the stand-in's tests: a stand-in on private addresses in a temporary directory,
// IPC clients of its endpoints, the call log read back, and a close listener of the test's own.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/Core/IpcClient.h"
#include "ipc/Core/IpcException.h"
#include "ipc/Core/IpcRoot.h"
#include "nativeHelpers/ipc_generated/odagent/odagent_f.h"
#include "nativeHelpers/ipc_generated/odagent/odagent_i.h"
#include "nativeHelpers/ipc_generated/odagent/odagent_p.h"
#include "nativeHelpers/ipc_generated/sharemark/sharemark_f.h"
#include "nativeHelpers/ipc_generated/sharemark/sharemark_i.h"
#include "nativeHelpers/ipc_generated/sharemark/sharemark_p.h"
#include "opl/testing/TempDir.h"
#include "opl/testing/Wait.h"
#include "opl/system/ipc/Timeout.h"
#include "opl/types/RefCnt.h"
#include "opl/types/SmartPtr.h"
#include "tools/agent-standin/AgentStandin.h"
#include "tools/agent-standin/StandinText.h"

namespace standintest {

namespace api = com::olvane::client::drive::agent::services::api;
namespace usersession = com::olvane::client::drive::agent::services::usersession;
namespace pluginservice = com::olvane::client::drive::agent::services::pluginservice;
namespace sharemark = com::olvane::client::drive::service::sharemark;

inline std::string Narrow(const opl::CStrW& text)
{
    return agentstandin::Utf8(text);
}

inline opl::CStrW Wide(const std::string& text)
{
    return agentstandin::Wide(text);
}

inline std::string DumpOf(const opl::RetCodeFull& rc)
{
    return Narrow(opl::CStrW(rc.Dump()));
}

// Waits, up to a generous limit, until condition holds.
inline bool Eventually(const std::function<bool()>& condition)
{
    // WaitUntil polls the condition for up to 20 seconds and returns false if it never held, so
    // callers wrap this in EXPECT_TRUE.
    return opl::testing::WaitUntil(condition, std::chrono::seconds(20));
}

inline std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream file(path);
    // A missing or unreadable file gives an empty vector rather than an error, so reading the log
    // before anything was written simply finds no lines.
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

inline size_t CountLines(const std::vector<std::string>& lines, const std::string& prefix)
{
    size_t count = 0;
    for (const std::string& line : lines) {
        // Comparing only prefix.size() characters counts a line just when it starts with the
        // prefix: "odagent call" matches "odagent call OlvaneDriveControl getDriveVersion []" but
        // not "odagent connect", and a shorter line never matches.
        count += line.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    }
    return count;
}

// The number of references held, read without changing it.
template <class T>
long CountOf(T* object)
{
    // The AddRef and Release pair leaves the count where it was, and the value that Release
    // returns is the answer.
    object->AddRef();
    return object->Release();
}

class CTestCloseListener final : public pluginservice::CloseListener, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    OPL_IMPLEMENT_REFCOUNT(CTestCloseListener)
    void closeDialogRequest() override
    {
        // Counted under the lock, with the calling thread noted, so a test can poll Calls or
        // Thread from its own thread while the callback arrives on another.
        std::lock_guard<std::mutex> lock(m_Lock);
        ++m_nCalls;
        m_Thread = std::this_thread::get_id();
    }
    int Calls()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_nCalls;
    }
    std::thread::id Thread()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Thread;
    }

private:
    std::mutex m_Lock;
    int m_nCalls = 0;
    // Default-constructed until the first callback, and a default std::thread::id stands for no
    // thread, so Thread() before any call matches no running thread.
    std::thread::id m_Thread;
};

// A client of one endpoint with its own root.
class CTestClient {
public:
    explicit CTestClient(const opl::CStrW& address)
    {
        EXPECT_EQ(oipc::CIpcRoot::CreateIpcRoot(&m_spRoot), O_S_OK);
        EXPECT_EQ(m_spRoot->ObtainClient(address, &m_spClient), O_S_OK);
        const opl::RetCodeFull rc = m_spClient->Connect();
        EXPECT_EQ(rc, O_S_OK) << DumpOf(rc);
    }
    ~CTestClient()
    {
        // Skipped when no client was obtained; the result of Close is not checked, so a failed
        // close does not fail the test from a destructor.
        if (m_spClient.IsValid()) {
            m_spClient->Close(500000).Resume();
        }
    }
    CTestClient(const CTestClient&) = delete;
    CTestClient& operator=(const CTestClient&) = delete;

    template <class T>
    opl::CSimpleSmartPtrT<T> Fetch(const wchar_t* name = T::get_IPC_ROOT_NAME())
    {
        typename oipc::SpT<T>::Type object;
        const opl::RetCodeFull rc = m_spClient->GetObject<T>(opl::CStrA(Narrow(opl::CStrW(name)).c_str()), &object);
        EXPECT_EQ(rc, O_S_OK) << DumpOf(rc);
        return object;
    }
    oipc::CIpcClient& Client() { return *m_spClient; }

private:
    opl::CSimpleSmartPtrT<oipc::CIpcRoot> m_spRoot;
    opl::CSimpleSmartPtrT<oipc::CIpcClient> m_spClient;
};

class StandinTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        m_spStandin.reset();
        // Puts the timeout scale back to a fixed value after every test, so a scale that one test
        // set does not reach the next one.
        opl::Timeout::SetFixedScaleForTests(100);
    }

    void Start(const std::string& scenario = std::string())
    {
        agentstandin::CStandinOptions options;
        options.agentAddress = Wide("localsocket://" + m_Dir.Path("agent"));
        options.serviceAddress = Wide(m_Dir.Path("service"));
        options.scenarioText = scenario;
        options.logTarget = LogPath();
        opl::RetCodeFull rc = agentstandin::CAgentStandin::Create(options, &m_spStandin);
        // An ASSERT here returns only from Start; the calling test goes on running, so it must not
        // rely on m_spStandin after a fatal failure was recorded.
        ASSERT_EQ(rc, O_S_OK) << DumpOf(rc);
        rc = m_spStandin->Start();
        ASSERT_EQ(rc, O_S_OK) << DumpOf(rc);
    }

    std::unique_ptr<CTestClient> Agent()
    {
        return std::make_unique<CTestClient>(m_spStandin->GetAddress(agentstandin::EEndpoint::Agent));
    }
    std::unique_ptr<CTestClient> Service()
    {
        return std::make_unique<CTestClient>(m_spStandin->GetAddress(agentstandin::EEndpoint::Service));
    }

    std::string LogPath() const { return m_Dir.Path("calls.log"); }
    std::vector<std::string> Log() const { return ReadLines(LogPath()); }

    opl::testing::CTempDir m_Dir;
    std::unique_ptr<agentstandin::CAgentStandin> m_spStandin;
};

} // namespace standintest
