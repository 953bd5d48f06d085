// The root: a transport by address prefix, one client per address, clients that die or are
// dropped on many threads; the merging of results and the framework's log namespace.

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/Core/IpcClient.h"
#include "ipc/Core/IpcLog.h"
#include "ipc/Core/IpcRoot.h"
#include "ipc/Core/IpcServer.h"
#include "ipc/Core/RcHelper.h"
#include "ipc/LocalSocketTransport/LocalSocketClient.h"
#include "ipc/TestTransport/TestTransport.h"
#include "opl/encode/StrConv.h"
#include "opl/testing/TempDir.h"
#include "opl/system/log/Log.h"

namespace {

using oipc::CIpcClient;
using oipc::CIpcRoot;
using oipc::CIpcServer;
using opl::CSimpleSmartPtrT;
using opl::RetCodeFull;

// An empty result gives an empty string without calling Get() on the empty text.
std::string Narrow(const wchar_t* text)
{
    opl::CStrA utf8;
    EXPECT_TRUE(opl::CStrConv::UtfWToUtf8(opl::CStrW(text), utf8).Succeeded());
    return utf8.IsEmpty() ? std::string() : std::string(utf8.Get(), utf8.Length());
}

std::string DumpOf(const RetCodeFull& rc)
{
    return Narrow(rc.Dump());
}

// Counts matches that do not overlap: each search starts after the previous match. For example,
// "aa" in "aaaa" counts 2, and in "aaa" counts 1.
size_t CountOf(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++count;
    }
    return count;
}

// Each test gets its own root, so clients filed by one test never reach another.
CSimpleSmartPtrT<CIpcRoot> NewRoot()
{
    CSimpleSmartPtrT<CIpcRoot> root;
    EXPECT_EQ(CIpcRoot::CreateIpcRoot(&root), O_S_OK);
    EXPECT_TRUE(root.IsValid());
    return root;
}

enum class EKind { LocalSocket, TestSerialize, Test };

// The two specific client classes are checked first. Anything else must be the plain test client,
// or the test fails.
EKind KindOf(CIpcClient* client)
{
    if (dynamic_cast<oipc::CLocalSocketClient*>(client) != nullptr) {
        return EKind::LocalSocket;
    }
    if (dynamic_cast<oipc::CTestSerIpcClient*>(client) != nullptr) {
        return EKind::TestSerialize;
    }
    EXPECT_NE(dynamic_cast<oipc::CTestIpcClient*>(client), nullptr);
    return EKind::Test;
}

// ---- the choice of a transport by prefix ----------------------------------------------------

TEST(IpcRootTest, EachPrefixReachesItsTransport)
{
    struct Case {
        const wchar_t* address;
        EKind kind;
    };
    const Case cases[] = {
        {L"localsocket:///tmp/.user.odagent", EKind::LocalSocket},
        {L"localsocket://", EKind::LocalSocket},
        {L"test://serialize", EKind::TestSerialize},
        {L"test://serialize/more", EKind::TestSerialize},
        {L"test://", EKind::Test},
        {L"test://serializ", EKind::Test},
        {L"test://anything", EKind::Test},
    };
    CSimpleSmartPtrT<CIpcRoot> root = NewRoot();
    for (const Case& item : cases) {
        SCOPED_TRACE(Narrow(item.address));
        CSimpleSmartPtrT<CIpcClient> client;
        ASSERT_EQ(root->ObtainClient(item.address, &client), O_S_OK);
        ASSERT_TRUE(client.IsValid());
        EXPECT_EQ(KindOf(client), item.kind);
        // The client keeps the address as given, and obtaining a client does not connect it.
        EXPECT_EQ(client->GetAddress(), item.address);
        EXPECT_FALSE(client->IsConnected());
    }
}

TEST(IpcRootTest, UnknownAddressesAreRefusedAndNothingIsFiled)
{
    CSimpleSmartPtrT<CIpcRoot> root = NewRoot();
    // The scheme is matched case-sensitively and at the start of the text. Upper case, a leading
    // space, an empty text and "test:/" with a single slash are all refused.
    for (const wchar_t* address :
         {L"http://host/", L"LOCALSOCKET:///tmp/x", L"Test://", L" localsocket:///tmp/x", L"", L"test:/"}) {
        SCOPED_TRACE(Narrow(address));
        CSimpleSmartPtrT<CIpcClient> client;
        RetCodeFull rc = root->ObtainClient(address, &client);
        EXPECT_EQ(rc, O_E_NOT_FOUND);
        const std::string dump = DumpOf(rc);
        EXPECT_NE(dump.find("Unknown address."), std::string::npos) << dump;
        EXPECT_NE(dump.find("Where: CIpcRoot::ObtainClient"), std::string::npos) << dump;
        // On refusal nothing is written to client, so it stays empty.
        EXPECT_FALSE(client.IsValid());
    }
}

