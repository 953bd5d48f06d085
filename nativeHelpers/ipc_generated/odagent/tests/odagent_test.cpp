/*
 * Tests the generated IPC proxies, servants and serializer for the agent interfaces and the
 * FsOperationContext structure. Each interface has a table of MethodCase rows giving the wire
 * method name, argument bytes, reply bytes, a lambda that calls the method and renders its result,
 * the expected rendering and the call a local object should record. RunProxyCases checks proxies
 * against a scripted session, and RunServantCases checks servants that wrap the local classes
 * defined here. Further tests cover interface results becoming proxies, refused casts, exception
 * mapping, concurrent calls, structure encoding and decoding, and type registration.
 */
#include <gtest/gtest.h>

#include <thread>

#include "ipc/testing/StubTest.h"
#include "nativeHelpers/ipc_generated/odagent/odagent_e.h"
#include "nativeHelpers/ipc_generated/odagent/odagent_f.h"
#include "nativeHelpers/ipc_generated/odagent/odagent_i.h"
#include "nativeHelpers/ipc_generated/odagent/odagent_p.h"
#include "nativeHelpers/ipc_generated/odagent/odagent_s.h"

using namespace stubtest;
using namespace com::olvane::client::drive::agent::services::api;
using com::olvane::client::drive::agent::services::usersession::CUserSessionServiceServant;
using com::olvane::client::drive::agent::services::usersession::UserSessionService;
using oipc::exceptions::com::olvane::client::drive::gui::agent::AgentException;

