#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ipc/LocalSocketServer/LocalSocketServer.h"
#include "ipc/testing/LocalSocketTestSupport.h"
#include "ipc/testing/ScriptedPeer.h"
#include "ipc/LocalSocketTransport/LocalSocketChannel.h"
#include "ipc/Messages/Messages.h"
#include "ipc/Transport/SerializeMessageChannel.h"
#include "nativeHelpers/IpcClientConnection/IpcClientConnection.h"
#include "nativeHelpers/ipc_generated/odagent/odagent_f.h"
#include "opl/testing/TempDir.h"
#include "opl/system/ipc/Timeout.h"

namespace {

namespace ps = com::olvane::client::drive::agent::services::pluginservice;

using odng::ipc::CIpcClientConnection;
typedef oipc::SpT<ps::PluginService>::Type SpPluginService;
using opl::CSimpleSmartPtrT;
using opl::RetCodeFull;
using sockettest::Address;
using sockettest::DumpOf;
using sockettest::Eventually;

// How often a text occurs in a dump.
size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// What a peer leaves without an answer: a GetObject, or a Close (the connection then stays until
// the client ends it).
enum class ESilence { None, Fetches, Closes };

// A peer on a raw listening socket that counts what reaches it. Accepted connections get the
// handshake answered (unless hangUp is set: then they are closed at once), a GetObject for a
// published name a SendObject and for any other name an Exception, a Close the end of the
// connection, unless silence says otherwise; method calls get no answer. Once refuseAtCall
// calls have come over one connection, it sends a header with a body length over the cap and
// right behind it a well-formed ReturnValue for the last call. One connection at a time, as a
// client makes them.
class CCountingPeer {
public:
    CCountingPeer(const std::string& path, bool hangUp, std::set<std::string> published,
                  ESilence silence = ESilence::None, int refuseAtCall = 0)
        : m_nListen(sockettest::RawListen(path)),
          m_bHangUp(hangUp),
          m_Published(std::move(published)),
          m_eSilence(silence),
          m_nRefuseAtCall(refuseAtCall)
    {
        EXPECT_NE(-1, m_nListen);
        m_Thread = std::thread([this] {
            Run();
        });
    }
    ~CCountingPeer()
    {
        m_bStop = true;
        m_Thread.join();
        ::close(m_nListen);
    }

    int Connections() const { return m_nConnections; }
    int GetObjects() const { return m_nGetObjects; }
    int MethodCalls() const { return m_nMethodCalls; }

private:
    void Run()
    {
        while (!m_bStop) {
            pollfd wanted{m_nListen, POLLIN, 0};
            if (::poll(&wanted, 1, 5) <= 0) {
                continue;
            }
            const int descriptor = ::accept4(m_nListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (descriptor == -1) {
                continue;
            }
            ++m_nConnections;
            if (m_bHangUp) {
                ::close(descriptor);
                continue;
            }
            Serve(descriptor);
        }
    }

    void Serve(int descriptor)
    {
        CSimpleSmartPtrT<oipc::CLocalSocketChannel> channel(new oipc::CLocalSocketChannel(descriptor));
        CSimpleSmartPtrT<oipc::CSerializeMessageChannel> frames(
            new oipc::CSerializeMessageChannel(CSimpleSmartPtrT<oipc::FDataChannel>(channel)));
        int calls = 0;
        for (;;) {
            oipc::SpMessage message;
            if (frames->ReadMessage(&message).Failed()) {
                break;
            }
            if (message->m_eMessageType == oipc::MsgClose) {
                if (m_eSilence == ESilence::Closes) {
                    continue;
                }
                break;
            }
            oipc::SpMessage answer;
            if (message->m_eMessageType == oipc::MsgHandshake) {
                auto* response = new oipc::CMsgHandshakeResponse();
                answer = response;
                response->m_nResult = 0;
            } else if (message->m_eMessageType == oipc::MsgGetObject) {
                ++m_nGetObjects;
                if (m_eSilence == ESilence::Fetches) {
                    continue;
                }
                auto* request = static_cast<oipc::CMsgGetObject*>(static_cast<oipc::FMessage*>(message));
                if (m_Published.count(request->m_sName.Get()) != 0) {
                    auto* sent = new oipc::CMsgSendObject();
                    answer = sent;
                    sent->m_nObjectId = 7;
                    sent->m_sClassName = ps::PluginService::GetClassName();
                } else {
                    auto* refused = new oipc::CMsgException();
                    answer = refused;
                    refused->m_sClassName = "opl::RetCode";
                    refused->m_sMessage = "no such object";
                }
            } else {
                if (message->m_eMessageType == oipc::MsgMethodCall) {
                    ++m_nMethodCalls;
                    if (++calls == m_nRefuseAtCall) {
                        SendRefusedFrameAndAnswer(descriptor, message->m_nRequestId);
                    }
                }
                continue; // calls, releases and anything else get no answer here
            }
            answer->m_nReplyToId = message->m_nRequestId;
            frames->WriteMessage(answer).Resume();
        }
        channel->Close().Resume();
    }

    static void SendRefusedFrameAndAnswer(int descriptor, long long requestId)
    {
        std::vector<unsigned char> bytes(24, 0);
        bytes[3] = oipc::MsgReturnValue;
        bytes[20] = 0x04; // 64 MiB + 1
        bytes[23] = 0x01;
        CSimpleSmartPtrT<oipc::CMsgReturnValue> answer(new oipc::CMsgReturnValue());
        answer->m_nReplyToId = requestId;
        const std::vector<unsigned char> frame = transport_test::EncodeFrame(answer);
        bytes.insert(bytes.end(), frame.begin(), frame.end());
        EXPECT_EQ(static_cast<ssize_t>(bytes.size()), ::send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL));
    }

