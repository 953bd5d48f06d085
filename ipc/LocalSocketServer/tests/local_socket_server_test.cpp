#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/Core/IpcClient.h"
#include "ipc/Core/IpcRoot.h"
#include "ipc/Core/Session.h"
#include "ipc/Core/SessionImpl.h"
#include "ipc/LocalSocketServer/LocalSocketServer.h"
#include "ipc/testing/EchoInterface.h"
#include "ipc/testing/LocalSocketTestSupport.h"
#include "ipc/LocalSocketTransport/LocalSocketChannel.h"
#include "ipc/Messages/Messages.h"
#include "ipc/Transport/SerializeMessageChannel.h"
#include "opl/testing/TempDir.h"
#include "opl/testing/Threads.h"
#include "opl/testing/Wait.h"
#include "opl/system/ipc/Timeout.h"
#include "platform/testing/FullQueueListener.h"

namespace {

using echotest::CEcho;
using echotest::CListener;
using echotest::CountOf;
using echotest::IEcho;
using echotest::IListener;
using oipc::CIpcClient;
using oipc::CIpcRoot;
using oipc::CLocalSocketServer;
using oipc::FSession;
using opl::CSimpleSmartPtrT;
using opl::RetCodeFull;
using sockettest::Address;
using sockettest::DumpOf;
using sockettest::Eventually;
using sockettest::Narrow;

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

class LocalSocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A sanitizer's runtime starts a thread of its own with the first thread it sees.
        static const bool s_bWarmedUp = [] {
            std::thread([] {}).join();
            return true;
        }();
        (void)s_bWarmedUp;
        m_nThreads = sockettest::BaselineThreadCount();
        m_nDescriptors = sockettest::DescriptorCount();
        ASSERT_EQ(CIpcRoot::CreateIpcRoot(&m_spRoot), O_S_OK);
    }
    void TearDown() override
    {
        m_spRoot.Release();
        // Every thread and descriptor of the servers and clients is gone; detached worker threads
        // may need a moment to leave after they said they ended.
        EXPECT_TRUE(Eventually([this] {
            return opl::testing::CountLiveThreads() <= m_nThreads;
        })) << opl::testing::CountLiveThreads()
            << " threads, " << m_nThreads << " before";
        EXPECT_EQ(sockettest::DescriptorCount(), m_nDescriptors);
        opl::Timeout::SetFixedScaleForTests(100);
    }

    std::string SocketPath(const std::string& name = "sock") const { return m_Dir.Path(name); }

    // A listening server on path that publishes echo as "echo".
    CSimpleSmartPtrT<CLocalSocketServer> StartServer(const std::string& path, CEcho* echo)
    {
        CSimpleSmartPtrT<CLocalSocketServer> server(new CLocalSocketServer(Address(path)));
        EXPECT_EQ(server->RegisterObject<IEcho>("echo", echo), O_S_OK);
        RetCodeFull rc = server->Listen();
        EXPECT_EQ(rc, O_S_OK) << DumpOf(rc);
        return server;
    }

    CSimpleSmartPtrT<CIpcClient> Client(const std::string& path)
    {
        CSimpleSmartPtrT<CIpcClient> client;
        EXPECT_EQ(m_spRoot->ObtainClient(Address(path), &client), O_S_OK);
        return client;
    }

    opl::testing::CTempDir m_Dir;
    CSimpleSmartPtrT<CIpcRoot> m_spRoot;
    int m_nThreads = 0;
    size_t m_nDescriptors = 0;
};

// ---- the whole road -------------------------------------------------------------------------

