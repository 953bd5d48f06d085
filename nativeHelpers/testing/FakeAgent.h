#pragma once
// A scripted agent and drive service for the bridge's tests, on the framework's own socket
// server: the drive control, user session and link service objects record each call and answer,
// throw an exception reply or cut the connection, as the test asks. A forwarder in front of each
// endpoint counts the connections made to it and can hang up on every new one.
//
//     fakeagent::CFakeAgent agent;          // the holders made from now on connect to it
//     agent.Script("isVolumeBusy", {fakeagent::kDrop, fakeagent::kAnswer});
//     ... run the code under test ...
//     agent.Calls();  agent.AgentConnections();

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/testing/LocalSocketTestSupport.h"
#include "nativeHelpers/IpcService/IpcService.h"
#include "opl/testing/TempDir.h"
#include "opl/types/SmartPtr.h"

namespace oipc {
class CLocalSocketServer;
}

namespace fakeagent {

// What a fake object does with one call: answer it, answer with an exception reply, or cut
// every connection of both endpoints before its answer can leave.
enum EAction { kAnswer, kThrow, kDrop };

// The class and message of the exception replies.
inline constexpr const char* kExceptionClass = "com.olvane.client.FakeException";
inline constexpr const char* kExceptionMessage = "refused by the fake";

class CForwarder;
class CFakeDriveControl;
class CFakeUserSession;
class CFakeSharemark;

// The answers of the fake objects and the record of their calls. The objects run on the
// servers' worker threads, the test on its own: every member is guarded by lock.
struct CAgentState {
    std::mutex lock;
    std::map<std::string, std::deque<EAction>> script;
    std::vector<std::string> calls;

    bool mattachAvailable = true;
    bool volumeBusy = true;
    int driveVersion = 7;
    bool unmounted = true;
    int openDocumentResult = 1;
    bool mountSucceeds = true;
    bool mountResultNull = false;
    bool volumeNull = false;
    std::wstring mountError = L"mount refused";
    bool reusedConnected = false;
    bool temporary = true;
    std::wstring volumeTexts[5] = {L"Drive", L"https://files.example/root", L"jane", L"/Volumes/Drive", L"Medium"};
    std::wstring activatedPath = L"/Volumes/Drive/report.txt";

    std::function<void()> cut;

    // Records the call and tells what to do with it (and cuts when that is the answer).
    EAction Take(const std::string& method, const std::string& call);
};

// Both endpoints in a private directory; holders made while it lives connect to them.
class CFakeAgent {
public:
    CFakeAgent();
    ~CFakeAgent();
    CFakeAgent(const CFakeAgent&) = delete;
    CFakeAgent& operator=(const CFakeAgent&) = delete;

    // Queues what the next calls of method do; calls beyond the queue are answered.
    void Script(const std::string& method, std::initializer_list<EAction> actions)
    {
        std::lock_guard<std::mutex> guard(m_State.lock);
        m_State.script[method].assign(actions);
    }
    // Changes the answers: body runs with the state locked.
    template <class F>
    void Set(F&& body)
    {
        std::lock_guard<std::mutex> guard(m_State.lock);
        body(m_State);
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> guard(m_State.lock);
        return m_State.calls;
    }
    void ClearCalls()
    {
        std::lock_guard<std::mutex> guard(m_State.lock);
        m_State.calls.clear();
    }
    int AgentConnections() const;
    int ServiceConnections() const;
    void HangUpAgent(bool hangUp);
    void HangUpService(bool hangUp);
    void RemoveAgent(bool absent);
    void RemoveService(bool absent);
    // Ends every open connection, as an agent that was restarted.
    void Cut() { m_State.cut(); }
    size_t AgentSessions();
    size_t ServiceSessions();
    std::string LastAuth();
    const opl::testing::CTempDir& Dir() const { return m_Dir; }

private:
    opl::testing::CTempDir m_Dir;
    CAgentState m_State;
    opl::CSimpleSmartPtrT<CFakeDriveControl> m_spDriveControl;
    opl::CSimpleSmartPtrT<CFakeUserSession> m_spUserSession;
    opl::CSimpleSmartPtrT<CFakeSharemark> m_spSharemark;
    opl::CSimpleSmartPtrT<oipc::CLocalSocketServer> m_spAgentServer;
    opl::CSimpleSmartPtrT<oipc::CLocalSocketServer> m_spServiceServer;
    CForwarder* m_pAgentForwarder = nullptr;
    CForwarder* m_pServiceForwarder = nullptr;
};

} // namespace fakeagent