    int m_nListen;
    bool m_bHangUp;
    std::set<std::string> m_Published;
    ESilence m_eSilence;
    int m_nRefuseAtCall;
    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_nConnections{0};
    std::atomic<int> m_nGetObjects{0};
    std::atomic<int> m_nMethodCalls{0};
    std::thread m_Thread;
};

// The agent's plug-in service as the server side publishes it: it calls the registered
// listener back when asked to, from a thread of its own, as the agent does when it wants the
// window closed.
class CServedPluginService final : public ps::PluginService, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    OPL_IMPLEMENT_REFCOUNT(CServedPluginService)

    opl::CSimpleSmartPtrT<oipc::CArrayT<opl::CSimpleSmartPtrT<ps::UIControlDescriptor>>> queryContextMenu(
        const oipc::CArrayT<opl::CStrW>&) override
    {
        return nullptr;
    }
    opl::CSimpleSmartPtrT<ps::CommandContext> invokeCommand(const ps::CommandContext&) override { return nullptr; }
    int getRemoteAttributeTabSetting() override { return 0; }
    opl::CSimpleSmartPtrT<ps::RemoteAttributesProvider> getRemoteAttributesProvider(const opl::CStrW&) override
    {
        return nullptr;
    }
    opl::CSimpleSmartPtrT<ps::DriveOptionsProvider> getOlvaneOptionProvider() override { return nullptr; }
    unsigned char IsNodeOnDrive(const opl::CStrW&) override { return 1; }
    opl::CSimpleSmartPtrT<ps::NodeInfo> GetNodeInfo(const opl::CStrW& path) override
    {
        opl::CSimpleSmartPtrT<ps::NodeInfo> node(ps::NodeInfo::CreateInstance());
        node->Path = path;
        node->Flag13 = 1;
        return node;
    }
    opl::CSimpleSmartPtrT<ps::InfoTip> GetNodeInfoTip(const opl::CStrW&) override { return nullptr; }
    void registerCloseListener(ps::CloseListener* listener, const opl::CStrW&) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_spListener = listener;
    }
    void unregisterCloseListener() override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_spListener.Release();
    }
    unsigned char IsVersioningAllowed(const opl::CStrW&) override { return 2; }

    // Asks the registered listener to close its window, from a new thread.
    bool RequestClose()
    {
        bool called = false;
        std::thread agent([&] {
            opl::CSimpleSmartPtrT<ps::CloseListener> listener;
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                listener = m_spListener;
            }
            if (listener.IsValid()) {
                try {
                    listener->closeDialogRequest();
                    called = true;
                } catch (...) {
                }
            }
        });
        agent.join();
        return called;
    }

