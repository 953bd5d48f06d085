/*
 * Runs CIpcService against a fake agent that serves both endpoints and counts the connections and
 * sessions made to it. The fixture makes the agent first, then a holder, and calls its Init, so
 * each test starts with addresses built and nothing connected. The tests check which getter
 * connects which endpoint, that a cached proxy is reused, and that Disconnect, a lost connection
 * or destroying the holder leads to closed sessions or fresh connections. They also check that a
 * failure names its method. A last test forks children while threads set and read the test
 * addresses.
 */
#include "nativeHelpers/IpcService/IpcService.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nativeHelpers/testing/FakeAgent.h"
#include "opl/system/ipc/Timeout.h"
#include "opl/testing/Wait.h"

namespace {

using fakeagent::CFakeAgent;
using opl::CSimpleSmartPtrT;
using opl::RetCodeFull;
using sockettest::DumpOf;
using sockettest::Eventually;

class IpcServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fake agent is made before the holder, so it already exists when Init builds the
        // addresses.
        m_pAgent = std::make_unique<CFakeAgent>();
        m_pHolder = std::make_unique<CIpcService>();
        const RetCodeFull rc = m_pHolder->Init();
        EXPECT_EQ(O_S_OK, rc.Num()) << DumpOf(rc);
    }
    void TearDown() override
    {
        // The holder goes first, so its connections close against a peer that still exists.
        m_pHolder.reset();
        m_pAgent.reset();
        opl::Timeout::SetFixedScaleForTests(100);
    }

    std::unique_ptr<CFakeAgent> m_pAgent;
    std::unique_ptr<CIpcService> m_pHolder;
};

// A getter of one endpoint must leave the other endpoint unconnected, and the two getters of the
// agent connection share one connection.
TEST_F(IpcServiceTest, EachGetterConnectsOnlyItsOwnEndpoint)
{
    CSimpleSmartPtrT<CIpcService::SharemarkService> sharemark;
    RetCodeFull rc = m_pHolder->GetSharemarkService(&sharemark);
    ASSERT_EQ(O_S_OK, rc.Num()) << DumpOf(rc);
    EXPECT_TRUE(sharemark.IsValid());
    EXPECT_EQ(1, m_pAgent->ServiceConnections());
    EXPECT_EQ(0, m_pAgent->AgentConnections());

    CSimpleSmartPtrT<CIpcService::OlvaneDriveControl> control;
    CSimpleSmartPtrT<CIpcService::UserSessionService> session;
    rc = m_pHolder->GetOlvaneDriveControlService(&control);
    ASSERT_EQ(O_S_OK, rc.Num()) << DumpOf(rc);
    rc = m_pHolder->GetUserSessionService(&session);
    ASSERT_EQ(O_S_OK, rc.Num()) << DumpOf(rc);
    // The second getter of the agent connection reuses the session the first one opened.
    EXPECT_EQ(1, m_pAgent->AgentConnections());
    EXPECT_EQ(1, m_pAgent->ServiceConnections());
}

TEST_F(IpcServiceTest, ASecondCallHandsOutTheSameProxy)
{
    CSimpleSmartPtrT<CIpcService::OlvaneDriveControl> first;
    CSimpleSmartPtrT<CIpcService::OlvaneDriveControl> second;
    ASSERT_TRUE(m_pHolder->GetOlvaneDriveControlService(&first).Succeeded());
    // The second call takes the cache, since the connection is still open, so both pointers are
    // equal and no second connection is counted.
    ASSERT_TRUE(m_pHolder->GetOlvaneDriveControlService(&second).Succeeded());
    EXPECT_EQ(static_cast<CIpcService::OlvaneDriveControl*>(first),
              static_cast<CIpcService::OlvaneDriveControl*>(second));
    EXPECT_EQ(1, m_pAgent->AgentConnections());
}

// Disconnect on a holder that never connected must succeed without opening anything.
TEST_F(IpcServiceTest, DisconnectWithoutConnectionsChangesNothing)
{
    EXPECT_EQ(O_S_OK, m_pHolder->Disconnect().Num());
    EXPECT_EQ(0, m_pAgent->AgentConnections());
    EXPECT_EQ(0, m_pAgent->ServiceConnections());
}