TEST_F(LocalSocketTest, ClientFetchesCallsIsCalledBackReleasesAndCloses)
{
    CSimpleSmartPtrT<CEcho> echo(new CEcho());
    CSimpleSmartPtrT<CLocalSocketServer> server = StartServer(SocketPath(), echo);
    EXPECT_TRUE(server->IsListening());
    EXPECT_TRUE(Exists(SocketPath()));
    const long echoHeld = CountOf<CEcho>(echo); // the test and the server's table

    CSimpleSmartPtrT<CIpcClient> client = Client(SocketPath());
    RetCodeFull rc = client->Connect();
    ASSERT_EQ(rc, O_S_OK) << DumpOf(rc);
    EXPECT_TRUE(client->IsConnected());
    EXPECT_TRUE(Eventually([&] {
        return server->GetSessionCount() == 1;
    }));
    oipc::SpSession session = client->GetSession();
    // Connect on a connected client changes nothing.
    ASSERT_EQ(client->Connect(), O_S_OK);
    EXPECT_EQ(static_cast<FSession*>(client->GetSession()), static_cast<FSession*>(session));
    session.Release();

    oipc::SpT<IEcho>::Type remote;
    rc = client->GetObject<IEcho>("echo", &remote);
    ASSERT_EQ(rc, O_S_OK) << DumpOf(rc);
    ASSERT_TRUE(remote.IsValid());
    EXPECT_EQ(CountOf<CEcho>(echo), echoHeld + 1); // exported through a servant
    EXPECT_EQ(Narrow(remote->echo(L"h\u00e9llo w\u00f6rld")), "h\u00e9llo w\u00f6rld");
    EXPECT_EQ(Narrow(remote->echo(L"")), "");

    CSimpleSmartPtrT<CListener> listener(new CListener());
    EXPECT_EQ(Narrow(remote->callBack(listener, L"ping")), "heard ping");
    EXPECT_EQ(listener->Calls(), 1);
    EXPECT_EQ(Narrow(listener->Heard()), "ping");
    // Our server does not address its call-backs to the waiting call, so this one ran in the
    // client's worker pool while the caller waited.
    EXPECT_NE(listener->Thread(), std::this_thread::get_id());
    // The server let its proxy go, so the peer's reference comes back and our servant goes.
    EXPECT_TRUE(Eventually([&] {
        return CountOf<CListener>(listener) == 1;
    }));

    remote.Release();
    EXPECT_TRUE(Eventually([&] {
        return CountOf<CEcho>(echo) == echoHeld;
    }));

    rc = client->Close(500000);
    EXPECT_EQ(rc, O_S_OK) << DumpOf(rc);
    EXPECT_FALSE(client->IsConnected());
    EXPECT_EQ(client->GetSession()->GetState(), FSession::SessionClosed);
    EXPECT_TRUE(Eventually([&] {
        return server->GetSessionCount() == 0;
    }));
    // A second close only stops the stopped session again.
    EXPECT_EQ(client->Close(500000), O_S_OK);

    client.Release();
    rc = server->Shutdown(500000);
    EXPECT_EQ(rc, O_S_OK) << DumpOf(rc);
    EXPECT_FALSE(server->IsListening());
    EXPECT_FALSE(Exists(SocketPath()));
}

TEST_F(LocalSocketTest, ManyCallersShareOneSession)
{
    CSimpleSmartPtrT<CEcho> echo(new CEcho());
    CSimpleSmartPtrT<CLocalSocketServer> server = StartServer(SocketPath(), echo);
    CSimpleSmartPtrT<CIpcClient> client = Client(SocketPath());
    ASSERT_EQ(client->Connect(), O_S_OK);
    oipc::SpT<IEcho>::Type remote;
    ASSERT_EQ(client->GetObject<IEcho>("echo", &remote), O_S_OK);
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 8; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                const std::string text = std::to_string(t) + ":" + std::to_string(i);
                try {
                    if (Narrow(remote->echo(sockettest::Wide(text))) != text) {
                        ++wrong;
                    }
                } catch (...) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    remote.Release();
    EXPECT_EQ(client->Close(500000), O_S_OK);
}