private:
    ~CServedPluginService() = default;

    std::mutex m_Mutex;
    opl::CSimpleSmartPtrT<ps::CloseListener> m_spListener; // guarded by m_Mutex
};

// The options app's listener: notes the threads its close requests arrive on.
class CAppCloseListener final : public ps::CloseListener, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    OPL_IMPLEMENT_REFCOUNT(CAppCloseListener)

    void closeDialogRequest() override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        ++m_nCalls;
        m_Thread = std::this_thread::get_id();
    }
    int Calls()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_nCalls;
    }
    std::thread::id Thread()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Thread;
    }
    long Count()
    {
        AddRef();
        return Release();
    }

private:
    ~CAppCloseListener() = default;

    std::mutex m_Mutex;
    int m_nCalls = 0;         // guarded by m_Mutex
    std::thread::id m_Thread; // guarded by m_Mutex
};

class ClientConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A sanitizer's runtime starts a thread of its own with the first thread of the
        // program; let that happen before the count.
        std::thread([] {}).join();
        m_nThreads = sockettest::BaselineThreadCount();
        m_nDescriptors = sockettest::DescriptorCount();
    }
    void TearDown() override
    {
        EXPECT_TRUE(Eventually([this] {
            return opl::testing::CountLiveThreads() <= m_nThreads;
        })) << opl::testing::CountLiveThreads()
            << " threads, " << m_nThreads << " before";
        EXPECT_EQ(sockettest::DescriptorCount(), m_nDescriptors);
        opl::Timeout::SetFixedScaleForTests(100);
    }

    std::string SocketPath() const { return m_Dir.Path("odagent"); }

    void SetAddressOf(CIpcClientConnection* connection) const
    {
        opl::CStrW address = sockettest::Address(SocketPath());
        connection->SetAddress(address);
        EXPECT_TRUE(address.IsEmpty());
    }

    CSimpleSmartPtrT<oipc::CLocalSocketServer> StartServer(CServedPluginService* service)
    {
        CSimpleSmartPtrT<oipc::CLocalSocketServer> server(new oipc::CLocalSocketServer(Address(SocketPath())));
        EXPECT_EQ(O_S_OK, server->RegisterObject<ps::PluginService>("plugin-service", service).Num());
        const RetCodeFull rc = server->Listen();
        EXPECT_EQ(O_S_OK, rc.Num()) << DumpOf(rc);
        return server;
    }

    opl::testing::CTempDir m_Dir;
    int m_nThreads = 0;
    size_t m_nDescriptors = 0;
};

TEST_F(ClientConnectionTest, NobodyListeningFailsAfterTheSecondAttempt)
{
    CIpcClientConnection connection;
    SetAddressOf(&connection);
    SpPluginService service;
    const RetCodeFull rc = connection.GetObjectT<ps::PluginService>(ps::PluginService::get_IPC_ROOT_NAME(), &service);
    EXPECT_EQ(O_E_FAILURE, rc.Num());
    const std::string dump = DumpOf(rc);
    // Only the second attempt's failure is reported.
    EXPECT_EQ(1u, Occurrences(dump, "Failed to connect, error No such file or directory")) << dump;
    EXPECT_NE(std::string::npos, dump.find("Where: CIpcClientConnection::Reconnect")) << dump;
    EXPECT_NE(std::string::npos, dump.find("Where: CIpcClientConnection::GetObjectAT<TRemotable>")) << dump;
    EXPECT_FALSE(service.IsValid());
    EXPECT_FALSE(connection.IsConnected());
    EXPECT_EQ(O_S_OK, connection.Disconnect().Num());
}

TEST_F(ClientConnectionTest, APeerThatHangsUpIsTriedTwice)
{
    CCountingPeer peer(SocketPath(), true, {});
    CIpcClientConnection connection;
    SetAddressOf(&connection);
    SpPluginService service;
    EXPECT_TRUE(connection.GetObjectT<ps::PluginService>(L"plugin-service", &service).Failed());
    EXPECT_FALSE(service.IsValid());
    EXPECT_TRUE(Eventually([&] {
        return peer.Connections() == 2;
    }));
    EXPECT_FALSE(connection.IsConnected());
}