// The test drops its own proxy copies so that only the holder's caches remain for Disconnect to
// release. Once the fake's sessions fall to 0, each getter must connect anew, so both counts reach
// 2.
TEST_F(IpcServiceTest, AfterDisconnectEachGetterConnectsAgain)
{
    CSimpleSmartPtrT<CIpcService::SharemarkService> sharemark;
    CSimpleSmartPtrT<CIpcService::OlvaneDriveControl> control;
    ASSERT_TRUE(m_pHolder->GetSharemarkService(&sharemark).Succeeded());
    ASSERT_TRUE(m_pHolder->GetOlvaneDriveControlService(&control).Succeeded());
    sharemark.Release();
    control.Release();
    EXPECT_EQ(O_S_OK, m_pHolder->Disconnect().Num());
    EXPECT_TRUE(Eventually([this] {
        return m_pAgent->AgentSessions() == 0 && m_pAgent->ServiceSessions() == 0;
    }));

    CSimpleSmartPtrT<CIpcService::UserSessionService> session;
    ASSERT_TRUE(m_pHolder->GetSharemarkService(&sharemark).Succeeded());
    ASSERT_TRUE(m_pHolder->GetUserSessionService(&session).Succeeded());
    EXPECT_EQ(2, m_pAgent->AgentConnections());
    EXPECT_EQ(2, m_pAgent->ServiceConnections());
}

// After the fake cuts the agent connection, the getter first keeps handing out the stale cache.
// The loop repeats the getter until the holder sees the loss and a second agent connection is
// counted.
TEST_F(IpcServiceTest, AConnectionThatWasLostIsMadeAnew)
{
    CSimpleSmartPtrT<CIpcService::OlvaneDriveControl> before;
    ASSERT_TRUE(m_pHolder->GetOlvaneDriveControlService(&before).Succeeded());
    before.Release();
    m_pAgent->Cut();
    EXPECT_TRUE(Eventually([this] {
        return m_pAgent->AgentSessions() == 0;
    }));
    // The client notices the loss on its reader thread; until then the cache is still handed out.
    CSimpleSmartPtrT<CIpcService::OlvaneDriveControl> after;
    EXPECT_TRUE(Eventually([&] {
        after.Release();
        return m_pHolder->GetOlvaneDriveControlService(&after).Succeeded() && m_pAgent->AgentConnections() == 2;
    }));
    ASSERT_TRUE(after.IsValid());
    // A call through the new proxy must reach the fake and return its version, which shows that
    // the fresh root object works.
    EXPECT_EQ(7, after->getDriveVersion());
}

// With the agent endpoint gone, both getters fail and leave the caller's pointers invalid. The
// dump carries the getter's name from its error frame.
TEST_F(IpcServiceTest, AFailedGetterLeavesTheCallersPointerAndNamesItself)
{
    m_pAgent->RemoveAgent(true);
    CSimpleSmartPtrT<CIpcService::OlvaneDriveControl> control;
    CSimpleSmartPtrT<CIpcService::UserSessionService> session;
    const RetCodeFull controlRc = m_pHolder->GetOlvaneDriveControlService(&control);
    const RetCodeFull sessionRc = m_pHolder->GetUserSessionService(&session);
    EXPECT_TRUE(controlRc.Failed());
    EXPECT_TRUE(sessionRc.Failed());
    EXPECT_FALSE(control.IsValid());
    EXPECT_FALSE(session.IsValid());
    EXPECT_NE(std::string::npos, DumpOf(controlRc).find("Where: CIpcService::GetOlvaneDriveControlService"));
    EXPECT_NE(std::string::npos, DumpOf(sessionRc).find("Where: CIpcService::GetUserSessionService"));

    // Once the agent is back, the next getter connects.
    m_pAgent->RemoveAgent(false);
    EXPECT_EQ(O_S_OK, m_pHolder->GetUserSessionService(&session).Num());
    // The failed attempts opened no connection, so the one successful getter brings the count to
    // 1.
    EXPECT_EQ(1, m_pAgent->AgentConnections());
}