TEST_F(LocalSocketTest, FetchFailuresOfTheRootObject)
{
    CSimpleSmartPtrT<CEcho> echo(new CEcho());
    CSimpleSmartPtrT<CLocalSocketServer> server = StartServer(SocketPath(), echo);
    CSimpleSmartPtrT<CIpcClient> client = Client(SocketPath());
    ASSERT_EQ(client->Connect(), O_S_OK);

    // A name the server does not publish: the server answers with an Exception.
    oipc::SpT<IEcho>::Type remote;
    RetCodeFull rc = client->GetObject<IEcho>("missing", &remote);
    EXPECT_TRUE(rc.Failed());
    EXPECT_NE(DumpOf(rc).find("Servant with name \"missing\" not registered."), std::string::npos) << DumpOf(rc);
    EXPECT_FALSE(remote.IsValid());

    // The object named already has a proxy of another interface than the one asked for.
    oipc::SpT<IEcho>::Type held;
    ASSERT_EQ(client->GetObject<IEcho>("echo", &held), O_S_OK);
    oipc::SpT<IListener>::Type wrongType(new CListener());
    rc = client->GetObject<IListener>("echo", &wrongType);
    EXPECT_EQ(rc, O_E_BAD_CAST) << DumpOf(rc);
    EXPECT_FALSE(wrongType.IsValid());
    held.Release();

    // No type info: nothing is sent.
    oipc::SpT<echotest::IUnregistered>::Type unknown;
    rc = client->GetObject<echotest::IUnregistered>("echo", &unknown);
    EXPECT_EQ(rc, O_E_BAD_TYPEID);
    EXPECT_NE(DumpOf(rc).find("Cannot find interface typeinfo"), std::string::npos);

    // The session still works.
    ASSERT_EQ(client->GetObject<IEcho>("echo", &remote), O_S_OK);
    EXPECT_EQ(Narrow(remote->echo(L"still")), "still");
    remote.Release();
    EXPECT_EQ(client->Close(500000), O_S_OK);
}

TEST_F(LocalSocketTest, ServersRefuseDuplicateNamesAndBadAddresses)
{
    CSimpleSmartPtrT<CEcho> echo(new CEcho());
    CSimpleSmartPtrT<CLocalSocketServer> server(new CLocalSocketServer(Address(SocketPath())));
    EXPECT_EQ(server->RegisterObject<IEcho>("echo", echo), O_S_OK);
    EXPECT_EQ(server->RegisterObject<IEcho>("echo", echo), O_E_NAME_EXISTS);
    EXPECT_EQ(server->RegisterObject<echotest::IUnregistered>("x", nullptr), O_E_BAD_TYPEID);
    ASSERT_EQ(server->Listen(), O_S_OK);
    EXPECT_EQ(server->Listen(), O_S_OK); // already listening

    // A second server on a path in use.
    CSimpleSmartPtrT<CLocalSocketServer> second(new CLocalSocketServer(Address(SocketPath())));
    RetCodeFull rc = second->Listen();
    EXPECT_EQ(rc, O_E_FAILURE);
    EXPECT_NE(DumpOf(rc).find("Address already in use"), std::string::npos) << DumpOf(rc);
    second.Release();
    EXPECT_TRUE(Exists(SocketPath())); // the failed server left the first one's file alone

    CSimpleSmartPtrT<CLocalSocketServer> wrongScheme(new CLocalSocketServer(L"test://x"));
    EXPECT_EQ(wrongScheme->Listen(), O_E_INVALID_NAME);
    CSimpleSmartPtrT<CLocalSocketServer> empty(new CLocalSocketServer(L"localsocket://"));
    EXPECT_EQ(empty->Listen(), O_E_INVALID_NAME);

    // Listening again after a stop.
    EXPECT_EQ(server->StopListening(), O_S_OK);
    EXPECT_FALSE(Exists(SocketPath()));
    ASSERT_EQ(server->Listen(), O_S_OK);
    CSimpleSmartPtrT<CIpcClient> client = Client(SocketPath());
    EXPECT_EQ(client->Connect(), O_S_OK);
    EXPECT_EQ(client->Close(500000), O_S_OK);
}

// ---- connection failures --------------------------------------------------------------------

TEST_F(LocalSocketTest, ConnectWhereNothingListens)
{
    // A socket file that nobody listens on.
    const std::string stale = SocketPath("stale");
    {
        const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, stale.c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(descriptor);
    }
    struct Case {
        std::string path;
        const char* text;
    };
    const Case cases[] = {
        {stale, "Failed to connect, error Connection refused"},
        {SocketPath("missing"), "Failed to connect, error No such file or directory"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.path);
        CSimpleSmartPtrT<CIpcClient> client = Client(item.path);
        RetCodeFull rc = client->Connect();
        EXPECT_EQ(rc, O_E_FAILURE);
        const std::string dump = DumpOf(rc);
        EXPECT_NE(dump.find(item.text), std::string::npos) << dump;
        EXPECT_NE(dump.find("Where: CLocalSocketClient::Connect"), std::string::npos) << dump;
        EXPECT_FALSE(client->IsConnected());
        EXPECT_FALSE(client->GetSession().IsValid());
        EXPECT_EQ(client->Close(500000), O_S_OK);
    }
    // The bare prefix names an empty path.
    CSimpleSmartPtrT<CIpcClient> bare;
    ASSERT_EQ(m_spRoot->ObtainClient(L"localsocket://", &bare), O_S_OK);
    EXPECT_TRUE(bare->Connect().Failed());
    EXPECT_FALSE(bare->IsConnected());
}