TEST_F(ClientConnectionTest, AConnectedFetchAsksThePeerOnceAndDoesNotConnectAgain)
{
    CCountingPeer peer(SocketPath(), false, {"plugin-service"});
    CIpcClientConnection connection;
    SetAddressOf(&connection);
    SpPluginService first;
    SpPluginService second;
    RetCodeFull rc = connection.GetObjectT<ps::PluginService>(L"plugin-service", &first);
    ASSERT_EQ(O_S_OK, rc.Num()) << DumpOf(rc);
    EXPECT_TRUE(connection.IsConnected());
    rc = connection.GetObjectT<ps::PluginService>(L"plugin-service", &second);
    ASSERT_EQ(O_S_OK, rc.Num()) << DumpOf(rc);
    EXPECT_EQ(1, peer.Connections());
    EXPECT_EQ(2, peer.GetObjects());
    // One remote object, one proxy of the session.
    EXPECT_EQ(static_cast<ps::PluginService*>(first), static_cast<ps::PluginService*>(second));
    first.Release();
    second.Release();
    EXPECT_EQ(O_S_OK, connection.Disconnect().Num());
    EXPECT_FALSE(connection.IsConnected());
    // A second Disconnect has no client left to close.
    EXPECT_EQ(O_S_OK, connection.Disconnect().Num());
}

std::atomic<bool> s_mayConnect{true};

// A fetch that the peer never answers ends when another thread stops the session; with the
// connect check saying no from then on, its retry connects nothing.
TEST_F(ClientConnectionTest, AStoppedSessionEndsAnUnansweredFetchAndNothingConnectsAgain)
{
    CCountingPeer peer(SocketPath(), false, {"plugin-service"}, ESilence::Fetches);
    s_mayConnect.store(true);
    CIpcClientConnection connection;
    connection.SetConnectCheck([] {
        return s_mayConnect.load();
    });
    SetAddressOf(&connection);
    RetCodeFull rc;
    std::thread worker([&] {
        SpPluginService service;
        rc = connection.GetObjectT<ps::PluginService>(L"plugin-service", &service);
        EXPECT_FALSE(service.IsValid());
    });
    EXPECT_TRUE(Eventually([&] {
        return peer.GetObjects() == 1;
    }));
    s_mayConnect.store(false);
    connection.StopSession();
    worker.join();
    EXPECT_EQ(O_E_NOT_OPEN, rc.Num()) << DumpOf(rc);
    EXPECT_NE(std::string::npos, DumpOf(rc).find("Connecting is stopped.")) << DumpOf(rc);
    EXPECT_EQ(1, peer.Connections());
    EXPECT_FALSE(connection.IsConnected());
    EXPECT_TRUE(connection.Connect().Failed());
    // Nothing held: StopSession does nothing.
    EXPECT_EQ(O_S_OK, connection.Disconnect().Num());
    connection.StopSession();
    EXPECT_EQ(1, peer.Connections());
}