TEST(IpcRootTest, TheCallersPointerIsLeftAloneOnFailure)
{
    CSimpleSmartPtrT<CIpcRoot> root = NewRoot();
    CSimpleSmartPtrT<CIpcClient> client;
    ASSERT_EQ(root->ObtainClient(L"test://kept", &client), O_S_OK);
    CIpcClient* kept = client;
    // The failed call leaves the client from the earlier success in the pointer.
    EXPECT_EQ(root->ObtainClient(L"ftp://nothing", &client), O_E_NOT_FOUND);
    EXPECT_EQ(static_cast<CIpcClient*>(client), kept);
}

TEST(IpcRootTest, OneClientPerAddressComparedCaseSensitively)
{
    CSimpleSmartPtrT<CIpcRoot> root = NewRoot();
    CSimpleSmartPtrT<CIpcClient> first;
    CSimpleSmartPtrT<CIpcClient> again;
    CSimpleSmartPtrT<CIpcClient> otherCase;
    ASSERT_EQ(root->ObtainClient(L"localsocket:///tmp/sock", &first), O_S_OK);
    ASSERT_EQ(root->ObtainClient(L"localsocket:///tmp/sock", &again), O_S_OK);
    // The address is the key as given: a path that differs only in case gets a second client.
    ASSERT_EQ(root->ObtainClient(L"localsocket:///tmp/SOCK", &otherCase), O_S_OK);
    EXPECT_EQ(static_cast<CIpcClient*>(first), static_cast<CIpcClient*>(again));
    EXPECT_NE(static_cast<CIpcClient*>(first), static_cast<CIpcClient*>(otherCase));
}

TEST(IpcRootTest, ADestroyedClientLeavesTheRootAndANewOneIsMade)
{
    CSimpleSmartPtrT<CIpcRoot> root = NewRoot();
    CSimpleSmartPtrT<CIpcClient> client;
    ASSERT_EQ(root->ObtainClient(L"test://gone", &client), O_S_OK);
    CSimpleSmartPtrT<CIpcClient> other;
    ASSERT_EQ(root->ObtainClient(L"test://stays", &other), O_S_OK);
    // Dropping the last reference removes that client's entry. The entry of the other address must
    // survive this.
    client.Release();
    // A new object: the old entry is gone, so the factory ran again.
    CSimpleSmartPtrT<CIpcClient> remade;
    ASSERT_EQ(root->ObtainClient(L"test://gone", &remade), O_S_OK);
    CSimpleSmartPtrT<CIpcClient> otherAgain;
    ASSERT_EQ(root->ObtainClient(L"test://stays", &otherAgain), O_S_OK);
    EXPECT_EQ(static_cast<CIpcClient*>(other), static_cast<CIpcClient*>(otherAgain));
}

TEST(IpcRootTest, DeletingAnAddressThatIsNotFiledChangesNothing)
{
    CSimpleSmartPtrT<CIpcRoot> root = NewRoot();
    CSimpleSmartPtrT<CIpcClient> client;
    ASSERT_EQ(root->ObtainClient(L"test://kept", &client), O_S_OK);
    // Deleting an address that was never filed still succeeds, and leaves the existing entry
    // alone.
    EXPECT_EQ(root->DeleteClient(L"test://never"), O_S_OK);
    EXPECT_EQ(root->DeleteServer(L"test://never"), O_S_OK);
    CSimpleSmartPtrT<CIpcClient> again;
    ASSERT_EQ(root->ObtainClient(L"test://kept", &again), O_S_OK);
    EXPECT_EQ(static_cast<CIpcClient*>(client), static_cast<CIpcClient*>(again));
}

TEST(IpcRootTest, ClientsKeepTheirRootAlive)
{
    CSimpleSmartPtrT<CIpcClient> client;
    {
        CSimpleSmartPtrT<CIpcRoot> root = NewRoot();
        ASSERT_EQ(root->ObtainClient(L"test://outlives", &client), O_S_OK);
    }
    // The root is held by the client only; dropping the client must reach it safely.
    EXPECT_EQ(client->Close(500000), O_S_OK);
    client.Release();
}

// ---- a client whose last reference is being dropped -----------------------------------------

// A client whose destructor waits for the test, so that a lookup can run while the dying client
// is still filed under its address.
class CBlockingClient final : public CIpcClient {
public:
    // These statics are shared by the destructor and the test body, guarded by s_Mutex. The
    // destructor sets s_bDying, and the test sets s_bMayFinish.
    static std::mutex s_Mutex;
    static std::condition_variable s_Changed;
    static bool s_bDying;
    static bool s_bMayFinish;