// A listener whose queue is full and that never accepts (another user's, at the address it took
// first) fails the client's connect once the wait for room has run out.
TEST_F(LocalSocketTest, AListenerWithAFullQueueFailsTheConnectAtTheDeadline)
{
    platform::testsupport::CFullQueueListener squatter(SocketPath("full"));
    ASSERT_TRUE(squatter.Full());
    CSimpleSmartPtrT<CIpcClient> client = Client(SocketPath("full"));
    RetCodeFull rc;
    ASSERT_TRUE(squatter.Ends([&] {
        rc = client->Connect();
    })) << "the connect waited past its deadline";
    EXPECT_EQ(rc, O_E_FAILURE);
    const std::string dump = DumpOf(rc);
    EXPECT_NE(dump.find("Failed to connect, error Resource temporarily unavailable"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Where: CLocalSocketClient::Connect"), std::string::npos) << dump;
    EXPECT_FALSE(client->IsConnected());
    EXPECT_EQ(client->Close(500000), O_S_OK);
}

// Clients that connect all at once wait in the server's queue, which is long enough for a burst
// without any client waiting for room in it.
TEST_F(LocalSocketTest, ABurstOfClientsAllConnect)
{
    CSimpleSmartPtrT<CEcho> echo(new CEcho());
    CSimpleSmartPtrT<CLocalSocketServer> server = StartServer(SocketPath(), echo);
    constexpr int kClients = 200;
    std::vector<CSimpleSmartPtrT<oipc::FDataChannel>> channels(kClients);
    std::vector<std::string> failures(kClients);
    std::atomic<bool> go{false};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            oipc::CLocalSocketChannel* channel = nullptr;
            const RetCodeFull rc = oipc::CLocalSocketChannel::Connect(sockettest::Wide(SocketPath()), &channel);
            if (rc.Failed()) {
                failures[static_cast<size_t>(i)] = DumpOf(rc);
            } else {
                channels[static_cast<size_t>(i)] = channel;
            }
        });
    }
    go.store(true);
    for (std::thread& client : clients) {
        client.join();
    }
    for (int i = 0; i < kClients; ++i) {
        EXPECT_EQ(failures[static_cast<size_t>(i)], "") << "client " << i;
    }
    channels.clear();
    EXPECT_EQ(server->Shutdown(500000), O_S_OK);
}

TEST_F(LocalSocketTest, SocketPathsUpTo103Bytes)
{
    const size_t directoryBytes = m_Dir.Path().size() + 1;
    ASSERT_LT(directoryBytes, 100u);
    CSimpleSmartPtrT<CEcho> echo(new CEcho());
    for (size_t total : {size_t(103), size_t(104), size_t(200)}) {
        SCOPED_TRACE(total);
        const std::string path = m_Dir.Path(std::string(total - directoryBytes, 'p'));
        ASSERT_EQ(path.size(), total);
        CSimpleSmartPtrT<CLocalSocketServer> server(new CLocalSocketServer(Address(path)));
        RetCodeFull listened = server->Listen();
        CSimpleSmartPtrT<CIpcClient> client = Client(path);
        RetCodeFull connected = client->Connect();
        if (total <= oipc::CLocalSocketChannel::kMaxPathBytes) {
            EXPECT_EQ(listened, O_S_OK) << DumpOf(listened);
            EXPECT_EQ(connected, O_S_OK) << DumpOf(connected);
            EXPECT_TRUE(client->IsConnected());
            EXPECT_EQ(client->Close(500000), O_S_OK);
        } else {
            EXPECT_EQ(listened, O_E_INVALID_NAME);
            EXPECT_EQ(connected, O_E_INVALID_NAME);
            EXPECT_NE(DumpOf(connected).find(path), std::string::npos);
            EXPECT_FALSE(client->IsConnected());
            EXPECT_FALSE(Exists(path));
        }
    }
}