// Calls waiting on a session that another thread stops fail as unanswered (the retry rule may
// repeat them); the stopped session no longer counts as connected, so the next fetch connects
// anew, and a Disconnect after a stop has nothing left to fail.
TEST_F(ClientConnectionTest, AStopEndsTheWaitingCallsUnansweredAndTheNextFetchConnectsAnew)
{
    CCountingPeer peer(SocketPath(), false, {"plugin-service"});
    CIpcClientConnection connection;
    SetAddressOf(&connection);
    SpPluginService service;
    RetCodeFull rc = connection.GetObjectT<ps::PluginService>(L"plugin-service", &service);
    ASSERT_EQ(O_S_OK, rc.Num()) << DumpOf(rc);
    constexpr int kCallers = 4;
    std::vector<RetCodeFull> failures(kCallers);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&service, &failures, i] {
            try {
                service->IsVersioningAllowed(L"/f");
                failures[static_cast<size_t>(i)].Set(O_S_OK);
            } catch (const RetCodeFull& thrown) {
                failures[static_cast<size_t>(i)] = thrown;
            }
        });
    }
    EXPECT_TRUE(Eventually([&] {
        return peer.MethodCalls() == kCallers;
    }));
    connection.StopSession();
    for (std::thread& caller : callers) {
        caller.join();
    }
    for (const RetCodeFull& failure : failures) {
        EXPECT_TRUE(failure.Failed());
        EXPECT_TRUE(failure.IsUnanswered()) << DumpOf(failure);
    }
    EXPECT_FALSE(connection.IsConnected());

    SpPluginService again;
    rc = connection.GetObjectT<ps::PluginService>(L"plugin-service", &again);
    ASSERT_EQ(O_S_OK, rc.Num()) << DumpOf(rc);
    EXPECT_TRUE(connection.IsConnected());
    EXPECT_EQ(2, peer.Connections());
    EXPECT_EQ(2, peer.GetObjects());
    connection.StopSession();
    EXPECT_EQ(O_S_OK, connection.Disconnect().Num());
    service.Release();
    again.Release();
}

// A frame refused by this side ends its session for good: the answer queued behind it reaches
// no caller, every waiting call fails as unanswered, and the next fetch connects anew.
TEST_F(ClientConnectionTest, AfterARefusedFrameTheWaitingCallsFailUnansweredAndTheNextFetchConnectsAnew)
{
    constexpr int kCallers = 4;
    CCountingPeer peer(SocketPath(), false, {"plugin-service"}, ESilence::None, kCallers);
    CIpcClientConnection connection;
    SetAddressOf(&connection);
    SpPluginService service;
    RetCodeFull rc = connection.GetObjectT<ps::PluginService>(L"plugin-service", &service);
    ASSERT_EQ(O_S_OK, rc.Num()) << DumpOf(rc);
    std::vector<RetCodeFull> failures(kCallers);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&service, &failures, i] {
            try {
                service->IsVersioningAllowed(L"/f");
                failures[static_cast<size_t>(i)].Set(O_S_OK);
            } catch (const RetCodeFull& thrown) {
                failures[static_cast<size_t>(i)] = thrown;
            }
        });
    }
    for (std::thread& caller : callers) {
        caller.join();
    }
    for (const RetCodeFull& failure : failures) {
        EXPECT_TRUE(failure.Failed()) << "a caller got the answer behind the refused frame";
        EXPECT_TRUE(failure.IsUnanswered()) << DumpOf(failure);
    }
    EXPECT_FALSE(connection.IsConnected());
    SpPluginService again;
    rc = connection.GetObjectT<ps::PluginService>(L"plugin-service", &again);
    ASSERT_EQ(O_S_OK, rc.Num()) << DumpOf(rc);
    EXPECT_EQ(2, peer.Connections());
    service.Release();
    again.Release();
    EXPECT_EQ(O_S_OK, connection.Disconnect().Num());
}

// The close of a reconnect keeps the limit set for it: a peer that never answers that close
// holds the fetch up only that long (the default would be minutes).
TEST_F(ClientConnectionTest, AReconnectClosesWithinItsOwnLimit)
{
    CCountingPeer peer(SocketPath(), false, {}, ESilence::Closes);
    CIpcClientConnection connection;
    connection.SetReconnectCloseTimeoutMs(100);
    SetAddressOf(&connection);
    SpPluginService service;
    const RetCodeFull rc = connection.GetObjectT<ps::PluginService>(L"plugin-service", &service);
    EXPECT_EQ(O_E_FAILURE, rc.Num()) << DumpOf(rc);
    EXPECT_EQ(2, peer.GetObjects());
    EXPECT_EQ(2, peer.Connections());
    connection.Disconnect(100).Resume();
}