// The fake hangs up on each connect. The connection tries once and reconnects once, so the getter
// fails after exactly 2 agent connections and never touches the service endpoint.
TEST_F(IpcServiceTest, AGetterConnectsAndReconnectsOnceWhenThePeerHangsUp)
{
    m_pAgent->HangUpAgent(true);
    CSimpleSmartPtrT<CIpcService::OlvaneDriveControl> control;
    EXPECT_TRUE(m_pHolder->GetOlvaneDriveControlService(&control).Failed());
    EXPECT_EQ(2, m_pAgent->AgentConnections());
    EXPECT_EQ(0, m_pAgent->ServiceConnections());
}

TEST_F(IpcServiceTest, DestroyingTheHolderClosesItsConnections)
{
    CSimpleSmartPtrT<CIpcService::SharemarkService> sharemark;
    CSimpleSmartPtrT<CIpcService::OlvaneDriveControl> control;
    ASSERT_TRUE(m_pHolder->GetSharemarkService(&sharemark).Succeeded());
    ASSERT_TRUE(m_pHolder->GetOlvaneDriveControlService(&control).Succeeded());
    sharemark.Release();
    control.Release();
    EXPECT_TRUE(Eventually([this] {
        return m_pAgent->AgentSessions() == 1 && m_pAgent->ServiceSessions() == 1;
    }));
    // The default destructor releases the proxies and then the connections without calling
    // Disconnect, and the fake's sessions must still fall to 0.
    m_pHolder.reset();
    EXPECT_TRUE(Eventually([this] {
        return m_pAgent->AgentSessions() == 0 && m_pAgent->ServiceSessions() == 0;
    }));
}

// Init and Disconnect on a holder that never connected both succeed.
TEST(IpcServiceInit, BuildsTheUsersOwnAddressesWithoutConnecting)
{
    // Without test addresses Init asks the address builder for this user's endpoints.
    CIpcService holder;
    EXPECT_EQ(O_S_OK, holder.Init().Num());
    EXPECT_EQ(O_S_OK, holder.Disconnect().Num());
}

// Threads set the test addresses and read them (each read is a holder's Init) all the time, while
// the main thread forks 200 children, each of which makes a holder and reads them once: none
// waits for what a thread of its parent held. The sanitizers' allocators are not held across a
// fork, and the threads allocate: there the threads run without the children.
TEST(IpcServiceTestAddresses, AChildForkedWhileOtherThreadsSetAndReadThemReadsThemAtOnce)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr int kChildren = 0;
#else
    constexpr int kChildren = 200;
#endif
    constexpr int kRoundsAtLeast = 500;
    std::atomic<bool> done{false};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    // Even-numbered threads set the addresses, cycling through 7 names each. Odd-numbered threads
    // make holders whose Init reads them. Each thread runs at least 500 rounds, and then keeps
    // going until the main thread has forked all children.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < kRoundsAtLeast || !done.load(); ++n) {
                if (t % 2 == 0) {
                    const std::wstring name = L"/tmp/test-" + std::to_wstring(t) + L"-" + std::to_wstring(n % 7);
                    CIpcService::SetAddressesForTests((name + L"-service").c_str(), (name + L"-agent").c_str());
                } else {
                    CIpcService holder;
                    failed += holder.Init().Failed();
                }
            }
        });
    }
    std::vector<pid_t> children;
    for (int c = 0; c < kChildren; ++c) {
        const pid_t child = ::fork();
        if (child == 0) {
            opl::testing::EndIfHung(60);
            CIpcService holder;
            // std::_Exit skips the atexit handlers and static destructors the child inherited from
            // its parent. It ends the child at once with its Init result as the exit code.
            std::_Exit(holder.Init().Succeeded() ? 0 : 1);
        }
        children.push_back(child);
    }
    done = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    int hung = 0;
    int childrenFailed = 0;
    for (const pid_t child : children) {
        // EndsWell counts a child that failed or hung; hung tells how many of them hung.
        childrenFailed += !opl::testing::EndsWell(child, hung);
    }
    // The addresses are set back to null so that later holders build the user's own endpoints.
    CIpcService::SetAddressesForTests(nullptr, nullptr);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(childrenFailed, 0) << hung << " of " << kChildren << " children hung";
}

} // namespace