    static RetCodeFull CreateClient(opl::CStrW address, CSimpleSmartPtrT<CIpcClient>* client)
    {
        // O_S_FALSE tells the root that this type does not serve the address. Find returning 0
        // means the prefix is at the very start.
        if (address.Find(L"blocking://") != 0) {
            return RetCodeFull(O_S_FALSE);
        }
        *client = new CBlockingClient(address);
        return RetCodeFull();
    }
    explicit CBlockingClient(opl::CStrW address) : CIpcClient(address) {}
    // Announces that it is dying, then blocks until the test allows it to finish. During that time
    // the count is already 0, while the root still has the entry filed.
    ~CBlockingClient()
    {
        std::unique_lock<std::mutex> lock(s_Mutex);
        s_bDying = true;
        s_Changed.notify_all();
        s_Changed.wait(lock, [] {
            return s_bMayFinish;
        });
    }
    // Never reached here: the tests that use this client only obtain and drop it.
    RetCodeFull Connect() override { return RetCodeFull(O_E_NOT_SUPPORTED); }
};
std::mutex CBlockingClient::s_Mutex;
std::condition_variable CBlockingClient::s_Changed;
bool CBlockingClient::s_bDying = false;
bool CBlockingClient::s_bMayFinish = false;

TEST(IpcRootTest, ADyingClientIsNeverHandedOutAndKeepsItsSuccessorFiled)
{
    {
        // From the start, also when the test is repeated.
        std::lock_guard<std::mutex> lock(CBlockingClient::s_Mutex);
        CBlockingClient::s_bDying = false;
        CBlockingClient::s_bMayFinish = false;
    }
    CSimpleSmartPtrT<CIpcRoot> root = NewRoot();
    ASSERT_EQ(root->RegisterClientType<CBlockingClient>(), O_S_OK);
    CSimpleSmartPtrT<CIpcClient> dying;
    ASSERT_EQ(root->ObtainClient(L"blocking://x", &dying), O_S_OK);
    CIpcClient* dyingPointer = dying;

    // Released on its own thread because the destructor blocks there until the test lets it go.
    std::thread dropper([&] {
        dying.Release();
    });
    {
        std::unique_lock<std::mutex> lock(CBlockingClient::s_Mutex);
        CBlockingClient::s_Changed.wait(lock, [] {
            return CBlockingClient::s_bDying;
        });
    }
    // The dying client is still filed, at count 0.
    CSimpleSmartPtrT<CIpcClient> successor;
    ASSERT_EQ(root->ObtainClient(L"blocking://x", &successor), O_S_OK);
    // The root must not hand out a client at count 0. It makes a new client under the same address
    // instead.
    EXPECT_NE(static_cast<CIpcClient*>(successor), dyingPointer);
    {
        std::lock_guard<std::mutex> lock(CBlockingClient::s_Mutex);
        CBlockingClient::s_bMayFinish = true;
        CBlockingClient::s_Changed.notify_all();
    }
    dropper.join();
    // The dying client's departure did not remove its successor's entry.
    CSimpleSmartPtrT<CIpcClient> again;
    ASSERT_EQ(root->ObtainClient(L"blocking://x", &again), O_S_OK);
    // The entry found is still the successor's, so the client that left did not take the address's
    // entry with it.
    EXPECT_EQ(static_cast<CIpcClient*>(again), static_cast<CIpcClient*>(successor));
    again.Release();
    successor.Release(); // its destructor may finish at once now
}