TEST_F(ClientConnectionTest, ARootObjectThatCannotBeHadIsAskedForOnceMoreAfterAReconnect)
{
    CCountingPeer peer(SocketPath(), false, {"plugin-service"});
    CIpcClientConnection connection;
    SetAddressOf(&connection);
    SpPluginService service;
    const RetCodeFull rc = connection.GetObjectT<ps::PluginService>(L"no-such-service", &service);
    EXPECT_EQ(O_E_FAILURE, rc.Num());
    const std::string dump = DumpOf(rc);
    EXPECT_EQ(1u, Occurrences(dump, "no such object")) << dump;
    EXPECT_FALSE(service.IsValid());
    EXPECT_TRUE(Eventually([&] {
        return peer.Connections() == 2;
    }));
    EXPECT_EQ(2, peer.GetObjects());
    // The second connection stays open; the next fetch uses it.
    EXPECT_TRUE(connection.IsConnected());
    EXPECT_EQ(O_S_OK, connection.GetObjectT<ps::PluginService>(L"plugin-service", &service).Num());
    EXPECT_EQ(2, peer.Connections());
    service.Release();
    EXPECT_EQ(O_S_OK, connection.Disconnect().Num());
}

TEST_F(ClientConnectionTest, AnUnregisteredInterfaceFailsEveryTime)
{
    class IUnregistered : public oipc::FRemotable {
    public:
        static const char* GetClassName() { return "com.example.Unregistered"; }
    };
    CCountingPeer peer(SocketPath(), false, {"plugin-service"});
    CIpcClientConnection connection;
    SetAddressOf(&connection);
    oipc::SpT<IUnregistered>::Type object;
    const RetCodeFull rc = connection.GetObjectT<IUnregistered>(L"plugin-service", &object);
    EXPECT_EQ(O_E_BAD_TYPEID, rc.Num()) << DumpOf(rc);
    EXPECT_EQ(0, peer.GetObjects());
    EXPECT_EQ(O_S_OK, connection.Disconnect().Num());
}

TEST_F(ClientConnectionTest, ReconnectOnAnEmptyObjectOnlyConnects)
{
    CCountingPeer peer(SocketPath(), false, {});
    CIpcClientConnection connection;
    SetAddressOf(&connection);
    EXPECT_EQ(O_S_OK, connection.Reconnect().Num());
    EXPECT_TRUE(connection.IsConnected());
    EXPECT_EQ(1, peer.Connections());
    EXPECT_EQ(O_S_OK, connection.Reconnect().Num());
    EXPECT_TRUE(Eventually([&] {
        return peer.Connections() == 2;
    }));
    EXPECT_EQ(O_S_OK, connection.Disconnect().Num());
}

// The whole road against the framework's own server: fetch, call, the server ending the
// session, the next fetch reconnecting.
TEST_F(ClientConnectionTest, AfterTheServerEndsTheSessionTheNextFetchReconnects)
{
    CSimpleSmartPtrT<CServedPluginService> served(new CServedPluginService());
    CSimpleSmartPtrT<oipc::CLocalSocketServer> server = StartServer(served);
    CIpcClientConnection connection;
    SetAddressOf(&connection);
    SpPluginService service;
    RetCodeFull rc = connection.GetObjectT<ps::PluginService>(ps::PluginService::get_IPC_ROOT_NAME(), &service);
    ASSERT_EQ(O_S_OK, rc.Num()) << DumpOf(rc);
    EXPECT_EQ(2, service->IsVersioningAllowed(L"/f"));

    rc = server->Shutdown(500000);
    EXPECT_EQ(O_S_OK, rc.Num()) << DumpOf(rc);
    server.Release();
    EXPECT_TRUE(Eventually([&] {
        return !connection.IsConnected();
    }));
    // The old proxy stays an object, but its calls fail.
    EXPECT_THROW(service->IsVersioningAllowed(L"/f"), opl::RetCodeFull);

    server = StartServer(served);
    SpPluginService again;
    rc = connection.GetObjectT<ps::PluginService>(L"plugin-service", &again);
    ASSERT_EQ(O_S_OK, rc.Num()) << DumpOf(rc);
    EXPECT_TRUE(connection.IsConnected());
    EXPECT_NE(static_cast<ps::PluginService*>(service), static_cast<ps::PluginService*>(again));
    opl::CSimpleSmartPtrT<ps::NodeInfo> node = again->GetNodeInfo(L"/Volumes/D/f.txt");
    ASSERT_TRUE(node.IsValid());
    EXPECT_EQ("/Volumes/D/f.txt", sockettest::Narrow(node->Path));

    service.Release();
    again.Release();
    EXPECT_EQ(O_S_OK, connection.Disconnect().Num());
    EXPECT_EQ(O_S_OK, server->Shutdown(500000).Num());
}