// A peer that accepts one connection and answers the handshake with the given result.
class CHandshakePeer {
public:
    CHandshakePeer(const std::string& path, int result) : m_nListen(sockettest::RawListen(path))
    {
        m_Thread = std::thread([this, result] {
            Run(result);
        });
    }
    ~CHandshakePeer()
    {
        m_Thread.join();
        ::close(m_nListen);
    }
    std::vector<oipc::EMessageType> Received() const { return m_Received; }

private:
    void Run(int result)
    {
        const int descriptor = ::accept4(m_nListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (descriptor == -1) {
            return;
        }
        CSimpleSmartPtrT<oipc::CLocalSocketChannel> channel(new oipc::CLocalSocketChannel(descriptor));
        CSimpleSmartPtrT<oipc::CSerializeMessageChannel> frames(
            new oipc::CSerializeMessageChannel(CSimpleSmartPtrT<oipc::FDataChannel>(channel)));
        for (;;) {
            oipc::SpMessage message;
            if (frames->ReadMessage(&message).Failed()) {
                break; // the client hung up
            }
            m_Received.push_back(message->m_eMessageType);
            if (message->m_eMessageType == oipc::MsgHandshake) {
                auto* answer = new oipc::CMsgHandshakeResponse();
                oipc::SpMessage held(answer);
                answer->m_nReplyToId = message->m_nRequestId;
                answer->m_nResult = result;
                frames->WriteMessage(held).Resume();
            }
        }
        channel->Close().Resume();
    }

    int m_nListen;
    std::thread m_Thread;
    std::vector<oipc::EMessageType> m_Received; // read after the join
};

TEST_F(LocalSocketTest, RefusedHandshakeLeavesTheClientClosed)
{
    std::vector<oipc::EMessageType> received;
    {
        CHandshakePeer peer(SocketPath(), 1);
        CSimpleSmartPtrT<CIpcClient> client = Client(SocketPath());
        RetCodeFull rc = client->Connect();
        EXPECT_EQ(rc, O_E_FAILURE);
        EXPECT_NE(DumpOf(rc).find("Incompatible server IPC protocol. Error 1."), std::string::npos) << DumpOf(rc);
        EXPECT_FALSE(client->IsConnected());
        ASSERT_TRUE(client->GetSession().IsValid());
        EXPECT_EQ(client->GetSession()->GetState(), FSession::SessionClosed);
        client.Release(); // the peer sees the end of the connection
        received = peer.Received();
    }
    // No Close went out: the session was never opened.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], oipc::MsgHandshake);
}

TEST_F(LocalSocketTest, AfterThePeerEndsTheNextConnectMakesANewSession)
{
    CSimpleSmartPtrT<CEcho> echo(new CEcho());
    CSimpleSmartPtrT<CLocalSocketServer> server = StartServer(SocketPath(), echo);
    CSimpleSmartPtrT<CIpcClient> client = Client(SocketPath());
    ASSERT_EQ(client->Connect(), O_S_OK);
    oipc::SpSession first = client->GetSession();

    // The server closes its sessions and goes away.
    RetCodeFull rc = server->Shutdown(500000);
    EXPECT_EQ(rc, O_S_OK) << DumpOf(rc);
    server.Release();
    EXPECT_TRUE(Eventually([&] {
        return !client->IsConnected();
    }));
    // Fetching from a client whose session ended fails without waiting.
    oipc::SpT<IEcho>::Type remote;
    EXPECT_TRUE(client->GetObject<IEcho>("echo", &remote).Failed());
    EXPECT_TRUE(client->Connect().Failed()); // nobody listens any more

    server = StartServer(SocketPath(), echo);
    rc = client->Connect();
    ASSERT_EQ(rc, O_S_OK) << DumpOf(rc);
    EXPECT_NE(static_cast<FSession*>(client->GetSession()), static_cast<FSession*>(first));
    ASSERT_EQ(client->GetObject<IEcho>("echo", &remote), O_S_OK);
    EXPECT_EQ(Narrow(remote->echo(L"again")), "again");
    remote.Release();
    first.Release();
    EXPECT_EQ(client->Close(500000), O_S_OK);
}

TEST_F(LocalSocketTest, ClosingAClientWhoseConnectionIsLostOnlyStopsIt)
{
    CSimpleSmartPtrT<CEcho> echo(new CEcho());
    CSimpleSmartPtrT<CLocalSocketServer> server = StartServer(SocketPath(), echo);
    CSimpleSmartPtrT<CIpcClient> client = Client(SocketPath());
    ASSERT_EQ(client->Connect(), O_S_OK);
    oipc::SpT<IEcho>::Type remote;
    ASSERT_EQ(client->GetObject<IEcho>("echo", &remote), O_S_OK);
    server.Release(); // closes its side, then the connection
    EXPECT_TRUE(Eventually([&] {
        return !client->IsConnected();
    }));
    // A call on a session that ended fails at once.
    EXPECT_THROW(remote->echo(L"lost"), opl::RetCodeFull);
    EXPECT_EQ(client->Close(500000), O_S_OK);
    remote.Release();
}

TEST_F(LocalSocketTest, DroppingTheLastClientReferenceClosesAndLeavesTheRoot)
{
    CSimpleSmartPtrT<CEcho> echo(new CEcho());
    CSimpleSmartPtrT<CLocalSocketServer> server = StartServer(SocketPath(), echo);
    CSimpleSmartPtrT<CIpcClient> client = Client(SocketPath());
    ASSERT_EQ(client->Connect(), O_S_OK);
    EXPECT_TRUE(Eventually([&] {
        return server->GetSessionCount() == 1;
    }));
    client.Release(); // the destructor closes with its limit
    EXPECT_TRUE(Eventually([&] {
        return server->GetSessionCount() == 0;
    }));
    // The root made a new, unconnected client for the address.
    CSimpleSmartPtrT<CIpcClient> remade = Client(SocketPath());
    EXPECT_FALSE(remade->IsConnected());
    EXPECT_FALSE(remade->GetSession().IsValid());
}

// ---- ended sessions -------------------------------------------------------------------------

// Clients that close their session and clients that only hang up: the server gives back what
// each ended session held (its socket, its descriptors, its reader thread) without waiting for
// another client to connect.
TEST_F(LocalSocketTest, EndedSessionsAreReapedWithoutAFurtherConnection)
{
    constexpr size_t kClosing = 3;
    constexpr size_t kHangingUp = 3;
    CSimpleSmartPtrT<CEcho> echo(new CEcho());
    CSimpleSmartPtrT<CLocalSocketServer> server = StartServer(SocketPath(), echo);
    // A root keeps one client per address: one root for each client that closes.
    std::vector<CSimpleSmartPtrT<CIpcRoot>> roots(kClosing);
    for (CSimpleSmartPtrT<CIpcRoot>& root : roots) {
        ASSERT_EQ(CIpcRoot::CreateIpcRoot(&root), O_S_OK);
    }
    const size_t descriptors = sockettest::DescriptorCount();
    const int threads = opl::testing::CountLiveThreads();

    std::vector<CSimpleSmartPtrT<CIpcClient>> clients;
    for (CSimpleSmartPtrT<CIpcRoot>& root : roots) {
        CSimpleSmartPtrT<CIpcClient> client;
        ASSERT_EQ(root->ObtainClient(Address(SocketPath()), &client), O_S_OK);
        RetCodeFull rc = client->Connect();
        ASSERT_EQ(rc, O_S_OK) << DumpOf(rc);
        clients.push_back(client);
    }
    std::vector<int> hangingUp;
    for (size_t i = 0; i < kHangingUp; ++i) {
        hangingUp.push_back(sockettest::RawConnect(SocketPath()));
        ASSERT_NE(hangingUp.back(), -1);
    }
    // Every session is made before any of them ends: no connection comes after the first end.
    ASSERT_TRUE(Eventually([&] {
        return server->GetSessionCount() == kClosing + kHangingUp;
    }));
    for (CSimpleSmartPtrT<CIpcClient>& client : clients) {
        EXPECT_EQ(client->Close(500000), O_S_OK);
    }
    clients.clear();
    for (int descriptor : hangingUp) {
        ::close(descriptor);
    }

    EXPECT_TRUE(Eventually([&] {
        return server->GetSessionCount() == 0;
    }));
    EXPECT_TRUE(opl::testing::WaitUntil(
        [&] {
            return sockettest::DescriptorCount() == descriptors && opl::testing::CountLiveThreads() <= threads;
        },
        std::chrono::seconds(30)))
        << sockettest::DescriptorCount() << " descriptors, " << descriptors << " before; "
        << opl::testing::CountLiveThreads() << " threads, " << threads << " before";
    EXPECT_TRUE(server->IsListening());
}

// ---- a stop during the start ----------------------------------------------------------------

// The step of a start at which the hook stops the session, on the connecting thread only (the
// server's sessions start as well).
std::atomic<int> s_nStopStep{-1};
std::atomic<std::thread::id> s_ConnectThread;
std::atomic<int> s_nStops{0};

void StopAtTheStep(oipc::CSessionImpl* session, oipc::CSessionImpl::EStartStep step)
{
    if (static_cast<int>(step) != s_nStopStep.load() || std::this_thread::get_id() != s_ConnectThread.load()) {
        return;
    }
    // From another thread, as the plug-in's shutdown stops the session that a worker connects;
    // the start goes on once that stop has returned.
    const CSimpleSmartPtrT<oipc::CSessionImpl> held(session);
    std::thread([held] {
        held->Stop().Resume();
    }).join();
    ++s_nStops;
}

// Runs connect on a thread of its own and waits for it up to a limit, which only catches a
// hang. A connect that hangs cannot be taken back, so the run ends there, visibly.
RetCodeFull ConnectOrEndTheRun(const CSimpleSmartPtrT<CIpcClient>& client, const char* name)
{
    std::promise<RetCodeFull> done;
    std::future<RetCodeFull> result = done.get_future();
    std::thread connecting([&client, &done] {
        s_ConnectThread.store(std::this_thread::get_id());
        done.set_value(client->Connect());
    });
    if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        std::fprintf(stderr, "The connect with a stop %s hung.\n", name);
        std::fflush(stderr);
        std::abort();
    }
    connecting.join();
    return result.get();
}