TEST(IpcRootTest, ClientsObtainedAndDroppedOnManyThreads)
{
    CSimpleSmartPtrT<CIpcRoot> root = NewRoot();
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        // Eight threads each run 200 rounds. The parity of i+t alternates the two addresses, so
        // threads collide on both entries while clients are made and dropped every round.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                CSimpleSmartPtrT<CIpcClient> client;
                const wchar_t* address = (i + t) % 2 == 0 ? L"test://shared" : L"test://serialize/shared";
                // The address check catches a client handed out under the wrong entry.
                if (root->ObtainClient(address, &client) != O_S_OK || !client.IsValid() ||
                    !(client->GetAddress() == address)) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

// ---- merging results ------------------------------------------------------------------------

TEST(MergeRetCodesTest, FirstFailureGivesTheCodeAndEveryFailureItsDump)
{
    RetCodeFull target;
    RetCodeFull success(O_S_FALSE);
    // Merging a success into a success leaves O_S_OK: even O_S_FALSE is not carried over, and no
    // info object is added.
    oipc::RcHelper::MergeRetCodes(target, success);
    EXPECT_EQ(target, O_S_OK);
    EXPECT_FALSE(target.HasInfoObject());

    RetCodeFull first(O_E_TIMEOUT);
    first.AddInfo("first %s", "line");
    const std::string firstDump = DumpOf(first);
    // The first failure gives the target its code. The source is left as a success afterwards, as
    // the check below shows.
    oipc::RcHelper::MergeRetCodes(target, first);
    EXPECT_EQ(target, O_E_TIMEOUT);
    EXPECT_TRUE(first.Succeeded());

    RetCodeFull second(O_E_ACCESS_DENIED);
    // The format turns "%%" into "%". The merged dump must keep "%s" as literal text, so the merge
    // does not format this text a second time.
    second.AddInfo("100%% sure, %%s stays");
    const std::string secondDump = DumpOf(second);
    oipc::RcHelper::MergeRetCodes(target, second);
    // A later failure does not replace the code, but its dump is added to the target.
    EXPECT_EQ(target, O_E_TIMEOUT);
    EXPECT_TRUE(second.Succeeded());
    const std::string merged = DumpOf(target);
    // Both sources' first dump lines and their info texts must appear in the merged dump.
    EXPECT_NE(merged.find(secondDump.substr(0, secondDump.find('\n'))), std::string::npos) << merged;
    EXPECT_NE(merged.find("100% sure, %s stays"), std::string::npos) << merged;
    EXPECT_NE(merged.find(firstDump.substr(0, firstDump.find('\n'))), std::string::npos) << merged;
    EXPECT_NE(merged.find("first line"), std::string::npos) << merged;
}

// ---- the log namespace ----------------------------------------------------------------------

class IpcLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        using opl::system::log::CLogTargets;
        // Only the text file target is on, and every target writes into this test's temporary
        // directory, which Log reads.
        CLogTargets::GetLogTargetTextFile().Enabled() = 1;
        CLogTargets::GetLogTargetXmlFile().Enabled() = 0;
        CLogTargets::GetLogTargetDebug().Enabled() = 0;
        for (auto* target = CLogTargets::GetNextTarget(nullptr); target != nullptr;
             target = CLogTargets::GetNextTarget(target)) {
            target->SetLogPath(opl::testing::Wide(m_Dir.Path()));
        }
        // Changed for these tests only, and set back to the library's constant in TearDown.
        opl::system::log::CLogCfg::stChangeTestIntervalS() = -1;
    }
    void TearDown() override
    {
        opl::system::log::CLogTargets::GetLogTargetTextFile().Enabled() = 0;
        opl::system::log::CLogCfg::stChangeTestIntervalS() = opl::system::log::CLogCfg::kChangeTestIntervalS;
    }
    void Configure(int severity)
    {
        // Truncates any earlier file, then sets the global minimum severity to 0 and the oipc
        // namespace to the given severity.
        const std::string path = m_Dir.Path("OplLog.ini");
        std::ofstream(path, std::ios::trunc)
            << "[Global]\nMinSeverity = 0\n[NamespaceSeverity]\noipc = " << severity << "\n";
        opl::system::log::CLog::GetLogCfg().SetCfgFile(opl::testing::Wide(path));
    }
    std::string Log() const
    {
        // Reads the whole text log as raw bytes.
        std::ifstream in(m_Dir.Path("opl_OipcCoreTest.log"), std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

    opl::testing::CTempDir m_Dir;
};

TEST_F(IpcLogTest, TheNamespaceIsRegisteredOnceAtLoad)
{
    // Register is called once more here, yet the namespace must appear exactly once among the
    // names.
    oipc::CLogInternalProvider::Register();
    int found = 0;
    for (const opl::CStrA& name : opl::system::log::CLogNamespacesContainer::stInstance()->CopyNames()) {
        if (std::string(name.Get()) == "oipc") {
            ++found;
        }
    }
    EXPECT_EQ(found, 1);
    EXPECT_STREQ(oipc::CLogInternalProvider::GetNamespaceName(), "oipc");
}

TEST_F(IpcLogTest, ADestroyedClientWritesItsLineAtInfo)
{
    CSimpleSmartPtrT<CIpcRoot> root = NewRoot();
    // With oipc at 3 the destruction line is written. After switching to 2, the second client's
    // destruction adds no line, so the count stays 1.
    Configure(3);
    CSimpleSmartPtrT<CIpcClient> client;
    ASSERT_EQ(root->ObtainClient(L"test://logged", &client), O_S_OK);
    client.Release();
    const std::string log = Log();
    // The line must stand on its own line, followed by the "----" separator.
    EXPECT_NE(log.find("\nCIpcClient destroyed.\n----\n"), std::string::npos) << log;

    Configure(2);
    ASSERT_EQ(root->ObtainClient(L"test://quiet", &client), O_S_OK);
    client.Release();
    EXPECT_EQ(CountOf(Log(), "CIpcClient destroyed."), 1u);
}

} // namespace
