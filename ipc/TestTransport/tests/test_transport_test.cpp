// The in-process test transports as the root hands them out: clients that never connect and
// servers that only keep a listening flag.

#include <string>

#include <gtest/gtest.h>

#include "ipc/Core/IpcClient.h"
#include "ipc/Core/IpcRoot.h"
#include "ipc/Core/IpcServer.h"
#include "ipc/LocalSocketTransport/LocalSocketClient.h"
#include "ipc/TestTransport/TestTransport.h"
#include "opl/encode/StrConv.h"

namespace {

using oipc::CIpcClient;
using oipc::CIpcServer;
using opl::CSimpleSmartPtrT;
using opl::RetCodeFull;

// The dump of rc in UTF-8.
std::string DumpOf(const RetCodeFull& rc)
{
    // A failed conversion is recorded as a non-fatal expectation. An empty result gives an empty
    // std::string without the call to Get.
    opl::CStrA utf8;
    EXPECT_TRUE(opl::CStrConv::UtfWToUtf8(opl::CStrW(rc.Dump()), utf8).Succeeded());
    return utf8.IsEmpty() ? std::string() : std::string(utf8.Get(), utf8.Length());
}

TEST(TestTransportTest, ClientsNeverConnect)
{
    struct Case {
        const wchar_t* address;
        const char* where;
    };
    const Case cases[] = {
        {L"test://serialize", "Where: CTestSerIpcClient::Connect [opl::RetCode(CTestSerIpcClient::*PFN)()]"},
        {L"test://plain", "Where: CTestIpcClient::Connect [opl::RetCode(CTestIpcClient::*PFN)()]"},
    };
    CSimpleSmartPtrT<oipc::CIpcRoot> root;
    ASSERT_EQ(oipc::CIpcRoot::CreateIpcRoot(&root), O_S_OK);
    for (const Case& item : cases) {
        SCOPED_TRACE(testing::Message() << item.address);
        CSimpleSmartPtrT<CIpcClient> client;
        ASSERT_EQ(root->ObtainClient(item.address, &client), O_S_OK);
        RetCodeFull rc = client->Connect();
        EXPECT_EQ(rc, O_E_UNEXPECTED_CALL);
        const std::string dump = DumpOf(rc);
        EXPECT_NE(dump.find(item.where), std::string::npos) << dump;
        EXPECT_FALSE(client->IsConnected());
        EXPECT_FALSE(client->GetSession().IsValid());
        // Closing an unconnected client succeeds, and so does closing it a second time.
        EXPECT_EQ(client->Close(500000), O_S_OK);
        EXPECT_EQ(client->Close(500000), O_S_OK);
    }
}

TEST(TestTransportTest, FetchingFromAnUnconnectedClientFails)
{
    CSimpleSmartPtrT<oipc::CIpcRoot> root;
    ASSERT_EQ(oipc::CIpcRoot::CreateIpcRoot(&root), O_S_OK);
    CSimpleSmartPtrT<CIpcClient> client;
    ASSERT_EQ(root->ObtainClient(L"test://", &client), O_S_OK);
    // A local remotable type that exists only to instantiate GetObject; the unconnected client
    // fails with O_E_NOT_OPEN before the class name is ever used.
    struct INever : oipc::FRemotable {
        static const char* GetClassName() { return "test.Never"; }
    };
    oipc::SpT<INever>::Type never;
    RetCodeFull rc = client->GetObject<INever>("anything", &never);
    EXPECT_EQ(rc, O_E_NOT_OPEN);
    EXPECT_NE(DumpOf(rc).find("Client is not connected."), std::string::npos);
    EXPECT_FALSE(never.IsValid());
}

TEST(TestTransportTest, FactoriesAcceptOnlyTheirPrefixAtTheStart)
{
    struct Case {
        const wchar_t* address;
        bool serialize;
        bool plain;
        bool local;
    };
    const Case cases[] = {
        {L"test://serialize", true, true, false},
        {L"test://serialize2", true, true, false},
        {L"test://", false, true, false},
        {L"xtest://", false, false, false},
        {L"localsocket://p", false, false, true},
        {L"a localsocket://p", false, false, false},
        {L"", false, false, false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(testing::Message() << item.address);
        CSimpleSmartPtrT<CIpcClient> client;
        EXPECT_EQ(oipc::CTestSerIpcClient::CreateClient(item.address, &client) == O_S_OK, item.serialize);
        EXPECT_EQ(client.IsValid(), item.serialize);
        // Release between factories, so IsValid reflects only the next factory's output.
        client.Release();
        EXPECT_EQ(oipc::CTestIpcClient::CreateClient(item.address, &client) == O_S_OK, item.plain);
        EXPECT_EQ(client.IsValid(), item.plain);
        client.Release();
        EXPECT_EQ(oipc::CLocalSocketClient::CreateClient(item.address, &client) == O_S_OK, item.local);
        EXPECT_EQ(client.IsValid(), item.local);
        client.Release();

        CSimpleSmartPtrT<CIpcServer> server;
        EXPECT_EQ(oipc::CTestSerIpcServer::CreateServer(item.address, &server) == O_S_OK, item.serialize);
        EXPECT_EQ(server.IsValid(), item.serialize);
        server.Release();
        EXPECT_EQ(oipc::CTestIpcServer::CreateServer(item.address, &server) == O_S_OK, item.plain);
        EXPECT_EQ(server.IsValid(), item.plain);
    }
}

TEST(TestTransportTest, DeclinedAddressesGiveFalse)
{
    CSimpleSmartPtrT<CIpcClient> client;
    EXPECT_EQ(oipc::CTestIpcClient::CreateClient(L"other://", &client), O_S_FALSE);
    CSimpleSmartPtrT<CIpcServer> server;
    EXPECT_EQ(oipc::CTestSerIpcServer::CreateServer(L"test://", &server), O_S_FALSE);
    EXPECT_FALSE(client.IsValid());
    EXPECT_FALSE(server.IsValid());
}

TEST(TestTransportTest, ServersOnlyKeepAListeningFlag)
{
    // The servers are built directly, without a root.
    CSimpleSmartPtrT<oipc::CTestSerIpcServer> serialize(new oipc::CTestSerIpcServer(L"test://serialize"));
    CSimpleSmartPtrT<oipc::CTestIpcServer> plain(new oipc::CTestIpcServer(L"test://x"));
    // Stopping a server that never listened succeeds and leaves the flag false.
    EXPECT_EQ(plain->StopListening(), O_S_OK);
    EXPECT_FALSE(plain->IsListening());
    // Calling Listen a second time also succeeds.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(serialize->Listen(), O_S_OK);
        EXPECT_EQ(plain->Listen(), O_S_OK);
    }
    EXPECT_TRUE(serialize->IsListening());
    EXPECT_TRUE(plain->IsListening());
    // Stop without sessions gives what StopListening gave.
    EXPECT_EQ(plain->Stop(500000), O_S_OK);
    EXPECT_FALSE(plain->IsListening());
    // Destruction stops a listening server and returns at once.
    serialize.Release();
    plain.Release();
}

} // namespace