// Installs the start hook for its scope.
class CStartStepHook {
public:
    explicit CStartStepHook(oipc::CSessionImpl::StartStepHookForTests hook)
    {
        oipc::CSessionImpl::SetStartStepHookForTests(hook);
    }
    ~CStartStepHook() { oipc::CSessionImpl::SetStartStepHookForTests(nullptr); }
    CStartStepHook(const CStartStepHook&) = delete;
    CStartStepHook& operator=(const CStartStepHook&) = delete;
};

// A stop that comes at any step of a connect's start is final: the connect fails at once and
// the fetch with it, no reader or worker of that session is left, and the next connect makes a
// new session that serves.
TEST_F(LocalSocketTest, AStopAtAnyStepOfTheStartFailsTheConnectAndLeavesNoThread)
{
    struct Case {
        oipc::CSessionImpl::EStartStep step;
        const char* name;
        std::string info;
    };
    const Case cases[] = {
        {oipc::CSessionImpl::StartStepBeforePool, "before the pool starts", "Session is stopped."},
        {oipc::CSessionImpl::StartStepBeforeMessenger, "between the pool and the messenger", "Session is stopped."},
        // The reader runs already; the start's last exchange with the stop finds it.
        {oipc::CSessionImpl::StartStepAfterMessenger, "after the messenger started", "Session is stopped."},
        {oipc::CSessionImpl::StartStepBeforeHandshake, "before the handshake is sent",
         "Session is not in handshaking state (state " + std::to_string(FSession::SessionConnectionLost) + ")."},
    };
    CSimpleSmartPtrT<CEcho> echo(new CEcho());
    CSimpleSmartPtrT<CLocalSocketServer> server = StartServer(SocketPath(), echo);
    const int threads = opl::testing::CountLiveThreads();
    const CStartStepHook hook(&StopAtTheStep);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSimpleSmartPtrT<CIpcClient> client = Client(SocketPath());
        s_nStopStep.store(c.step);
        s_nStops.store(0);
        RetCodeFull rc = ConnectOrEndTheRun(client, c.name);
        s_nStopStep.store(-1);
        EXPECT_EQ(s_nStops.load(), 1);
        EXPECT_TRUE(rc.Failed());
        EXPECT_NE(DumpOf(rc).find(c.info), std::string::npos) << DumpOf(rc);
        EXPECT_FALSE(client->IsConnected());
        const oipc::SpSession stopped = client->GetSession();
        oipc::SpT<IEcho>::Type remote;
        EXPECT_TRUE(client->GetObject<IEcho>("echo", &remote).Failed());
        EXPECT_TRUE(Eventually([&] {
            return opl::testing::CountLiveThreads() <= threads && server->GetSessionCount() == 0;
        })) << opl::testing::CountLiveThreads()
            << " threads, " << threads << " before";

        rc = client->Connect();
        ASSERT_EQ(rc, O_S_OK) << DumpOf(rc);
        EXPECT_NE(static_cast<FSession*>(client->GetSession()), static_cast<FSession*>(stopped));
        ASSERT_EQ(client->GetObject<IEcho>("echo", &remote), O_S_OK);
        EXPECT_EQ(Narrow(remote->echo(L"anew")), "anew");
        remote.Release();
        EXPECT_EQ(client->Close(500000), O_S_OK);
    }
}