namespace {

// ---- local objects: each notes its call and answers "res", 42, 2 or a new local object ----

class CLocalVolume final : public CLocalObjectT<Volume> {
public:
    // Each local object records its call through Enter, with arguments rendered into text, so
    // servant tests can compare the last recorded call with the table's expectation.
    void setPassword(const opl::CStrW& password) override { Enter("setPassword(" + Narrow(password) + ")"); }
    void mount() override { Enter("mount()"); }
    void unmount() override { Enter("unmount()"); }
    void forceUnmount() override { Enter("forceUnmount()"); }
    opl::CStrW getMountPath() override { return Text("getMountPath()"); }
    int getPendingOperations() override { return Number("getPendingOperations()"); }
    unsigned char isMounted() override { return Flag("isMounted()"); }
    unsigned char isChangingConnectionState() override { return Flag("isChangingConnectionState()"); }
    opl::CStrW getName() override { return Text("getName()"); }
    opl::CStrW getServerUrl() override { return Text("getServerUrl()"); }
    opl::CStrW getUsername() override { return Text("getUsername()"); }
    unsigned char isTemporary() override { return Flag("isTemporary()"); }
    opl::CStrW getSharingLevel() override { return Text("getSharingLevel()"); }
    unsigned char isBusy() override { return Flag("isBusy()"); }

private:
    // Text, Number and Flag give fixed answers: "res", 42 and 2. Flags answer 2 rather than 0 or
    // 1, so the tables can see that the byte passes through unchanged.
    opl::CStrW Text(const std::string& call)
    {
        Enter(call);
        return L"res";
    }
    int Number(const std::string& call)
    {
        Enter(call);
        return 42;
    }
    unsigned char Flag(const std::string& call)
    {
        Enter(call);
        return 2;
    }
};

class CLocalMountResult final : public CLocalObjectT<MountResult> {
public:
    // getVolume hands out a fresh CLocalVolume on each call, so a servant test sees an interface
    // result that has to be exported.
    opl::CStrW getWorkDir() override
    {
        Enter("getWorkDir()");
        return L"res";
    }
    unsigned char wasReusedConnected() override
    {
        Enter("wasReusedConnected()");
        return 2;
    }
    opl::CSimpleSmartPtrT<Volume> getVolume() override
    {
        Enter("getVolume()");
        return new CLocalVolume();
    }
    unsigned char isSuccess() override
    {
        Enter("isSuccess()");
        return 2;
    }
    opl::CStrW getErrorMsg() override
    {
        Enter("getErrorMsg()");
        return L"res";
    }
};

std::string Join(std::initializer_list<std::string> parts)
{
    std::string joined;
    bool first = true;
    for (const std::string& part : parts) {
        joined += (first ? "" : ",") + part;
        first = false;
    }
    return joined;
}

class CLocalDriveControl final : public CLocalObjectT<OlvaneDriveControl> {
public:
    // Integers are rendered with std::to_string, so the expected call text holds them in decimal,
    // for example "createVolume(a,b,c,d,e,3)".
    opl::CSimpleSmartPtrT<Volume> createVolume(const opl::CStrW& a, const opl::CStrW& b, const opl::CStrW& c,
                                               const opl::CStrW& d, const opl::CStrW& e, int number) override
    {
        Enter("createVolume(" + Join({Narrow(a), Narrow(b), Narrow(c), Narrow(d), Narrow(e), std::to_string(number)}) +
              ")");
        return new CLocalVolume();
    }
    opl::CSimpleSmartPtrT<Volume> getVolume(const opl::CStrW& name) override
    {
        Enter("getVolume(" + Narrow(name) + ")");
        return new CLocalVolume();
    }
    unsigned char removeVolume(Volume* volume) override
    {
        // RenderObject renders a null reference as "null", matching the removeVolume row that
        // sends id 0.
        Enter("removeVolume(" + RenderObject(volume) + ")");
        return 2;
    }
    opl::CStrW resolveLocalFilePathByUrl(const opl::CStrW& url, const opl::CStrW& user, const opl::CStrW& auth) override
    {
        Enter("resolveLocalFilePathByUrl(" + Join({Narrow(url), Narrow(user), Narrow(auth)}) + ")");
        return L"res";
    }
    unsigned char isClientRunning() override
    {
        Enter("isClientRunning()");
        return 2;
    }
    unsigned char isMattachAvailable() override
    {
        Enter("isMattachAvailable()");
        return 2;
    }
    opl::CSimpleSmartPtrT<MountResult> mountVolumeExt(const opl::CStrW& a, const opl::CStrW& b, const opl::CStrW& c,
                                                      const opl::CStrW& d, const opl::CStrW& e, const opl::CStrW& f,
                                                      int g, const opl::CStrW& h, const opl::CStrW& i,
                                                      const opl::CStrW& j) override
    {
        Enter("mountVolumeExt(" +
              Join({Narrow(a), Narrow(b), Narrow(c), Narrow(d), Narrow(e), Narrow(f), std::to_string(g), Narrow(h),
                    Narrow(i), Narrow(j)}) +
              ")");
        return new CLocalMountResult();
    }
    unsigned char unmountDrive(const opl::CStrW& name, const opl::CStrW& path) override
    {
        Enter("unmountDrive(" + Join({Narrow(name), Narrow(path)}) + ")");
        return 2;
    }
    unsigned char forceUnmountDrive(const opl::CStrW& name, const opl::CStrW& path) override
    {
        Enter("forceUnmountDrive(" + Join({Narrow(name), Narrow(path)}) + ")");
        return 2;
    }
    unsigned char isVolumeBusy(const opl::CStrW& name, const opl::CStrW& path) override
    {
        Enter("isVolumeBusy(" + Join({Narrow(name), Narrow(path)}) + ")");
        return 2;
    }
    int getDriveVersion() override
    {
        Enter("getDriveVersion()");
        return 42;
    }
};

class CLocalFileOperations final : public CLocalObjectT<FileSystemOperations> {
public:
    // Only ContextValue is taken from the structure, so "remove(5,p)" shows the decoded context
    // reached the object.
    unsigned char remove(const FsOperationContext& context, const opl::CStrW& path) override
    {
        Enter("remove(" + Join({std::to_string(context.ContextValue), Narrow(path)}) + ")");
        return 2;
    }
    unsigned char copy(const FsOperationContext& context, const opl::CStrW& source, const opl::CStrW& target) override
    {
        Enter("copy(" + Join({std::to_string(context.ContextValue), Narrow(source), Narrow(target)}) + ")");
        return 2;
    }
    unsigned char rename(const FsOperationContext& context, const opl::CStrW& source, const opl::CStrW& target) override
    {
        Enter("rename(" + Join({std::to_string(context.ContextValue), Narrow(source), Narrow(target)}) + ")");
        return 2;
    }
};

class CLocalUserSession final : public CLocalObjectT<UserSessionService> {
public:
    int openDocument(const opl::CStrW& path) override
    {
        Enter("openDocument(" + Narrow(path) + ")");
        return 42;
    }
};

// Builds a context holding the given value; the smart pointer owns the single reference.
opl::CSimpleSmartPtrT<FsOperationContext> Context(long long value)
{
    opl::CSimpleSmartPtrT<FsOperationContext> context(FsOperationContext::CreateInstance());
    context->ContextValue = value;
    return context;
}

// The rendering for void methods; their rows script an empty reply.
std::string Void()
{
    return "void";
}

// ---- OlvaneDriveControl ---------------------------------------------------------------------

const std::vector<MethodCase<OlvaneDriveControl>> kDriveControlCases = {
    {"createVolume_string_string_string_string_string_int",
     Cat({Str("a"), Str("b"), Str("c"), Str("d"), Str("e"), I32(3)}), I64(1),
     [](OlvaneDriveControl& p) {
         // An interface result arrives as id 1 in the reply (I64(1)) and renders as "proxy:1".
         return Render(p.createVolume(L"a", L"b", L"c", L"d", L"e", 3));
     },
     "proxy:1", "createVolume(a,b,c,d,e,3)"},
    {"getVolume_string", Str("v"), I64(1),
     [](OlvaneDriveControl& p) {
         return Render(p.getVolume(L"v"));
     },
     "proxy:1", "getVolume(v)"},
    {"removeVolume_com.olvane.client.drive.agent.services.api.Volume", I64(0), Byte(2),
     [](OlvaneDriveControl& p) {
         // A null Volume argument goes over the wire as id 0 and comes back as a null pointer on
         // the servant side.
         return Render(p.removeVolume(nullptr));
     },
     "b:2", "removeVolume(null)"},
    {"resolveLocalFilePathByUrl_string_string_string", Cat({Str("u"), Str("n"), Str("x")}), Str("res"),
     [](OlvaneDriveControl& p) {
         return Render(p.resolveLocalFilePathByUrl(L"u", L"n", L"x"));
     },
     "s:res", "resolveLocalFilePathByUrl(u,n,x)"},
    {"isClientRunning",
     {},
     Byte(2),
     [](OlvaneDriveControl& p) {
         return Render(p.isClientRunning());
     },
     "b:2",
     "isClientRunning()"},
    {"isMattachAvailable",
     {},
     Byte(2),
     [](OlvaneDriveControl& p) {
         return Render(p.isMattachAvailable());
     },
     "b:2",
     "isMattachAvailable()"},
    // The options app's form: empty strings travel as length 0, the int is seventh.
    {"mountVolumeExt_string_string_string_string_string_string_int_string_string_string",
     Cat({Str(""), Str("https://h/d"), Str("u"), Str(""), Str("/m"), Str("Medium"), I32(2), Str("/w"), Str("x"),
          Str("DISCONNECTED")}),
     I64(1),
     [](OlvaneDriveControl& p) {
         // The call text keeps the empty first and fourth arguments as empty slots, which shows
         // that length-0 strings survive the round trip.
         return Render(
             p.mountVolumeExt(L"", L"https://h/d", L"u", L"", L"/m", L"Medium", 2, L"/w", L"x", L"DISCONNECTED"));
     },
     "proxy:1", "mountVolumeExt(,https://h/d,u,,/m,Medium,2,/w,x,DISCONNECTED)"},
    {"unmountDrive_string_string", Cat({Str("c"), Str("/m")}), Byte(2),
     [](OlvaneDriveControl& p) {
         return Render(p.unmountDrive(L"c", L"/m"));
     },
     "b:2", "unmountDrive(c,/m)"},
    {"forceUnmountDrive_string_string", Cat({Str("c"), Str("/m")}), Byte(2),
     [](OlvaneDriveControl& p) {
         return Render(p.forceUnmountDrive(L"c", L"/m"));
     },
     "b:2", "forceUnmountDrive(c,/m)"},
    {"isVolumeBusy_string_string", Cat({Str("c"), Str("/m")}), Byte(2),
     [](OlvaneDriveControl& p) {
         return Render(p.isVolumeBusy(L"c", L"/m"));
     },
     "b:2", "isVolumeBusy(c,/m)"},
    {"getDriveVersion",
     {},
     I32(42),
     [](OlvaneDriveControl& p) {
         return Render(p.getDriveVersion());
     },
     "i:42",
     "getDriveVersion()"},
};

TEST(DriveControlProxy, EveryMethod)
{
    RunProxyCases(kDriveControlCases);
}

TEST(DriveControlServant, EveryMethod)
{
    // The servant's class name is passed in for the error texts that RunServantCases checks.
    RunServantCases<OlvaneDriveControl, COlvaneDriveControlServant, CLocalDriveControl>(kDriveControlCases,
                                                                                        "COlvaneDriveControlServant");
}

TEST(DriveControlProxy, InterfaceResultsArriveAsProxiesOfTheirInterface)
{
    CSessionScope session;
    opl::CSimpleSmartPtrT<OlvaneDriveControl> proxy = ProxyOf<OlvaneDriveControl>(session, kProxyId);
    // Replies are used in the order they are scripted: id 4 becomes a Volume proxy, id 5 a
    // MountResult proxy, and id 0 the null reference.
    session->Script(ReturnValue(I64(4)));
    session->Script(ReturnValue(I64(5)));
    session->Script(ReturnValue(I64(0)));
    opl::CSimpleSmartPtrT<Volume> volume = proxy->getVolume(L"v");
    opl::CSimpleSmartPtrT<MountResult> result = proxy->mountVolumeExt(L"", L"", L"", L"", L"", L"", 0, L"", L"", L"");
    EXPECT_NE(nullptr, dynamic_cast<CVolumeProxy*>(static_cast<Volume*>(volume)));
    EXPECT_NE(nullptr, dynamic_cast<CMountResultProxy*>(static_cast<MountResult*>(result)));
    // The null reference is an answer, not a failure.
    EXPECT_TRUE(proxy->getVolume(L"none").IsNull());
}

TEST(DriveControlProxy, AReferenceToAnObjectOfAnotherInterfaceIsRefused)
{
    CSessionScope session;
    opl::CSimpleSmartPtrT<OlvaneDriveControl> proxy = ProxyOf<OlvaneDriveControl>(session, kProxyId);
    // Keeping this Volume proxy for id 4 alive means the reply's id 4 resolves to an existing
    // object of the wrong interface, which gives O_E_BAD_CAST.
    opl::CSimpleSmartPtrT<Volume> volume = ProxyOf<Volume>(session, 4);
    // The peer names its Volume 4 where a MountResult belongs.
    session->Script(ReturnValue(I64(4)));
    try {
        proxy->mountVolumeExt(L"", L"", L"", L"", L"", L"", 0, L"", L"", L"");
        ADD_FAILURE() << "no exception";
    } catch (const opl::RetCodeFull& thrown) {
        EXPECT_EQ(O_E_BAD_CAST, thrown.Num());
    }
}

TEST(DriveControlProxy, RemoveVolumeSendsTheAgentsOwnVolumeBack)
{
    CSessionScope session;
    opl::CSimpleSmartPtrT<OlvaneDriveControl> proxy = ProxyOf<OlvaneDriveControl>(session, kProxyId);
    // The peer's own Volume with id 4 is encoded as I64(-4), as the expected request bytes show,
    // so the receiver can tell that it owns the object.
    opl::CSimpleSmartPtrT<Volume> volume = ProxyOf<Volume>(session, 4);
    session->Script(ReturnValue(Byte(1)));
    EXPECT_EQ(1, proxy->removeVolume(volume));
    EXPECT_EQ(Hex(MethodCallBody(kProxyId, "removeVolume_com.olvane.client.drive.agent.services.api.Volume", I64(-4))),
              Hex(session->OnlyRequest()));
}

TEST(DriveControlProxy, OneProxyServesSeveralThreadsAtOnce)
{
    constexpr int kThreads = 4;
    constexpr int kCalls = 50;
    CSessionScope session;
    opl::CSimpleSmartPtrT<OlvaneDriveControl> proxy = ProxyOf<OlvaneDriveControl>(session, kProxyId);
    // All 200 replies are scripted in advance because the threads draw on them in no fixed order.
    for (int index = 0; index < kThreads * kCalls; ++index) {
        session->Script(ReturnValue(I32(42)));
    }
    std::vector<std::thread> threads;
    std::vector<int> wrong(kThreads, 0);
    for (int thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([&, thread] {
            for (int call = 0; call < kCalls; ++call) {
                // Copying the smart pointer on every call runs reference counting from four
                // threads alongside the calls themselves.
                opl::CSimpleSmartPtrT<OlvaneDriveControl> held = proxy;
                // Each thread writes only its own slot, so the counts need no lock.
                wrong[thread] += held->getDriveVersion() != 42 ? 1 : 0;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(std::vector<int>(kThreads, 0), wrong);
    // One recorded request per call shows that no call was lost or merged.
    EXPECT_EQ(static_cast<size_t>(kThreads * kCalls), session->Requests().size());
}

TEST(DriveControlInterface, Names)
{
    EXPECT_STREQ("com.olvane.client.drive.agent.services.api.OlvaneDriveControl", OlvaneDriveControl::GetClassName());
    // EXPECT_EQ on const char* compares pointers, so GetClassName must return the same string
    // object on every call.
    EXPECT_EQ(OlvaneDriveControl::GetClassName(), OlvaneDriveControl::GetClassName());
    EXPECT_STREQ(L"OlvaneDriveControl", OlvaneDriveControl::get_IPC_ROOT_NAME());
}

// ---- Volume --------------------------------------------------------------------------------

const std::vector<MethodCase<Volume>> kVolumeCases = {
    {"setPassword_string",
     Str("pw"),
     {},
     [](Volume& v) {
         // Void methods expect no reply arguments, so their rows script an empty reply.
         v.setPassword(L"pw");
         return Void();
     },
     "void",
     "setPassword(pw)"},
    {"mount",
     {},
     {},
     [](Volume& v) {
         v.mount();
         return Void();
     },
     "void",
     "mount()"},
    {"unmount",
     {},
     {},
     [](Volume& v) {
         v.unmount();
         return Void();
     },
     "void",
     "unmount()"},
    {"forceUnmount",
     {},
     {},
     [](Volume& v) {
         v.forceUnmount();
         return Void();
     },
     "void",
     "forceUnmount()"},
    {"getMountPath",
     {},
     Str("res"),
     [](Volume& v) {
         return Render(v.getMountPath());
     },
     "s:res",
     "getMountPath()"},
    {"getPendingOperations",
     {},
     I32(42),
     [](Volume& v) {
         return Render(v.getPendingOperations());
     },
     "i:42",
     "getPendingOperations()"},
    {"isMounted",
     {},
     Byte(2),
     [](Volume& v) {
         return Render(v.isMounted());
     },
     "b:2",
     "isMounted()"},
    {"isChangingConnectionState",
     {},
     Byte(2),
     [](Volume& v) {
         return Render(v.isChangingConnectionState());
     },
     "b:2",
     "isChangingConnectionState()"},
    {"getName",
     {},
     Str("res"),
     [](Volume& v) {
         return Render(v.getName());
     },
     "s:res",
     "getName()"},
    {"getServerUrl",
     {},
     Str("res"),
     [](Volume& v) {
         return Render(v.getServerUrl());
     },
     "s:res",
     "getServerUrl()"},
    {"getUsername",
     {},
     Str("res"),
     [](Volume& v) {
         return Render(v.getUsername());
     },
     "s:res",
     "getUsername()"},
    {"isTemporary",
     {},
     Byte(2),
     [](Volume& v) {
         return Render(v.isTemporary());
     },
     "b:2",
     "isTemporary()"},
    {"getSharingLevel",
     {},
     Str("res"),
     [](Volume& v) {
         return Render(v.getSharingLevel());
     },
     "s:res",
     "getSharingLevel()"},
    {"isBusy",
     {},
     Byte(2),
     [](Volume& v) {
         return Render(v.isBusy());
     },
     "b:2",
     "isBusy()"},
};

TEST(VolumeProxy, EveryMethod)
{
    RunProxyCases(kVolumeCases);
}

TEST(VolumeServant, EveryMethod)
{
    RunServantCases<Volume, CVolumeServant, CLocalVolume>(kVolumeCases, "CVolumeServant");
}

TEST(VolumeProxy, ArgumentsOfAReplyBeyondTheResultAreIgnored)
{
    CSessionScope session;
    opl::CSimpleSmartPtrT<Volume> proxy = ProxyOf<Volume>(session, kProxyId);
    // The extra I32(9) in each reply is ignored. mount still returns, and getName takes only the
    // empty string, rendered as "s:".
    session->Script(ReturnValue(Cat({Str("x"), I32(9)})));
    session->Script(ReturnValue(Cat({Str(""), I32(9)})));
    EXPECT_NO_THROW(proxy->mount());
    EXPECT_EQ("s:", Render(proxy->getName()));
}

TEST(VolumeServant, NamesThatAreNotTheWireNameMatchNothing)
{
    // Only the exact wire name matches. A missing suffix, a different case, an extra suffix and an
    // empty name all fall through.
    for (const char* name : {"setPassword", "GetName", "getName_string", ""}) {
        SCOPED_TRACE(name);
        CSessionScope session;
        opl::CSimpleSmartPtrT<CLocalVolume> object(new CLocalVolume());
        oipc::SpServant servant(new CVolumeServant(kServantId, session.Session(), object));
        oipc::SpMessage reply;
        // Invoke itself succeeds, while the reply carries an "Unknown method" exception and the
        // local object records nothing.
        EXPECT_TRUE(servant->Invoke(IncomingCall(kServantId, name, Str("pw")), &reply).Succeeded());
        EXPECT_EQ("(none)", object->Last());
        EXPECT_NE(std::string::npos,
                  ExceptionOf(reply).second.find(std::string("Unknown method CVolumeServant::") + name));
    }
}

// ---- MountResult ---------------------------------------------------------------------------

const std::vector<MethodCase<MountResult>> kMountResultCases = {
    {"getWorkDir",
     {},
     Str("res"),
     [](MountResult& m) {
         return Render(m.getWorkDir());
     },
     "s:res",
     "getWorkDir()"},
    {"wasReusedConnected",
     {},
     Byte(2),
     [](MountResult& m) {
         return Render(m.wasReusedConnected());
     },
     "b:2",
     "wasReusedConnected()"},
    {"getVolume",
     {},
     I64(1),
     [](MountResult& m) {
         return Render(m.getVolume());
     },
     "proxy:1",
     "getVolume()"},
    {"isSuccess",
     {},
     Byte(2),
     [](MountResult& m) {
         return Render(m.isSuccess());
     },
     "b:2",
     "isSuccess()"},
    {"getErrorMsg",
     {},
     Str("res"),
     [](MountResult& m) {
         return Render(m.getErrorMsg());
     },
     "s:res",
     "getErrorMsg()"},
};

TEST(MountResultProxy, EveryMethod)
{
    RunProxyCases(kMountResultCases);
}

TEST(MountResultServant, EveryMethod)
{
    RunServantCases<MountResult, CMountResultServant, CLocalMountResult>(kMountResultCases, "CMountResultServant");
}

TEST(MountResultProxy, TheSameRemoteVolumeIsTheSameProxy)
{
    CSessionScope session;
    opl::CSimpleSmartPtrT<MountResult> proxy = ProxyOf<MountResult>(session, kProxyId);
    session->Script(ReturnValue(I64(8)));
    session->Script(ReturnValue(I64(8)));
    session->Script(ReturnValue(I64(0)));
    // Both calls return id 8 and yield the same proxy object, and the third reply's id 0 gives a
    // null result.
    opl::CSimpleSmartPtrT<Volume> first = proxy->getVolume();
    opl::CSimpleSmartPtrT<Volume> second = proxy->getVolume();
    EXPECT_TRUE(first.IsValid());
    EXPECT_EQ(first, second);
    EXPECT_TRUE(proxy->getVolume().IsNull());
    // The volume outlives the result it came from.
    proxy.Release();
    // The Volume proxy is still usable after the MountResult proxy it came from has been released.
    EXPECT_EQ("proxy:8", Render(first));
}

// ---- FileSystemOperations, FsOperationContext, AgentException ---------------------------------

const std::vector<MethodCase<FileSystemOperations>> kFileOperationsCases = {
    {"remove_com.olvane.client.drive.agent.services.api.FsOperationContext_string", Cat({Block(I64(5)), Str("p")}),
     Byte(2),
     [](FileSystemOperations& f) {
         // The context travels as a block holding its I64 value, followed by the string. Values 5,
         // 0 and -1 cover positive, zero and negative.
         return Render(f.remove(*Context(5), L"p"));
     },
     "b:2", "remove(5,p)"},
    {"copy_com.olvane.client.drive.agent.services.api.FsOperationContext_string_string",
     Cat({Block(I64(0)), Str("a"), Str("b")}), Byte(2),
     [](FileSystemOperations& f) {
         return Render(f.copy(*Context(0), L"a", L"b"));
     },
     "b:2", "copy(0,a,b)"},
    {"rename_com.olvane.client.drive.agent.services.api.FsOperationContext_string_string",
     Cat({Block(I64(-1)), Str("a"), Str("b")}), Byte(2),
     [](FileSystemOperations& f) {
         return Render(f.rename(*Context(-1), L"a", L"b"));
     },
     "b:2", "rename(-1,a,b)"},
};

TEST(FileOperationsProxy, EveryMethod)
{
    RunProxyCases(kFileOperationsCases);
}

TEST(FileOperationsServant, EveryMethod)
{
    RunServantCases<FileSystemOperations, CFileSystemOperationsServant, CLocalFileOperations>(
        kFileOperationsCases, "CFileSystemOperationsServant");
}

TEST(FileOperationsProxy, TheAgentsExceptionArrivesAsAgentException)
{
    struct Case {
        const char* className;
        bool typed;
    };
    // Only the exact, case-sensitive class name becomes the typed AgentException. Other names
    // arrive as CUnknownIpcException, still carrying their name and info text.
    for (const Case& each :
         {Case{"com.olvane.client.drive.gui.agent.AgentException", true},
          Case{"com.olvane.client.drive.gui.agent.agentexception", false}, Case{"opl::RetCode", false}}) {
        SCOPED_TRACE(each.className);
        CSessionScope session;
        opl::CSimpleSmartPtrT<FileSystemOperations> proxy = ProxyOf<FileSystemOperations>(session, kProxyId);
        session->Script(ExceptionReply(each.className, "no access"));
        try {
            proxy->rename(*Context(1), L"a", L"b");
            ADD_FAILURE() << "no exception";
        } catch (const AgentException& exception) {
            EXPECT_TRUE(each.typed);
            EXPECT_STREQ("com.olvane.client.drive.gui.agent.AgentException", exception.GetName());
            EXPECT_STREQ("com.olvane.client.drive.gui.agent.AgentException", exception.GetInstanceClassName());
            EXPECT_STREQ("com.olvane.client.drive.gui.agent.AgentException", exception.what());
            EXPECT_STREQ("no access", exception.GetInfo());
        } catch (const oipc::CUnknownIpcException& exception) {
            EXPECT_FALSE(each.typed);
            EXPECT_STREQ(each.className, exception.GetName());
            EXPECT_STREQ("no access", exception.GetInfo());
        }
    }
}

TEST(FileOperationsProxy, TheContextIsSharedForTheCallOnly)
{
    CSessionScope session;
    opl::CSimpleSmartPtrT<FileSystemOperations> proxy = ProxyOf<FileSystemOperations>(session, kProxyId);
    opl::CSimpleSmartPtrT<FsOperationContext> context = Context(3);
    session->Script(ReturnValue(Byte(0)));
    EXPECT_EQ(0, proxy->remove(*context, L"p"));
    // Only the caller's reference is left.
    EXPECT_EQ(2, context->AddRef());
    context->Release();
}

TEST(FileOperationsServant, AContextThatArrivesAsNoneDoesNotReachTheObject)
{
    CSessionScope session;
    opl::CSimpleSmartPtrT<CLocalFileOperations> object(new CLocalFileOperations());
    oipc::SpServant servant(new CFileSystemOperationsServant(kServantId, session.Session(), object));
    oipc::SpMessage reply;
    EXPECT_TRUE(servant
                    ->Invoke(IncomingCall(kServantId,
                                          "remove_com.olvane.client.drive.agent.services.api.FsOperationContext_string",
                                          Cat({Block({}), Str("p")})),
                             &reply)
                    .Succeeded());
    EXPECT_EQ("(none)", object->Last());
    const std::string message = ExceptionOf(reply).second;
    EXPECT_NE(std::string::npos, message.find("0x1023")) << message;
    EXPECT_NE(std::string::npos, message.find("Where: CFileSystemOperationsServantBase::Invoke_1_remove")) << message;
}

TEST(FsOperationContext, Encode)
{
    CSessionScope session;
    struct Case {
        const char* what;
        opl::CSimpleSmartPtrT<FsOperationContext> context;
        Bytes bytes;
    };
    // A present context encodes as a block holding its I64 value. A null holder encodes as I32(0),
    // the same bytes that decode back to none.
    for (const Case& each : {Case{"zero", Context(0), Block(I64(0))}, Case{"minus one", Context(-1), Block(I64(-1))},
                             Case{"none", {}, I32(0)}}) {
        SCOPED_TRACE(each.what);
        opl::CSimpleSmartPtrT<FsOperationContext> holder = each.context;
        CFsOperationContextSerializable serializer(session.Session(), &holder);
        oipc::CBufferSerCtx ctx;
        EXPECT_TRUE(serializer.Encode(&ctx).Succeeded());
        EXPECT_EQ(Hex(each.bytes), Hex(Held(ctx)));
    }
}

TEST(FsOperationContext, Decode)
{
    CSessionScope session;
    struct Case {
        const char* what;
        Bytes bytes;
        bool held;    // the holder holds a structure before
        bool present; // a structure after
        long long value;
    };
    // Rows cover decoding into a new structure, reusing a structure the holder already has,
    // dropping extra bytes inside the block, and none, which also releases a held structure.
    const std::vector<Case> cases = {
        {"minus one", Block(I64(-1)), false, true, -1},
        {"into the held structure", Block(I64(5)), true, true, 5},
        {"extra bytes dropped", Block(Cat({I64(5), I32(77)})), false, true, 5},
        {"none", I32(0), false, false, 0},
        {"none releases the held one", I32(0), true, false, 0},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        opl::CSimpleSmartPtrT<FsOperationContext> before = each.held ? Context(9) : nullptr;
        opl::CSimpleSmartPtrT<FsOperationContext> holder = before;
        CFsOperationContextSerializable serializer(session.Session(), &holder);
        oipc::CBufferSerCtx ctx;
        // The I32(1234) that follows each encoding must remain unread, which shows the decoder
        // consumed exactly its own bytes.
        const Bytes bytes = Cat({each.bytes, I32(1234)});
        ctx.Encode(bytes.data(), static_cast<long>(bytes.size()));
        EXPECT_TRUE(serializer.Decode(&ctx).Succeeded());
        EXPECT_EQ(each.present, holder.IsValid());
        if (each.present) {
            EXPECT_EQ(each.value, holder->ContextValue);
            if (each.held) {
                EXPECT_EQ(before, holder);
            }
        }
        // The value after the block is read from the right place.
        EXPECT_EQ(Hex(I32(1234)), Hex(Held(ctx)));
    }
}

TEST(FsOperationContext, AFailedDecodeNamesTheSerializer)
{
    CSessionScope session;
    opl::CSimpleSmartPtrT<FsOperationContext> holder;
    CFsOperationContextSerializable serializer(session.Session(), &holder);
    oipc::CBufferSerCtx ctx;
    // A lone I32(-3) cannot be decoded. The failure names the serializer's Decode, and the holder
    // stays null.
    const Bytes bytes = I32(-3);
    ctx.Encode(bytes.data(), static_cast<long>(bytes.size()));
    const opl::RetCodeFull rc = serializer.Decode(&ctx);
    EXPECT_TRUE(rc.Failed());
    EXPECT_NE(std::string::npos, DumpOf(rc).find("Where: CFsOperationContextSerializable::Decode")) << DumpOf(rc);
    EXPECT_TRUE(holder.IsNull());
}

// ---- UserSessionService --------------------------------------------------------------------

const std::vector<MethodCase<UserSessionService>> kUserSessionCases = {
    {"openDocument_string", Str("/d/f.txt"), I32(42),
     [](UserSessionService& u) {
         return Render(u.openDocument(L"/d/f.txt"));
     },
     "i:42", "openDocument(/d/f.txt)"},
    {"openDocument_string", Str(""), I32(42),
     [](UserSessionService& u) {
         // An empty path still arrives and is passed to the object as an empty argument.
         return Render(u.openDocument(L""));
     },
     "i:42", "openDocument()"},
};

TEST(UserSessionProxy, EveryMethod)
{
    RunProxyCases(kUserSessionCases);
}

TEST(UserSessionServant, EveryMethod)
{
    RunServantCases<UserSessionService, CUserSessionServiceServant, CLocalUserSession>(kUserSessionCases,
                                                                                       "CUserSessionServiceServant");
}

TEST(UserSessionProxy, AnAgentExceptionIsNotDeclaredHere)
{
    CSessionScope session;
    opl::CSimpleSmartPtrT<UserSessionService> proxy = ProxyOf<UserSessionService>(session, kProxyId);
    session->Script(ExceptionReply("com.olvane.client.drive.gui.agent.AgentException", "m"));
    // UserSessionService declares no AgentException, so even the exact class name arrives as
    // CUnknownIpcException.
    EXPECT_THROW(proxy->openDocument(L"/d"), oipc::CUnknownIpcException);
    EXPECT_STREQ(L"UserSessionService", UserSessionService::get_IPC_ROOT_NAME());
}

// ---- registration --------------------------------------------------------------------------

TEST(OdagentRegistration, EveryInterfaceIsFiledAndNoStructure)
{
    // The registry finds all five interfaces by class name. The structure name is not an interface
    // and gives O_E_BAD_TYPEID.
    oipc::CInterfaceTypeInfoRegister& registry = oipc::CInterfaceTypeInfoRegister::GetSingleton();
    const char* names[] = {FileSystemOperations::GetClassName(), MountResult::GetClassName(), Volume::GetClassName(),
                           OlvaneDriveControl::GetClassName(), UserSessionService::GetClassName()};
    std::vector<const oipc::CInterfaceTypeInfo*> before;
    for (const char* name : names) {
        const oipc::CInterfaceTypeInfo* typeInfo = registry.GetTypeInfo(name);
        ASSERT_NE(nullptr, typeInfo) << name;
        EXPECT_STREQ(name, typeInfo->GetClassName());
        before.push_back(typeInfo);
    }
    const oipc::CInterfaceTypeInfo* typeInfo = nullptr;
    const opl::RetCodeFull rc =
        registry.GetTypeInfo("com.olvane.client.drive.agent.services.api.FsOperationContext", &typeInfo);
    EXPECT_EQ(O_E_BAD_TYPEID, rc.Num());
    EXPECT_NE(std::string::npos, DumpOf(rc).find("Cannot find interface typeinfo"));

    // Registering again leaves every type-info pointer unchanged, so repeated registration does
    // not replace earlier entries.
    oipc::CProxyServantRegistration_odagent::Register();
    for (size_t index = 0; index < before.size(); ++index) {
        EXPECT_EQ(before[index], registry.GetTypeInfo(names[index]));
    }
}

TEST(OdagentRegistration, TypeInfosMakeTheGeneratedClasses)
{
    CSessionScope session;
    const oipc::CInterfaceTypeInfo& typeInfo = TypeInfoOf(Volume::GetClassName());
    opl::CSimpleSmartPtrT<oipc::FRemotable> proxy;
    // Type information builds a proxy for id 6 and a servant for id 3. The servant's wrapped
    // object is the very local object that was passed in.
    EXPECT_TRUE(typeInfo.CreateProxy(6, session.Session(), &proxy).Succeeded());
    EXPECT_NE(nullptr, dynamic_cast<CVolumeProxy*>(static_cast<oipc::FRemotable*>(proxy)));
    opl::CSimpleSmartPtrT<Volume> local(new CLocalVolume());
    oipc::SpServant servant;
    EXPECT_TRUE(typeInfo.CreateServant(3, session.Session(), static_cast<Volume*>(local), &servant).Succeeded());
    EXPECT_NE(nullptr, dynamic_cast<CVolumeServant*>(static_cast<oipc::CIpcServant*>(servant)));
    EXPECT_EQ(static_cast<oipc::FRemotable*>(static_cast<Volume*>(local)), servant->GetWrappedObject());
}

} // namespace