// The options app's listener goes to the agent twice under one servant id; the agent's close
// request arrives on a worker thread of the app's session, and when the agent lets the
// listener go, its servant goes and releases it.
TEST_F(ClientConnectionTest, ACloseListenerIsCalledBackOnAPoolThreadAndReleased)
{
    CSimpleSmartPtrT<CServedPluginService> served(new CServedPluginService());
    CSimpleSmartPtrT<oipc::CLocalSocketServer> server = StartServer(served);
    CIpcClientConnection connection;
    SetAddressOf(&connection);
    SpPluginService service;
    RetCodeFull rc = connection.GetObjectT<ps::PluginService>(L"plugin-service", &service);
    ASSERT_EQ(O_S_OK, rc.Num()) << DumpOf(rc);

    CSimpleSmartPtrT<CAppCloseListener> listener(new CAppCloseListener());
    service->unregisterCloseListener();
    service->registerCloseListener(listener, L"/f");
    service->registerCloseListener(listener, L"/f");
    EXPECT_EQ(2, listener->Count()); // the test and the servant

    ASSERT_TRUE(served->RequestClose());
    EXPECT_EQ(1, listener->Calls());
    EXPECT_NE(std::this_thread::get_id(), listener->Thread());

    // The agent drops its proxy: one release of both references removes the servant.
    service->unregisterCloseListener();
    EXPECT_TRUE(Eventually([&] {
        return listener->Count() == 1;
    }));
    EXPECT_FALSE(served->RequestClose());

    service.Release();
    EXPECT_EQ(O_S_OK, connection.Disconnect().Num());
    EXPECT_EQ(O_S_OK, server->Shutdown(500000).Num());
}

// A socket path must fit the 104-byte field of a socket address with its terminating NUL.
TEST_F(ClientConnectionTest, ASocketPathBeyond103BytesIsRefused)
{
    const std::string path = m_Dir.Path(std::string(104 - m_Dir.Path().size() - 1, 'p'));
    ASSERT_EQ(104u, path.size());
    CIpcClientConnection connection;
    opl::CStrW address = Address(path);
    connection.SetAddress(address);
    SpPluginService service;
    const RetCodeFull rc = connection.GetObjectT<ps::PluginService>(L"plugin-service", &service);
    EXPECT_EQ(O_E_INVALID_NAME, rc.Num()) << DumpOf(rc);
    EXPECT_FALSE(connection.IsConnected());
}

TEST_F(ClientConnectionTest, APeerOfAnotherUserIsRefused)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "switching to another user id needs root";
    }
    ASSERT_EQ(0, ::chmod(m_Dir.Path().c_str(), 0777));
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
            // Both attempts connect and are refused before the client sends anything.
            for (int attempt = 0; attempt < 2; ++attempt) {
                const int accepted = ::accept(listening, nullptr, nullptr);
                if (accepted == -1) {
                    return 4;
                }
                char buffer[1];
                if (::read(accepted, buffer, 1) != 0) {
                    return 5;
                }
                ::close(accepted);
            }
            return 0;
        },
        &readyRead);
    ASSERT_GT(child, 0);
    char byte = 0;
    ASSERT_EQ(1, ::read(readyRead, &byte, 1));
    ::close(readyRead);

    CIpcClientConnection connection;
    SetAddressOf(&connection);
    SpPluginService service;
    const RetCodeFull rc = connection.GetObjectT<ps::PluginService>(L"plugin-service", &service);
    EXPECT_EQ(O_E_ACCESS_DENIED, rc.Num()) << DumpOf(rc);
    EXPECT_FALSE(service.IsValid());
    EXPECT_FALSE(connection.IsConnected());
    EXPECT_EQ(0, sockettest::WaitForChild(child));
}

} // namespace