// ---- peers of another user ------------------------------------------------------------------

TEST_F(LocalSocketTest, ClientRefusesAServerOfAnotherUser)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "switching to another user id needs root; the client's peer check against a server of "
                        "another user is not exercised";
    }
    ASSERT_EQ(::chmod(m_Dir.Path().c_str(), 0777), 0);
    const std::string path = SocketPath();
    int readyRead = -1;
    const pid_t child = sockettest::ForkAsOtherUser(
        [&](int readyWrite) {
            const int listening = sockettest::RawListen(path);
            if (listening == -1) {
                return 2;
            }
            const char byte = 1;
            if (::write(readyWrite, &byte, 1) != 1) {
                return 3;
            }
            const int accepted = ::accept(listening, nullptr, nullptr);
            if (accepted == -1) {
                return 4;
            }
            // Nothing may arrive: the client refuses before it sends anything.
            char buffer[1];
            const ssize_t got = ::read(accepted, buffer, 1);
            return got == 0 ? 0 : 5;
        },
        &readyRead);
    ASSERT_GT(child, 0);
    char byte = 0;
    ASSERT_EQ(::read(readyRead, &byte, 1), 1);
    ::close(readyRead);

    CSimpleSmartPtrT<CIpcClient> client = Client(path);
    RetCodeFull rc = client->Connect();
    EXPECT_EQ(rc, O_E_ACCESS_DENIED);
    EXPECT_NE(DumpOf(rc).find("runs as user id 65534"), std::string::npos) << DumpOf(rc);
    EXPECT_FALSE(client->IsConnected());
    EXPECT_FALSE(client->GetSession().IsValid());
    EXPECT_EQ(sockettest::WaitForChild(child), 0);
}

