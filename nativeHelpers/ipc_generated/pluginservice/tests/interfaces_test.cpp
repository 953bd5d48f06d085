/*
 * Tests the generated proxies and servants of the plug-in interfaces against scripted wire
 * traffic. Each local object derives from CLocalObjectT, notes its call through Enter and answers
 * with fixed values. Each interface has a table of MethodCase rows: wire name, expected argument
 * bytes, reply bytes, a call through the interface, its expected rendered result, and the call the
 * local object should note. RunProxyCases and RunServantCases drive the same table from both
 * sides. Further tests cover null and empty answers, unmatched names, arguments that arrive as
 * none, listener export with reference counts, method-less interfaces and type-info registration.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "nativeHelpers/ipc_generated/odagent/odagent_f.h"
#include "nativeHelpers/ipc_generated/odagent/odagent_p.h"
#include "nativeHelpers/ipc_generated/odagent/odagent_s.h"
#include "nativeHelpers/ipc_generated/pluginservice/tests/PluginTestObjects.h"

using namespace plugintest;
using namespace stubtest;
using namespace com::olvane::client::drive::agent::services::pluginservice;
using plugintest::Render;
using stubtest::Render;

namespace {

// ---- local objects: each notes its call and answers with fixed values ----------------------

class CLocalRemoteAttributes final : public CLocalObjectT<RemoteAttributesProvider> {
public:
    // The second item is null so that the array path for a null element is taken; the row expects
    // the reply as the count 2, an attribute block and I32(0), rendered "[{a,,,1}|null]".
    opl::CSimpleSmartPtrT<CAttributes> getRemoteAttributes() override
    {
        Enter("getRemoteAttributes()");
        return MakeArray<opl::CSimpleSmartPtrT<UIRemoteAttribute>>({Attribute(L"a", 1), nullptr});
    }
    void modifyRemoteAttributes(const CAttributes& attributes) override
    {
        Enter("modifyRemoteAttributes(" + std::to_string(attributes.GetSize()) + ")");
    }
    // Answers 2 rather than 0 or 1, so the tests can see the byte come back unchanged as "b:2".
    unsigned char validateRemoteAttribute(const UIRemoteAttribute& attribute) override
    {
        Enter("validateRemoteAttribute(" + Narrow(attribute.Text1) + ")");
        return 2;
    }
    opl::CStrW getCustomRemoteAttributeNamespace() override
    {
        Enter("getCustomRemoteAttributeNamespace()");
        return L"ns";
    }
};

class CLocalDriveOptions final : public CLocalObjectT<DriveOptionsProvider> {
public:
    opl::CSimpleSmartPtrT<CDescriptors> GetWebUILinks(const opl::CStrW& path) override
    {
        Enter("GetWebUILinks(" + Narrow(path) + ")");
        // Two descriptors, which the GetWebUILinks row expects rendered in this order as two
        // blocks joined by "|".
        return MakeArray<opl::CSimpleSmartPtrT<UIControlDescriptor>>({Descriptor(L"web"), Descriptor(L"history")});
    }
    opl::CSimpleSmartPtrT<UIControlDescriptor> GetCreateMarkattachUIDesc(const opl::CStrW& path) override
    {
        return Answer("GetCreateMarkattachUIDesc", path);
    }
    opl::CSimpleSmartPtrT<UIControlDescriptor> GetLockUIDesc(const opl::CStrW& path) override
    {
        return Answer("GetLockUIDesc", path);
    }
    opl::CSimpleSmartPtrT<UIControlDescriptor> GetEnableVersioningUIDesc(const opl::CStrW& path) override
    {
        return Answer("GetEnableVersioningUIDesc", path);
    }
    opl::CSimpleSmartPtrT<UIControlDescriptor> GetDisableVersioningUIDesc(const opl::CStrW& path) override
    {
        return Answer("GetDisableVersioningUIDesc", path);
    }
    opl::CSimpleSmartPtrT<UIControlDescriptor> GetCheckOutUIDesc(const opl::CStrW& path) override
    {
        return Answer("GetCheckOutUIDesc", path);
    }
    opl::CSimpleSmartPtrT<UIControlDescriptor> GetUndoCheckOutUIDesc(const opl::CStrW& path) override
    {
        return Answer("GetUndoCheckOutUIDesc", path);
    }
    opl::CSimpleSmartPtrT<UIControlDescriptor> GetCheckInUIDesc(const opl::CStrW& path) override
    {
        return Answer("GetCheckInUIDesc", path);
    }
    opl::CSimpleSmartPtrT<UIControlDescriptor> GetVersionListUIDesc(const opl::CStrW& path) override
    {
        return Answer("GetVersionListUIDesc", path);
    }
    opl::CSimpleSmartPtrT<UIControlDescriptor> GetRefreshUIDesc(const opl::CStrW& path) override
    {
        return Answer("GetRefreshUIDesc", path);
    }
    // Answers 2 so that the byte is seen to arrive unchanged as "b:2".
    unsigned char IsDriveOptionDisabled() override
    {
        Enter("IsDriveOptionDisabled()");
        return 2;
    }

private:
    // Shared by the nine descriptor getters: notes the method name with the path and answers a
    // descriptor labelled "res". The table calls them with an empty path, so the noted call reads
    // like "GetLockUIDesc()".
    opl::CSimpleSmartPtrT<UIControlDescriptor> Answer(const std::string& method, const opl::CStrW& path)
    {
        Enter(method + "(" + Narrow(path) + ")");
        return Descriptor(L"res");
    }
};

class CLocalCloseListener final : public CLocalObjectT<CloseListener> {
public:
    // The interface's only method; its row expects the call noted as "closeDialogRequest()" with a
    // void reply.
    void closeDialogRequest() override { Enter("closeDialogRequest()"); }
};

class CLocalPluginService final : public CLocalObjectT<PluginService> {
public:
    opl::CSimpleSmartPtrT<CDescriptors> queryContextMenu(const CTexts& paths) override
    {
        // Joins the paths with commas, so the noted call reads "queryContextMenu(/a,/b)" for the
        // two paths the table sends.
        std::string names;
        for (int index = 0; index < paths.GetSize(); ++index) {
            names += (index == 0 ? "" : ",") + Narrow(paths[index]);
        }
        Enter("queryContextMenu(" + names + ")");
        return MakeArray<opl::CSimpleSmartPtrT<UIControlDescriptor>>({Descriptor(L"menu")});
    }
    opl::CSimpleSmartPtrT<CommandContext> invokeCommand(const CommandContext& context) override
    {
        Enter("invokeCommand(" + std::to_string(context.Status) + "," + std::to_string(context.CommandId) + ")");
        // Answers status 7 with the same command id, so a call sent as (1,5) renders as
        // "{7,5,null,null}" and the reply can be told apart from the argument.
        return Context(7, context.CommandId);
    }
    int getRemoteAttributeTabSetting() override
    {
        Enter("getRemoteAttributeTabSetting()");
        return 42;
    }
    opl::CSimpleSmartPtrT<RemoteAttributesProvider> getRemoteAttributesProvider(const opl::CStrW& path) override
    {
        Enter("getRemoteAttributesProvider(" + Narrow(path) + ")");
        // Makes a fresh local object on each call; the table expects it to go out as the exported
        // id I64(1) and a proxy to render it as "proxy:1".
        return new CLocalRemoteAttributes();
    }
    opl::CSimpleSmartPtrT<DriveOptionsProvider> getOlvaneOptionProvider() override
    {
        Enter("getOlvaneOptionProvider()");
        return new CLocalDriveOptions();
    }
    unsigned char IsNodeOnDrive(const opl::CStrW& path) override
    {
        // Answers 2, which the table matches with the Byte(2) reply.
        Enter("IsNodeOnDrive(" + Narrow(path) + ")");
        return 2;
    }
    opl::CSimpleSmartPtrT<NodeInfo> GetNodeInfo(const opl::CStrW& path) override
    {
        Enter("GetNodeInfo(" + Narrow(path) + ")");
        // Only Path and Flag13 are set, and NodeBlock mirrors this byte for byte.
        opl::CSimpleSmartPtrT<NodeInfo> node(NodeInfo::CreateInstance());
        node->Path = path;
        node->Flag13 = 1;
        return node;
    }
    opl::CSimpleSmartPtrT<InfoTip> GetNodeInfoTip(const opl::CStrW& path) override
    {
        // Only Text2 is set; Flag1 stays as created, is written as Byte(0) in the reply block, and
        // renders as "{0,tip}".
        Enter("GetNodeInfoTip(" + Narrow(path) + ")");
        opl::CSimpleSmartPtrT<InfoTip> tip(InfoTip::CreateInstance());
        tip->Text2 = L"tip";
        return tip;
    }
    void registerCloseListener(CloseListener* listener, const opl::CStrW& path) override
    {
        // RenderObject notes a null listener as "null", as in "registerCloseListener(null,/p)".
        Enter("registerCloseListener(" + RenderObject(listener) + "," + Narrow(path) + ")");
    }
    void unregisterCloseListener() override { Enter("unregisterCloseListener()"); }
    unsigned char IsVersioningAllowed(const opl::CStrW& path) override
    {
        Enter("IsVersioningAllowed(" + Narrow(path) + ")");
        return 2;
    }
};

// Lambdas for void methods return this, so their result compares against "void" like any other
// result.
std::string Void()
{
    return "void";
}

// The field order follows Render for NodeInfo: the path, three flag bytes, four strings, an I32, a
// string and three more bytes, the last 1 for Flag13 as GetNodeInfo sets it.
Bytes NodeBlock(const std::string& path)
{
    return Block(Cat({Str(path), Byte(0), Byte(0), Byte(0), Str(""), Str(""), Str(""), Str(""), I32(0), Str(""),
                      Byte(0), Byte(0), Byte(1)}));
}

// ---- PluginService ---------------------------------------------------------------------------

const std::vector<MethodCase<PluginService>> kPluginServiceCases = {
    {"queryContextMenu_string[]", Cat({I32(2), Str("/a"), Str("/b")}), Cat({I32(1), PlainDescriptor("menu")}),
     [](PluginService& p) {
         // The arguments are the count 2 and each path; the reply is the count 1 and one plain
         // descriptor.
         return RenderArray(p.queryContextMenu(*MakeArray<opl::CStrW>({L"/a", L"/b"})));
     },
     "[{0,0,menu,null,null,null,null,null}]", "queryContextMenu(/a,/b)"},
    {"invokeCommand_com.olvane.client.drive.agent.services.pluginservice.CommandContext", PlainContext(1, 5),
     PlainContext(7, 5),
     [](PluginService& p) {
         // The argument bytes are PlainContext(1, 5) and the reply PlainContext(7, 5), both with
         // the two arrays absent.
         return Render(p.invokeCommand(*Context(1, 5)));
     },
     "{7,5,null,null}", "invokeCommand(1,5)"},
    {"getRemoteAttributeTabSetting",
     {},
     I32(42),
     [](PluginService& p) {
         // The expected texts show stubtest::Render prefixing an int with "i:", a byte with "b:"
         // and a string with "s:".
         return Render(p.getRemoteAttributeTabSetting());
     },
     "i:42",
     "getRemoteAttributeTabSetting()"},
    {"getRemoteAttributesProvider_string", Str("/p"), I64(1),
     [](PluginService& p) {
         // An exported object goes out as its I64 id; the proxy side renders the object it makes
         // from id 1 as "proxy:1".
         return Render(p.getRemoteAttributesProvider(L"/p"));
     },
     "proxy:1", "getRemoteAttributesProvider(/p)"},
    {"getOlvaneOptionProvider",
     {},
     I64(1),
     [](PluginService& p) {
         // The method takes no arguments, so the argument bytes are empty and only the I64 id
         // comes back.
         return Render(p.getOlvaneOptionProvider());
     },
     "proxy:1",
     "getOlvaneOptionProvider()"},
    {"IsNodeOnDrive_string", Str("/p"), Byte(2),
     [](PluginService& p) {
         return Render(p.IsNodeOnDrive(L"/p"));
     },
     "b:2", "IsNodeOnDrive(/p)"},
    {"GetNodeInfo_string", Str("/p"), NodeBlock("/p"),
     [](PluginService& p) {
         return Render(p.GetNodeInfo(L"/p"));
     },
     "{/p,000,,,,,0,,001}", "GetNodeInfo(/p)"},
    {"GetNodeInfoTip_string", Str("/p"), Block(Cat({Byte(0), Str("tip")})),
     [](PluginService& p) {
         return Render(p.GetNodeInfoTip(L"/p"));
     },
     "{0,tip}", "GetNodeInfoTip(/p)"},
    {"registerCloseListener_com.olvane.client.drive.agent.services.pluginservice.CloseListener_string",
     Cat({I64(0), Str("/p")}),
     {},
     [](PluginService& p) {
         // A null listener is sent as I64(0) ahead of the path.
         p.registerCloseListener(nullptr, L"/p");
         return Void();
     },
     "void",
     "registerCloseListener(null,/p)"},
    {"unregisterCloseListener",
     {},
     {},
     [](PluginService& p) {
         // No arguments and no return value, so both byte fields are empty.
         p.unregisterCloseListener();
         return Void();
     },
     "void",
     "unregisterCloseListener()"},
    {"IsVersioningAllowed_string", Str("/p"), Byte(2),
     [](PluginService& p) {
         return Render(p.IsVersioningAllowed(L"/p"));
     },
     "b:2", "IsVersioningAllowed(/p)"},
};

TEST(PluginServiceProxy, EveryMethod)
{
    // The same rows drive the proxy here and the servant in the next test.
    RunProxyCases(kPluginServiceCases);
}

TEST(PluginServiceServant, EveryMethod)
{
    RunServantCases<PluginService, CPluginServiceServant, CLocalPluginService>(kPluginServiceCases,
                                                                               "CPluginServiceServant");
}

TEST(PluginServiceInterface, Names)
{
    EXPECT_STREQ(L"plugin-service", PluginService::get_IPC_ROOT_NAME());
    const struct {
        const char* got;
        const char* expected;
    } names[] = {
        {PluginService::GetClassName(), "com.olvane.client.drive.agent.services.pluginservice.PluginService"},
        {CloseListener::GetClassName(), "com.olvane.client.drive.agent.services.pluginservice.CloseListener"},
        {DriveOptionsProvider::GetClassName(),
         "com.olvane.client.drive.agent.services.pluginservice.DriveOptionsProvider"},
        {RemoteAttributesProvider::GetClassName(),
         "com.olvane.client.drive.agent.services.pluginservice.RemoteAttributesProvider"},
        {NodeInfoConst::GetClassName(), "com.olvane.client.drive.agent.services.pluginservice.NodeInfoConst"},
        {CommandContextConst::GetClassName(),
         "com.olvane.client.drive.agent.services.pluginservice.CommandContextConst"},
        {UIControlDescriptorConst::GetClassName(),
         "com.olvane.client.drive.agent.services.pluginservice.UIControlDescriptorConst"},
        {UIRemoteAttributeConst::GetClassName(),
         "com.olvane.client.drive.agent.services.pluginservice.UIRemoteAttributeConst"},
    };
    // Each generated class name must equal its full dotted name.
    for (const auto& each : names) {
        EXPECT_STREQ(each.expected, each.got);
    }
}

// Null answers are no failure; the flag bytes come back as sent.
TEST(PluginServiceProxy, NullAnswersAreNoFailure)
{
    CSessionScope session;
    opl::CSimpleSmartPtrT<PluginService> proxy = ProxyOf<PluginService>(session, kProxyId);
    // Replies are taken in call order. I32(0) makes GetNodeInfo null, I64(0) makes the provider
    // null, I32(-1) makes the context-menu array null, and I32(0) makes the invokeCommand context
    // null.
    session->Script(ReturnValue(I32(0)));
    session->Script(ReturnValue(I64(0)));
    session->Script(ReturnValue(I32(-1)));
    session->Script(ReturnValue(I32(0)));
    EXPECT_EQ("null", Render(proxy->GetNodeInfo(L"/p")));
    EXPECT_EQ("null", Render(proxy->getOlvaneOptionProvider()));
    // An empty path list still makes a request, recorded as the third one.
    EXPECT_EQ("null", RenderArray(proxy->queryContextMenu(*MakeArray<opl::CStrW>({}))));
    EXPECT_EQ("null", Render(proxy->invokeCommand(*Context(0, 0))));
    // The empty array is sent as the count 0 and no items.
    EXPECT_EQ(Hex(MethodCallBody(kProxyId, "queryContextMenu_string[]", I32(0))),
              Hex(Encoded(*session->Requests()[2])));
}

// An answer that names this side's own exported object gives back that object itself.
TEST(PluginServiceProxy, AnOwnObjectComesBackAsItself)
{
    CSessionScope session;
    opl::CSimpleSmartPtrT<PluginService> proxy = ProxyOf<PluginService>(session, kProxyId);
    opl::CSimpleSmartPtrT<CLocalDriveOptions> local(new CLocalDriveOptions());
    oipc::SpServant servant;
    // Exporting the local provider through the servant manager gives it a servant id that the
    // reply can name.
    ASSERT_TRUE(
        session->GetServantManager()
            ->Get(TypeInfoOf(DriveOptionsProvider::GetClassName()), static_cast<DriveOptionsProvider*>(local), &servant)
            .Succeeded());
    // The negated servant id names this side's own object, so the proxy call gives back the local
    // pointer rather than a new proxy.
    session->Script(ReturnValue(I64(-servant->GetId())));
    // -55 names no servant on this side, so the second call throws O_E_NOT_FOUND.
    session->Script(ReturnValue(I64(-55)));
    EXPECT_EQ(static_cast<DriveOptionsProvider*>(local),
              static_cast<DriveOptionsProvider*>(proxy->getOlvaneOptionProvider()));
    try {
        proxy->getOlvaneOptionProvider();
        ADD_FAILURE() << "no exception";
    } catch (const opl::RetCodeFull& thrown) {
        EXPECT_EQ(O_E_NOT_FOUND, thrown.Num()) << DumpOf(thrown);
    }
}

TEST(PluginServiceServant, StructureAndArrayArgumentsThatArriveAsNoneAreRefused)
{
    // The none forms are I32(-1) for an array argument and I32(0) for a structure argument.
    const struct {
        const char* wireName;
        Bytes arguments;
    } cases[] = {
        {"queryContextMenu_string[]", I32(-1)},
        {"invokeCommand_com.olvane.client.drive.agent.services.pluginservice.CommandContext", I32(0)},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.wireName);
        CSessionScope session;
        opl::CSimpleSmartPtrT<CLocalPluginService> object(new CLocalPluginService());
        oipc::SpServant servant(new CPluginServiceServant(kServantId, session.Session(), object));
        oipc::SpMessage reply;
        // Invoke itself succeeds. The refusal travels in the reply as an opl::RetCode exception
        // carrying 0x1023, and "(none)" shows that the local object was never called.
        EXPECT_TRUE(servant->Invoke(IncomingCall(kServantId, each.wireName, each.arguments), &reply).Succeeded());
        EXPECT_EQ("(none)", object->Last());
        EXPECT_EQ("opl::RetCode", ExceptionOf(reply).first);
        EXPECT_NE(std::string::npos, ExceptionOf(reply).second.find("0x1023")) << ExceptionOf(reply).second;
    }
}

TEST(PluginServiceServant, NamesThatAreNotWireNamesMatchNothing)
{
    // A wire name must match exactly. The bare name, another letter case, an extra parameter and
    // the empty name each fall through to the unknown-method reply with 0x1001.
    for (const char* name : {"IsNodeOnDrive", "GetNodeInfo", "getnodeinfo_string", "GetNodeInfo_string_string", ""}) {
        SCOPED_TRACE(name);
        CSessionScope session;
        opl::CSimpleSmartPtrT<CLocalPluginService> object(new CLocalPluginService());
        oipc::SpServant servant(new CPluginServiceServant(kServantId, session.Session(), object));
        oipc::SpMessage reply;
        EXPECT_TRUE(servant->Invoke(IncomingCall(kServantId, name, Str("/p")), &reply).Succeeded());
        EXPECT_EQ("(none)", object->Last());
        EXPECT_EQ("opl::RetCode", ExceptionOf(reply).first);
        EXPECT_NE(std::string::npos,
                  ExceptionOf(reply).second.find(std::string("Unknown method CPluginServiceServant::") + name))
            << ExceptionOf(reply).second;
        EXPECT_NE(std::string::npos, ExceptionOf(reply).second.find("0x1001"));
    }
}

// ---- CloseListener ---------------------------------------------------------------------------

const std::vector<MethodCase<CloseListener>> kCloseListenerCases = {
    {"closeDialogRequest",
     {},
     {},
     [](CloseListener& p) {
         p.closeDialogRequest();
         return Void();
     },
     "void",
     "closeDialogRequest()"},
};

TEST(CloseListenerProxy, EveryMethod)
{
    RunProxyCases(kCloseListenerCases);
}

TEST(CloseListenerServant, EveryMethod)
{
    RunServantCases<CloseListener, CCloseListenerServant, CLocalCloseListener>(kCloseListenerCases,
                                                                               "CCloseListenerServant");
}

TEST(CloseListenerServant, ArgumentsOfTheCallAreNotRead)
{
    CSessionScope session;
    opl::CSimpleSmartPtrT<CLocalCloseListener> object(new CLocalCloseListener());
    oipc::SpServant servant(new CCloseListenerServant(kServantId, session.Session(), object));
    oipc::SpMessage reply;
    // closeDialogRequest takes no parameters, so the bytes after the name (-2 and "x") are
    // ignored, and the void reply is I64(0) followed by an empty block.
    EXPECT_TRUE(
        servant->Invoke(IncomingCall(kServantId, "closeDialogRequest", Cat({I32(-2), Str("x")})), &reply).Succeeded());
    EXPECT_EQ("closeDialogRequest()", object->Last());
    EXPECT_EQ(Hex(Cat({I64(0), Block({})})), Hex(Encoded(*reply)));

    // Releases the first reply so that the second Invoke fills an empty pointer.
    reply.Release();
    // Adding a parameter suffix to a name that has no parameters makes it unknown.
    EXPECT_TRUE(servant->Invoke(IncomingCall(kServantId, "closeDialogRequest_string", Str("x")), &reply).Succeeded());
    EXPECT_NE(std::string::npos,
              ExceptionOf(reply).second.find("Unknown method CCloseListenerServant::closeDialogRequest_string"));
}

// The same listener passed twice in one session goes out under one id, and the peer's count
// of it goes down release by release.
TEST(CloseListenerExport, ExportedTwiceAndReleasedInSteps)
{
    CSessionScope session;
    opl::CSimpleSmartPtrT<PluginService> proxy = ProxyOf<PluginService>(session, kProxyId);
    opl::CSimpleSmartPtrT<CLocalCloseListener> listener(new CLocalCloseListener());
    // One empty reply for each of the two void calls.
    session->Script(ReturnValue({}));
    session->Script(ReturnValue({}));
    proxy->registerCloseListener(listener, L"/one");
    proxy->registerCloseListener(listener, L"/two");

    const std::vector<oipc::SpMessage> requests = session->Requests();
    // Exactly one request is sent per call; exporting the listener sends nothing of its own.
    ASSERT_EQ(2u, requests.size());
    const char* wireName =
        "registerCloseListener_com.olvane.client.drive.agent.services.pluginservice.CloseListener_string";
    // Both requests carry the listener as id 1, because the second export reuses the servant made
    // by the first.
    EXPECT_EQ(Hex(MethodCallBody(kProxyId, wireName, Cat({I64(1), Str("/one")}))), Hex(Encoded(*requests[0])));
    EXPECT_EQ(Hex(MethodCallBody(kProxyId, wireName, Cat({I64(1), Str("/two")}))), Hex(Encoded(*requests[1])));

    oipc::CServantManager* servants = session->GetServantManager();
    oipc::SpServant servant;
    ASSERT_EQ(O_S_OK, servants->Find(1, servant).Num());
    // Each export counted one peer reference, so the count is two.
    EXPECT_EQ(2, servant->GetPeerRefCount());
    // The servant filed under id 1 is the generated listener servant.
    EXPECT_NE(nullptr, dynamic_cast<CCloseListenerServant*>(static_cast<oipc::CIpcServant*>(servant)));
    servant.Release();

    // Release(1, 1) takes one reference from servant 1; after the second such call the count is
    // zero and Find answers O_S_FALSE.
    servants->Release(1, 1);
    ASSERT_EQ(O_S_OK, servants->Find(1, servant).Num());
    EXPECT_EQ(1, servant->GetPeerRefCount());
    servant.Release();

    servants->Release(1, 1);
    EXPECT_EQ(O_S_FALSE, servants->Find(1, servant).Num());
    // The servant has gone and with it its reference to the listener.
    EXPECT_EQ(2, listener->AddRef());
    EXPECT_EQ(1, listener->Release());

    // A new registration is a new servant under a new id.
    session->Script(ReturnValue({}));
    // Ids are not reused: the next export of the same listener goes out as id 2.
    proxy->registerCloseListener(listener, L"/three");
    EXPECT_EQ(Hex(MethodCallBody(kProxyId, wireName, Cat({I64(2), Str("/three")}))),
              Hex(Encoded(*session->Requests()[2])));
    // Releasing 5 from a count of 1 still removes the servant.
    servants->Release(2, 5);
    EXPECT_EQ(O_S_FALSE, servants->Find(2, servant).Num());
}

TEST(CloseListenerExport, ANullListenerIsSentAsZeroAndMakesNoServant)
{
    CSessionScope session;
    opl::CSimpleSmartPtrT<PluginService> proxy = ProxyOf<PluginService>(session, kProxyId);
    session->Script(ReturnValue({}));
    proxy->registerCloseListener(nullptr, L"/p");
    oipc::SpServant servant;
    // A null listener is sent as I64(0), so no servant is made and id 1 stays free.
    EXPECT_EQ(O_S_FALSE, session->GetServantManager()->Find(1, servant).Num());
}

// ---- DriveOptionsProvider --------------------------------------------------------------------

typedef opl::CSimpleSmartPtrT<UIControlDescriptor> (DriveOptionsProvider::*FDescriptorMethod)(const opl::CStrW&);

// Built at run time because nine getters share one shape. Each gets a row with the empty path as
// argument, the "res" descriptor as reply and "Name()" as the noted call.
std::vector<MethodCase<DriveOptionsProvider>> DriveOptionsCases()
{
    std::vector<MethodCase<DriveOptionsProvider>> cases = {
        {"GetWebUILinks_string", Str("/p"), Cat({I32(2), PlainDescriptor("web"), PlainDescriptor("history")}),
         [](DriveOptionsProvider& p) {
             // The reply is the count 2 followed by the two plain descriptor blocks.
             return RenderArray(p.GetWebUILinks(L"/p"));
         },
         "[{0,0,web,null,null,null,null,null}|{0,0,history,null,null,null,null,null}]", "GetWebUILinks(/p)"},
    };
    const struct {
        const char* name;
        FDescriptorMethod method;
    } descriptorMethods[] = {
        {"GetCreateMarkattachUIDesc", &DriveOptionsProvider::GetCreateMarkattachUIDesc},
        {"GetLockUIDesc", &DriveOptionsProvider::GetLockUIDesc},
        {"GetEnableVersioningUIDesc", &DriveOptionsProvider::GetEnableVersioningUIDesc},
        {"GetDisableVersioningUIDesc", &DriveOptionsProvider::GetDisableVersioningUIDesc},
        {"GetCheckOutUIDesc", &DriveOptionsProvider::GetCheckOutUIDesc},
        {"GetUndoCheckOutUIDesc", &DriveOptionsProvider::GetUndoCheckOutUIDesc},
        {"GetCheckInUIDesc", &DriveOptionsProvider::GetCheckInUIDesc},
        {"GetVersionListUIDesc", &DriveOptionsProvider::GetVersionListUIDesc},
        {"GetRefreshUIDesc", &DriveOptionsProvider::GetRefreshUIDesc},
    };
    for (const auto& each : descriptorMethods) {
        // Copied so that the lambda captures the member pointer by value; descriptorMethods is
        // local and is gone once the function returns the rows.
        const FDescriptorMethod method = each.method;
        cases.push_back({std::string(each.name) + "_string", Str(""), PlainDescriptor("res"),
                         [method](DriveOptionsProvider& p) {
                             return Render((p.*method)(L""));
                         },
                         "{0,0,res,null,null,null,null,null}", std::string(each.name) + "()"});
    }
    // IsDriveOptionDisabled takes no path, so it is added after the loop with empty argument
    // bytes.
    cases.push_back({"IsDriveOptionDisabled",
                     {},
                     Byte(2),
                     [](DriveOptionsProvider& p) {
                         return Render(p.IsDriveOptionDisabled());
                     },
                     "b:2",
                     "IsDriveOptionDisabled()"});
    return cases;
}

TEST(DriveOptionsProviderProxy, EveryMethod)
{
    RunProxyCases(DriveOptionsCases());
}

TEST(DriveOptionsProviderServant, EveryMethod)
{
    RunServantCases<DriveOptionsProvider, CDriveOptionsProviderServant, CLocalDriveOptions>(
        DriveOptionsCases(), "CDriveOptionsProviderServant");
}

TEST(DriveOptionsProviderProxy, NullAndEmptyAnswers)
{
    CSessionScope session;
    opl::CSimpleSmartPtrT<DriveOptionsProvider> proxy = ProxyOf<DriveOptionsProvider>(session, kProxyId);
    // Scripted in call order: I32(0) is a null descriptor, I32(-1) a null array and I32(0) an
    // empty array. The exception reply surfaces as CUnknownIpcException with the name and info as
    // sent.
    session->Script(ReturnValue(I32(0)));
    session->Script(ReturnValue(I32(-1)));
    session->Script(ReturnValue(I32(0)));
    session->Script(ExceptionReply("peer.Refused", ""));
    EXPECT_EQ("null", Render(proxy->GetLockUIDesc(L"/p")));
    // The same method answers null for I32(-1) and an empty array for I32(0).
    EXPECT_EQ("null", RenderArray(proxy->GetWebUILinks(L"/p")));
    EXPECT_EQ("[]", RenderArray(proxy->GetWebUILinks(L"/p")));
    try {
        proxy->GetRefreshUIDesc(L"/p");
        ADD_FAILURE() << "no exception";
    } catch (const oipc::CUnknownIpcException& exception) {
        EXPECT_STREQ("peer.Refused", exception.GetName());
        EXPECT_STREQ("", exception.GetInfo());
    }
}

// ---- RemoteAttributesProvider ----------------------------------------------------------------

const std::vector<MethodCase<RemoteAttributesProvider>> kRemoteAttributesCases = {
    {"getRemoteAttributes",
     {},
     Cat({I32(2), PlainAttribute("a", 1), I32(0)}),
     [](RemoteAttributesProvider& p) {
         return RenderArray(p.getRemoteAttributes());
     },
     "[{a,,,1}|null]",
     "getRemoteAttributes()"},
    {"modifyRemoteAttributes_com.olvane.client.drive.agent.services.pluginservice.UIRemoteAttribute[]",
     Cat({I32(2), PlainAttribute("x", 3), I32(0)}),
     {},
     [](RemoteAttributesProvider& p) {
         // The null item still counts: it goes out as I32(0), and the servant notes the array size
         // as 2.
         p.modifyRemoteAttributes(*MakeArray<opl::CSimpleSmartPtrT<UIRemoteAttribute>>({Attribute(L"x", 3), nullptr}));
         return Void();
     },
     "void",
     "modifyRemoteAttributes(2)"},
    {"validateRemoteAttribute_com.olvane.client.drive.agent.services.pluginservice.UIRemoteAttribute",
     PlainAttribute("v", 0), Byte(2),
     [](RemoteAttributesProvider& p) {
         // A structure argument goes out as its plain block: "v", two empty strings and 0.
         return Render(p.validateRemoteAttribute(*Attribute(L"v", 0)));
     },
     "b:2", "validateRemoteAttribute(v)"},
    {"getCustomRemoteAttributeNamespace",
     {},
     Str("ns"),
     [](RemoteAttributesProvider& p) {
         // A string answer renders with the "s:" prefix, as "s:ns".
         return Render(p.getCustomRemoteAttributeNamespace());
     },
     "s:ns",
     "getCustomRemoteAttributeNamespace()"},
};

TEST(RemoteAttributesProviderProxy, EveryMethod)
{
    RunProxyCases(kRemoteAttributesCases);
}

TEST(RemoteAttributesProviderServant, EveryMethod)
{
    RunServantCases<RemoteAttributesProvider, CRemoteAttributesProviderServant, CLocalRemoteAttributes>(
        kRemoteAttributesCases, "CRemoteAttributesProviderServant");
}

TEST(RemoteAttributesProviderProxy, AnEmptyArrayIsSentAsTheCountZero)
{
    CSessionScope session;
    opl::CSimpleSmartPtrT<RemoteAttributesProvider> proxy = ProxyOf<RemoteAttributesProvider>(session, kProxyId);
    // An empty reply for the void call, then I32(0) for getRemoteAttributes, which reads back as
    // an empty array ("[]") rather than null.
    session->Script(ReturnValue({}));
    session->Script(ReturnValue(I32(0)));
    proxy->modifyRemoteAttributes(*MakeArray<opl::CSimpleSmartPtrT<UIRemoteAttribute>>({}));
    EXPECT_EQ(Hex(MethodCallBody(kProxyId,
                                 "modifyRemoteAttributes_com.olvane.client.drive.agent.services.pluginservice."
                                 "UIRemoteAttribute[]",
                                 I32(0))),
              Hex(Encoded(*session->Requests()[0])));
    EXPECT_EQ("[]", RenderArray(proxy->getRemoteAttributes()));
}

TEST(RemoteAttributesProviderServant, ArgumentsThatArriveAsNoneAreRefused)
{
    for (const char* wireName :
         {"modifyRemoteAttributes_com.olvane.client.drive.agent.services.pluginservice.UIRemoteAttribute[]",
          "validateRemoteAttribute_com.olvane.client.drive.agent.services.pluginservice.UIRemoteAttribute"}) {
        SCOPED_TRACE(wireName);
        CSessionScope session;
        opl::CSimpleSmartPtrT<CLocalRemoteAttributes> object(new CLocalRemoteAttributes());
        oipc::SpServant servant(new CRemoteAttributesProviderServant(kServantId, session.Session(), object));
        oipc::SpMessage reply;
        // A wire name ending in "]" takes an array, whose none form is I32(-1); the other name
        // takes a structure, sent as none with I32(0).
        const Bytes none = std::string(wireName).back() == ']' ? I32(-1) : I32(0);
        EXPECT_TRUE(servant->Invoke(IncomingCall(kServantId, wireName, none), &reply).Succeeded());
        EXPECT_EQ("(none)", object->Last());
        EXPECT_NE(std::string::npos, ExceptionOf(reply).second.find("0x1023")) << ExceptionOf(reply).second;
    }
}

// ---- the marker interfaces -------------------------------------------------------------------

template <class I, class TServant>
void ExpectEveryCallUnknown(const std::string& servantName)
{
    // These interfaces have no methods, so the local class overrides nothing. Every name,
    // including names that are valid on other interfaces, must get the unknown-method reply.
    class CLocalMarker final : public CLocalObjectT<I> {};
    for (const char* name : {"", "anything", "closeDialogRequest", "GetNodeInfo_string"}) {
        SCOPED_TRACE(servantName + " " + name);
        CSessionScope session;
        opl::CSimpleSmartPtrT<CLocalMarker> object(new CLocalMarker());
        oipc::SpServant servant(new TServant(kServantId, session.Session(), object));
        oipc::SpMessage reply;
        // The arguments, even unreadable ones, are never read.
        EXPECT_TRUE(servant->Invoke(IncomingCall(kServantId, name, I32(-2)), &reply).Succeeded());
        EXPECT_EQ("opl::RetCode", ExceptionOf(reply).first);
        const std::string message = ExceptionOf(reply).second;
        EXPECT_NE(std::string::npos, message.find("PI: 0x1001")) << message;
        // The message names the servant class and the name followed by a newline, so the empty
        // name is matched exactly too.
        EXPECT_NE(std::string::npos, message.find("Unknown method " + servantName + "::" + name + "\n")) << message;
    }
}

TEST(MarkerServants, AnswerEveryCallAsUnknown)
{
    // Four interfaces, each checked with its own servant class and name.
    ExpectEveryCallUnknown<NodeInfoConst, CNodeInfoConstServant>("CNodeInfoConstServant");
    ExpectEveryCallUnknown<CommandContextConst, CCommandContextConstServant>("CCommandContextConstServant");
    ExpectEveryCallUnknown<UIControlDescriptorConst, CUIControlDescriptorConstServant>(
        "CUIControlDescriptorConstServant");
    ExpectEveryCallUnknown<UIRemoteAttributeConst, CUIRemoteAttributeConstServant>("CUIRemoteAttributeConstServant");
}

// ---- registration ----------------------------------------------------------------------------

const char* const kThirteen[] = {
    "com.olvane.client.drive.agent.services.api.FileSystemOperations",
    "com.olvane.client.drive.agent.services.api.MountResult",
    "com.olvane.client.drive.agent.services.api.Volume",
    "com.olvane.client.drive.agent.services.api.OlvaneDriveControl",
    "com.olvane.client.drive.agent.services.pluginservice.CloseListener",
    "com.olvane.client.drive.agent.services.pluginservice.CommandContextConst",
    "com.olvane.client.drive.agent.services.pluginservice.DriveOptionsProvider",
    "com.olvane.client.drive.agent.services.pluginservice.NodeInfoConst",
    "com.olvane.client.drive.agent.services.pluginservice.PluginService",
    "com.olvane.client.drive.agent.services.pluginservice.RemoteAttributesProvider",
    "com.olvane.client.drive.agent.services.pluginservice.UIControlDescriptorConst",
    "com.olvane.client.drive.agent.services.pluginservice.UIRemoteAttributeConst",
    "com.olvane.client.drive.agent.services.usersession.UserSessionService",
};

TEST(OdagentRegistration, AllThirteenNamesAreFiledAndNoStructure)
{
    oipc::CInterfaceTypeInfoRegister& registry = oipc::CInterfaceTypeInfoRegister::GetSingleton();
    std::vector<const oipc::CInterfaceTypeInfo*> before;
    // Every name already resolves before the explicit Register call below, and GetClassName gives
    // the same name back.
    for (const char* name : kThirteen) {
        const oipc::CInterfaceTypeInfo* typeInfo = nullptr;
        // The out-pointer form returns a RetCodeFull; the one-argument form at the end returns the
        // type-info pointer itself.
        const opl::RetCodeFull rc = registry.GetTypeInfo(name, &typeInfo);
        ASSERT_TRUE(rc.Succeeded()) << name;
        EXPECT_STREQ(name, typeInfo->GetClassName());
        before.push_back(typeInfo);
    }
    // Structure names are not filed, so their lookup fails with O_E_BAD_TYPEID.
    for (const char* structure : {"com.olvane.client.drive.agent.services.api.FsOperationContext",
                                  "com.olvane.client.drive.agent.services.pluginservice.NodeInfo",
                                  "com.olvane.client.drive.agent.services.pluginservice.UIControlDescriptor"}) {
        const oipc::CInterfaceTypeInfo* typeInfo = nullptr;
        const opl::RetCodeFull rc = registry.GetTypeInfo(structure, &typeInfo);
        EXPECT_EQ(O_E_BAD_TYPEID, rc.Num()) << structure;
        EXPECT_NE(std::string::npos, DumpOf(rc).find("Cannot find interface typeinfo"));
    }

    // Registering again keeps each filed type info: the same pointers come back afterwards.
    oipc::CProxyServantRegistration_odagent::Register();
    for (size_t index = 0; index < before.size(); ++index) {
        EXPECT_EQ(before[index], registry.GetTypeInfo(kThirteen[index]));
    }
}

// The registration files the thirteen in one array, FileSystemOperations first and
// UserSessionService last.
TEST(OdagentRegistration, OneArrayInTheOrderOfThePackage)
{
    // Reads the generated registration header named by ODAGENT_F_HEADER as text.
    std::ifstream header(ODAGENT_F_HEADER);
    ASSERT_TRUE(header.good()) << ODAGENT_F_HEADER;
    std::stringstream text;
    text << header.rdbuf();
    const std::string code = text.str();
    size_t at = 0;
    for (size_t index = 0; index < 13; ++index) {
        const std::string name = kThirteen[index];
        // The simple name is the part after the last dot, such as "PluginService".
        const std::string simple = name.substr(name.rfind('.') + 1);
        const std::string construction = "s_psfact_" + std::to_string(index + 1) + "(";
        // Each search starts at the previous match, so the constructions must appear in array
        // order. Index 0 looks for "s_psfact_1(" and expects
        // "::FileSystemOperations::GetClassName" before its first ")".
        at = code.find(construction, at);
        ASSERT_NE(std::string::npos, at) << construction;
        // Only the text between the construction's opening and the next ")" is searched for the
        // class name.
        const size_t end = code.find(')', at);
        EXPECT_NE(std::string::npos, code.substr(at, end - at).find("::" + simple + "::GetClassName")) << simple;
    }
    // All thirteen are filed in one call.
    EXPECT_NE(std::string::npos, code.find("Register(typeInfos, 13)"));
}

template <class I, class TProxy, class TServant>
void ExpectTypeInfoMakes(const CSessionScope& session, I* local)
{
    SCOPED_TRACE(I::GetClassName());
    const oipc::CInterfaceTypeInfo& typeInfo = TypeInfoOf(I::GetClassName());
    opl::CSimpleSmartPtrT<oipc::FRemotable> proxy;
    // The proxy is made with id 6 and the servant with id 3; the servant must report 3 and wrap
    // the given local object.
    EXPECT_TRUE(typeInfo.CreateProxy(6, session.Session(), &proxy).Succeeded());
    // The made proxy must be the generated proxy class for I.
    TProxy* made = dynamic_cast<TProxy*>(static_cast<oipc::FRemotable*>(proxy));
    ASSERT_NE(nullptr, made);
    // InterfaceToProxy maps the made interface back to its proxy and maps a null interface to
    // null.
    EXPECT_EQ(static_cast<oipc::CIpcProxy*>(made), typeInfo.InterfaceToProxy(proxy));
    EXPECT_EQ(nullptr, typeInfo.InterfaceToProxy(nullptr));
    oipc::SpServant servant;
    EXPECT_TRUE(typeInfo.CreateServant(3, session.Session(), local, &servant).Succeeded());
    EXPECT_NE(nullptr, dynamic_cast<TServant*>(static_cast<oipc::CIpcServant*>(servant)));
    EXPECT_EQ(static_cast<oipc::FRemotable*>(local), servant->GetWrappedObject());
    EXPECT_EQ(3, servant->GetId());
}

TEST(OdagentRegistration, PluginTypeInfosMakeTheGeneratedClasses)
{
    // Local objects for the four interfaces without methods, which need no overrides.
    class CNode final : public CLocalObjectT<NodeInfoConst> {};
    class CCommand final : public CLocalObjectT<CommandContextConst> {};
    class CDescriptor final : public CLocalObjectT<UIControlDescriptorConst> {};
    class CAttribute final : public CLocalObjectT<UIRemoteAttributeConst> {};
    CSessionScope session;
    opl::CSimpleSmartPtrT<CLocalPluginService> plugin(new CLocalPluginService());
    opl::CSimpleSmartPtrT<CLocalCloseListener> listener(new CLocalCloseListener());
    opl::CSimpleSmartPtrT<CLocalDriveOptions> options(new CLocalDriveOptions());
    opl::CSimpleSmartPtrT<CLocalRemoteAttributes> attributes(new CLocalRemoteAttributes());
    opl::CSimpleSmartPtrT<CNode> node(new CNode());
    opl::CSimpleSmartPtrT<CCommand> command(new CCommand());
    opl::CSimpleSmartPtrT<CDescriptor> descriptor(new CDescriptor());
    opl::CSimpleSmartPtrT<CAttribute> attribute(new CAttribute());
    // Each interface's type info must make its own generated proxy and servant around the matching
    // local object.
    ExpectTypeInfoMakes<PluginService, CPluginServiceProxy, CPluginServiceServant>(session, plugin);
    ExpectTypeInfoMakes<CloseListener, CCloseListenerProxy, CCloseListenerServant>(session, listener);
    ExpectTypeInfoMakes<DriveOptionsProvider, CDriveOptionsProviderProxy, CDriveOptionsProviderServant>(session,
                                                                                                        options);
    ExpectTypeInfoMakes<RemoteAttributesProvider, CRemoteAttributesProviderProxy, CRemoteAttributesProviderServant>(
        session, attributes);
    ExpectTypeInfoMakes<NodeInfoConst, CNodeInfoConstProxy, CNodeInfoConstServant>(session, node);
    ExpectTypeInfoMakes<CommandContextConst, CCommandContextConstProxy, CCommandContextConstServant>(session, command);
    ExpectTypeInfoMakes<UIControlDescriptorConst, CUIControlDescriptorConstProxy, CUIControlDescriptorConstServant>(
        session, descriptor);
    ExpectTypeInfoMakes<UIRemoteAttributeConst, CUIRemoteAttributeConstProxy, CUIRemoteAttributeConstServant>(
        session, attribute);
}

} // namespace