TEST_F(LocalSocketTest, ServerRefusesAClientOfAnotherUser)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "switching to another user id needs root; the server's peer check against a client of "
                        "another user is not exercised";
    }
    ASSERT_EQ(::chmod(m_Dir.Path().c_str(), 0777), 0);
    CSimpleSmartPtrT<CEcho> echo(new CEcho());
    CSimpleSmartPtrT<CLocalSocketServer> server = StartServer(SocketPath(), echo);
    ASSERT_EQ(::chmod(SocketPath().c_str(), 0777), 0);
    const std::string path = SocketPath();
    int readyRead = -1;
    const pid_t child = sockettest::ForkAsOtherUser(
        [&](int /*readyWrite*/) {
            const int connected = sockettest::RawConnect(path);
            if (connected == -1) {
                return 2;
            }
            // The server closes without a word; a Handshake frame gets no answer.
            const unsigned char handshake[24 + 12] = {0, 0, 0, 7, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                      0, 0, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1};
            (void)!::send(connected, handshake, sizeof(handshake), MSG_NOSIGNAL);
            char buffer[1];
            const ssize_t got = ::read(connected, buffer, 1);
            return got <= 0 ? 0 : 5;
        },
        &readyRead);
    ASSERT_GT(child, 0);
    ::close(readyRead);
    EXPECT_EQ(sockettest::WaitForChild(child), 0);
    EXPECT_EQ(server->GetSessionCount(), 0u);

    // Our own user is still served.
    CSimpleSmartPtrT<CIpcClient> client = Client(path);
    ASSERT_EQ(client->Connect(), O_S_OK);
    EXPECT_EQ(client->Close(500000), O_S_OK);
}

} // namespace
