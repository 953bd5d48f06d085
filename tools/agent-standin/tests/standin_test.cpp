#include <dirent.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/FullQueueListener.h"
#include "tools/agent-standin/AgentObjects.h"
#include "tools/agent-standin/tests/StandinTestSupport.h"

namespace {

using namespace standintest;
using agentstandin::EEndpoint;
using opl::CSimpleSmartPtrT;

// The wire name is the method name plus one suffix for each parameter type, and it is used both in
// log lines and as a scenario key.
const char kMountWire[] = "mountVolumeExt_string_string_string_string_string_string_int_string_string_string";

// True when any line contains the text anywhere, so log checks can match part of a line.
bool Contains(const std::vector<std::string>& lines, const std::string& text)
{
    for (const std::string& line : lines) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The open descriptors of this process; the one of the walk itself is not counted.
int CountDescriptors()
{
    // Starts at -1 because the directory stream opened for the walk has its own descriptor listed;
    // entries starting with '.' are . and .., so with fds 0, 1, 2 and the walk's fd open the
    // result is 3.
    int count = -1;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) {
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        ::closedir(dir);
    }
    return count;
}

// Mounts the same volume each time; the auth argument, ninth in order, defaults to the text that
// the log must never show.
CSimpleSmartPtrT<api::MountResult> MountTeam(api::OlvaneDriveControl& control, const wchar_t* auth = L"s3cret-auth")
{
    return control.mountVolumeExt(L"", L"https://files.example/team", L"alice", L"", L"", L"Medium", 2, L"/work", auth,
                                  L"DISCONNECTED");
}

// ---- the in-memory behaviour ----------------------------------------------------------------

TEST_F(StandinTest, MountThenBusyTestThenUnmount)
{
    // With mountRoot /mnt the mount path becomes /mnt/team: the last segment of the server URL is
    // joined to the root.
    Start(R"({"mountRoot": "/mnt"})");
    std::unique_ptr<CTestClient> agent = Agent();
    CSimpleSmartPtrT<api::OlvaneDriveControl> control = agent->Fetch<api::OlvaneDriveControl>();
    ASSERT_TRUE(control.IsValid());

    CSimpleSmartPtrT<api::MountResult> mount = MountTeam(*control);
    ASSERT_TRUE(mount.IsValid());
    // The first mount of a volume not yet known reports success, no reused connection and the
    // given work dir.
    EXPECT_EQ(mount->isSuccess(), 1);
    EXPECT_EQ(mount->wasReusedConnected(), 0);
    EXPECT_EQ(Narrow(mount->getWorkDir()), "/work");
    EXPECT_EQ(Narrow(mount->getErrorMsg()), "");
    CSimpleSmartPtrT<api::Volume> volume = mount->getVolume();
    ASSERT_TRUE(volume.IsValid());
    EXPECT_EQ(Narrow(volume->getName()), "team");
    EXPECT_EQ(Narrow(volume->getServerUrl()), "https://files.example/team");
    EXPECT_EQ(Narrow(volume->getUsername()), "alice");
    EXPECT_EQ(Narrow(volume->getMountPath()), "/mnt/team");
    EXPECT_EQ(Narrow(volume->getSharingLevel()), "Medium");
    EXPECT_EQ(volume->isTemporary(), 0);
    EXPECT_EQ(volume->isMounted(), 1);

    EXPECT_EQ(control->isVolumeBusy(L"team", L"/mnt/team"), 0);
    // SetVolumeBusy reports whether it found the volume; a busy volume also shows one pending
    // operation.
    ASSERT_TRUE(m_spStandin->SetVolumeBusy("/mnt/team", true));
    EXPECT_EQ(control->isVolumeBusy(L"team", L"/mnt/team"), 1);
    EXPECT_EQ(volume->isBusy(), 1);
    EXPECT_EQ(volume->getPendingOperations(), 1);
    // A busy volume is not unmounted, except by force.
    EXPECT_EQ(control->unmountDrive(L"team", L"/mnt/team"), 0);
    EXPECT_EQ(volume->isMounted(), 1);
    ASSERT_TRUE(m_spStandin->SetVolumeBusy("/mnt/team", false));
    EXPECT_EQ(control->unmountDrive(L"team", L"/mnt/team"), 1);
    EXPECT_EQ(volume->isMounted(), 0);
    EXPECT_EQ(control->isVolumeBusy(L"team", L"/mnt/team"), 0);
    EXPECT_EQ(control->unmountDrive(L"team", L"/mnt/team"), 0);

    // The known volume mounts again, and a second mount reuses the connection.
    EXPECT_EQ(MountTeam(*control)->wasReusedConnected(), 0);
    // A second mount while the volume is still mounted reports a reused connection.
    EXPECT_EQ(MountTeam(*control)->wasReusedConnected(), 1);
    // SetVolumeBusy also finds a volume by its name, and forceUnmountDrive succeeds on it even
    // while busy and with an empty path.
    ASSERT_TRUE(m_spStandin->SetVolumeBusy("team", true));
    EXPECT_EQ(control->forceUnmountDrive(L"team", L""), 1);

    const std::vector<std::string> log = Log();
    // All these calls and objects ride on one agent connection, which is logged once.
    EXPECT_EQ(CountLines(log, "odagent connect"), 1u);
    EXPECT_TRUE(Contains(
        log, std::string("odagent call OlvaneDriveControl ") + kMountWire +
                 R"( ["","https://files.example/team","alice","","","Medium",2,"/work","***","DISCONNECTED"])"));
    EXPECT_TRUE(Contains(log, R"(odagent call OlvaneDriveControl isVolumeBusy_string_string ["team","/mnt/team"])"));
    EXPECT_TRUE(Contains(log, "odagent call Volume getMountPath []"));
    EXPECT_TRUE(Contains(log, "odagent call MountResult isSuccess []"));
    EXPECT_FALSE(Contains(log, "s3cret-auth"));
}

TEST_F(StandinTest, PresetStateAndVolumeObjects)
{
    Start(R"({"driveVersion": 1400, "clientRunning": false, "mattachAvailable": 2,
              "volumes": [{"serverUrl": "https://files.example/team", "username": "alice",
                           "mountPath": "/mnt/team", "temporary": true}]})");
    std::unique_ptr<CTestClient> agent = Agent();
    CSimpleSmartPtrT<api::OlvaneDriveControl> control = agent->Fetch<api::OlvaneDriveControl>();
    ASSERT_TRUE(control.IsValid());

    EXPECT_EQ(control->getDriveVersion(), 1400);
    EXPECT_EQ(control->isClientRunning(), 0);
    EXPECT_EQ(control->isMattachAvailable(), 2);
    // A URL under a volume's server URL maps to its mount path with the rest percent-decoded, so
    // "d/a%20b.txt" becomes "d/a b.txt"; a URL under no volume gives "".
    EXPECT_EQ(Narrow(control->resolveLocalFilePathByUrl(L"https://files.example/team/d/a%20b.txt", L"alice",
                                                        L"secret-value")),
              "/mnt/team/d/a b.txt");
    EXPECT_EQ(Narrow(control->resolveLocalFilePathByUrl(L"https://files.example/other/a.txt", L"alice", L"")), "");

    CSimpleSmartPtrT<api::Volume> team = control->getVolume(L"team");
    ASSERT_TRUE(team.IsValid());
    // The temporary flag from the preset volume shows on the object found by name; an unknown name
    // gives a null volume.
    EXPECT_EQ(team->isTemporary(), 1);
    EXPECT_FALSE(control->getVolume(L"nothing").IsValid());

    CSimpleSmartPtrT<api::Volume> made =
        control->createVolume(L"new", L"https://files.example/new", L"bob", L"", L"/mnt/new", 0);
    ASSERT_TRUE(made.IsValid());
    EXPECT_EQ(made->isMounted(), 0);
    EXPECT_EQ(Narrow(made->getMountPath()), "/mnt/new");
    made->setPassword(L"pa55word");
    made->mount();
    EXPECT_EQ(made->isMounted(), 1);
    // Our own volume comes back as the object we handed out; a mounted one stays.
    EXPECT_EQ(control->removeVolume(made), 0);
    made->unmount();
    EXPECT_EQ(control->removeVolume(made), 1);
    EXPECT_FALSE(control->getVolume(L"new").IsValid());
    // A null volume is answered with 0 and does not fail the call.
    EXPECT_EQ(control->removeVolume(nullptr), 0);

    const std::vector<std::string> log = Log();
    EXPECT_TRUE(Contains(
        log,
        R"(resolveLocalFilePathByUrl_string_string_string ["https://files.example/team/d/a%20b.txt","alice","***"])"));
    EXPECT_TRUE(Contains(log, R"(odagent call Volume setPassword_string ["***"])"));
    EXPECT_TRUE(Contains(
        log, R"(removeVolume_com.olvane.client.drive.agent.services.api.Volume ["https://files.example/new"])"));
    EXPECT_FALSE(Contains(log, "secret-value"));
    EXPECT_FALSE(Contains(log, "pa55word"));
}

// ---- scripted answers -----------------------------------------------------------------------

TEST_F(StandinTest, ScriptedResultsExceptionsAndDelays)
{
    // getDriveVersion first throws and then only delays; the mount answers first as refused and
    // then as a success with no volume.
    Start(std::string(R"({"methods": {
        "isMattachAvailable": {"result": 2},
        "isVolumeBusy_string_string": {"result": true},
        "getDriveVersion": [{"exception": {"class": "java.lang.IllegalStateException", "message": "Drive not ready"}},
                            {"delayMs": 50}],
        ")") +
          kMountWire + R"(": [{"result": {"success": false, "errorMsg": "Wrong password"}},
                                   {"result": {"success": true, "volume": null}}]}})");
    std::unique_ptr<CTestClient> agent = Agent();
    CSimpleSmartPtrT<api::OlvaneDriveControl> control = agent->Fetch<api::OlvaneDriveControl>();
    ASSERT_TRUE(control.IsValid());

    EXPECT_EQ(control->isMattachAvailable(), 2);
    EXPECT_EQ(control->isVolumeBusy(L"none", L"/nowhere"), 1);
    // A scripted exception reaches the client as CUnknownIpcException, with the class as GetName
    // and the message as GetInfo.
    try {
        control->getDriveVersion();
        ADD_FAILURE() << "no exception";
    } catch (const oipc::CUnknownIpcException& exception) {
        EXPECT_STREQ(exception.GetName(), "java.lang.IllegalStateException");
        EXPECT_STREQ(exception.GetInfo(), "Drive not ready");
    }
    // The second entry has only a delay, so the default version 1 comes back after at least 50 ms.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(control->getDriveVersion(), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(50));

    CSimpleSmartPtrT<api::MountResult> refused = MountTeam(*control);
    ASSERT_TRUE(refused.IsValid());
    EXPECT_EQ(refused->isSuccess(), 0);
    EXPECT_EQ(Narrow(refused->getErrorMsg()), "Wrong password");
    // A scripted result with no volume gives a null volume from getVolume.
    EXPECT_FALSE(refused->getVolume().IsValid());
    CSimpleSmartPtrT<api::MountResult> empty = MountTeam(*control);
    EXPECT_EQ(empty->isSuccess(), 1);
    EXPECT_FALSE(empty->getVolume().IsValid());
    // The list is used up: the in-memory mount answers.
    CSimpleSmartPtrT<api::MountResult> real = MountTeam(*control);
    EXPECT_EQ(real->isSuccess(), 1);
    EXPECT_TRUE(real->getVolume().IsValid());
}

TEST_F(StandinTest, ScriptedDropEndsTheConnection)
{
    // isSuccess is scripted for MountResult objects: the first call answers Default, and the
    // second drops.
    Start(R"({"methods": {"getDriveVersion": [{"drop": true}], "isSuccess": [{}, {"drop": true}]}})");
    {
        std::unique_ptr<CTestClient> agent = Agent();
        CSimpleSmartPtrT<api::OlvaneDriveControl> control = agent->Fetch<api::OlvaneDriveControl>();
        ASSERT_TRUE(control.IsValid());
        // A drop closes the connection, so the client call throws a RetCodeFull instead of
        // returning.
        EXPECT_THROW(control->getDriveVersion(), opl::RetCodeFull);
        // The client sees the disconnect only after the call, so this polls.
        EXPECT_TRUE(Eventually([&] {
            return !agent->Client().IsConnected();
        }));
    }
    // The next connection is served, and the used-up list leaves the default answer.
    std::unique_ptr<CTestClient> agent = Agent();
    CSimpleSmartPtrT<api::OlvaneDriveControl> control = agent->Fetch<api::OlvaneDriveControl>();
    ASSERT_TRUE(control.IsValid());
    // The one-entry list is used up, so the new connection gets the default 1.
    EXPECT_EQ(control->getDriveVersion(), 1);

    // A drop scripted for an object that a call handed out ends that call's connection.
    CSimpleSmartPtrT<api::MountResult> mount = MountTeam(*control);
    ASSERT_TRUE(mount.IsValid());
    EXPECT_EQ(mount->isSuccess(), 1);
    // The second isSuccess call hits the scripted drop and loses the connection that the mount
    // came on.
    EXPECT_THROW(mount->isSuccess(), opl::RetCodeFull);
    EXPECT_TRUE(Eventually([&] {
        return !agent->Client().IsConnected();
    }));

    // Each of the two Agent() clients counts as one connect; the service endpoint was never used.
    EXPECT_EQ(m_spStandin->GetConnectCount(EEndpoint::Agent), 2);
    EXPECT_EQ(m_spStandin->GetConnectCount(EEndpoint::Service), 0);
    const std::vector<std::string> log = Log();
    EXPECT_EQ(CountLines(log, "odagent connect"), 2u);
    // The dropped call is logged too, so two lines appear.
    EXPECT_EQ(CountLines(log, "odagent call OlvaneDriveControl getDriveVersion []"), 2u);
}

// ---- plug-in service ------------------------------------------------------------------------

TEST_F(StandinTest, RegisteredCloseListenerIsCalledBack)
{
    Start();
    std::unique_ptr<CTestClient> agent = Agent();
    CSimpleSmartPtrT<CTestCloseListener> listener(new CTestCloseListener());
    CSimpleSmartPtrT<pluginservice::PluginService> plugin = agent->Fetch<pluginservice::PluginService>();
    ASSERT_TRUE(plugin.IsValid());
    // With no listener registered, CallCloseListener gives O_S_FALSE.
    EXPECT_EQ(m_spStandin->CallCloseListener(), O_S_FALSE);

    // An unregister with nothing registered is still served and logged, which is why two
    // unregister lines are expected.
    plugin->unregisterCloseListener();
    plugin->registerCloseListener(listener, L"/Volumes/team/doc.txt");
    EXPECT_TRUE(m_spStandin->HasCloseListener());
    const opl::RetCodeFull rc = m_spStandin->CallCloseListener();
    EXPECT_EQ(rc, O_S_OK) << DumpOf(rc);
    EXPECT_EQ(listener->Calls(), 1);
    // The callback runs on a thread other than the test's.
    EXPECT_NE(listener->Thread(), std::this_thread::get_id());

    plugin->unregisterCloseListener();
    EXPECT_FALSE(m_spStandin->HasCloseListener());
    EXPECT_EQ(m_spStandin->CallCloseListener(), O_S_FALSE);
    EXPECT_EQ(listener->Calls(), 1);
    // The stand-in let its proxy go, so the servant of our listener goes too.
    EXPECT_TRUE(Eventually([&] {
        return CountOf<CTestCloseListener>(listener) == 1;
    }));

    const std::vector<std::string> log = Log();
    EXPECT_TRUE(Contains(
        log,
        R"(odagent call PluginService registerCloseListener_com.olvane.client.drive.agent.services.pluginservice.CloseListener_string ["<CloseListener>","/Volumes/team/doc.txt"])"));
    EXPECT_EQ(CountLines(log, "odagent callback CloseListener closeDialogRequest []"), 1u);
    EXPECT_EQ(CountLines(log, "odagent call PluginService unregisterCloseListener []"), 2u);
}

TEST_F(StandinTest, NodeInformationAndControlsOfFilesOnTheDrive)
{
    // Only v.doc has node fields preset; other paths under /mnt/team get default fields.
    Start(R"({"volumes": [{"serverUrl": "https://files.example/team", "mountPath": "/mnt/team"}],
              "nodes": {"/mnt/team/v.doc": {"Versioned": true, "CheckedOut": true, "LockOwner": "bob"}}})");
    std::unique_ptr<CTestClient> agent = Agent();
    CSimpleSmartPtrT<pluginservice::PluginService> plugin = agent->Fetch<pluginservice::PluginService>();
    ASSERT_TRUE(plugin.IsValid());

    CSimpleSmartPtrT<pluginservice::NodeInfo> plain = plugin->GetNodeInfo(L"/mnt/team/a b.txt");
    ASSERT_TRUE(plain.IsValid());
    EXPECT_EQ(Narrow(plain->Path), "/mnt/team/a b.txt");
    // The URL is the server URL plus the path inside the mount, percent-encoded, so a space
    // becomes %20.
    EXPECT_EQ(Narrow(plain->Url), "https://files.example/team/a%20b.txt");
    EXPECT_EQ(plain->Versioned, 0);
    CSimpleSmartPtrT<pluginservice::NodeInfo> versioned = plugin->GetNodeInfo(L"/mnt/team/v.doc");
    ASSERT_TRUE(versioned.IsValid());
    EXPECT_EQ(versioned->Versioned, 1);
    EXPECT_EQ(versioned->CheckedOut, 1);
    EXPECT_EQ(Narrow(versioned->LockOwner), "bob");
    // A path outside every volume gives a null NodeInfo and is not on the drive.
    EXPECT_FALSE(plugin->GetNodeInfo(L"/elsewhere/x").IsValid());
    EXPECT_EQ(plugin->IsNodeOnDrive(L"/mnt/team/a b.txt"), 1);
    EXPECT_EQ(plugin->IsNodeOnDrive(L"/elsewhere/x"), 0);
    EXPECT_EQ(plugin->IsVersioningAllowed(L"/mnt/team/v.doc"), 1);
    EXPECT_EQ(plugin->IsVersioningAllowed(L"/elsewhere/x"), 0);
    CSimpleSmartPtrT<pluginservice::InfoTip> tip = plugin->GetNodeInfoTip(L"/mnt/team/v.doc");
    ASSERT_TRUE(tip.IsValid());
    // The tip text is the path from the volume name on, e.g. "/mnt/team/v.doc" gives "team/v.doc".
    EXPECT_EQ(Narrow(tip->Text2), "team/v.doc");

    CSimpleSmartPtrT<pluginservice::DriveOptionsProvider> provider = plugin->getOlvaneOptionProvider();
    ASSERT_TRUE(provider.IsValid());
    EXPECT_EQ(provider->IsDriveOptionDisabled(), 0);
    // A pointer to a DriveOptionsProvider getter lets one loop drive all nine controls.
    typedef CSimpleSmartPtrT<pluginservice::UIControlDescriptor> (pluginservice::DriveOptionsProvider::*Getter)(
        const opl::CStrW&);
    // Expected label for a plain file and for the versioned, checked-out and locked v.doc; an
    // empty label means the getter must return null, e.g. Lock turns into Unlock for v.doc, and
    // check out is offered for neither file.
    const struct {
        Getter getter;
        const char* name;
        const char* plainLabel; // "" for no control
        const char* versionedLabel;
        int commandId;
    } controls[] = {
        {&pluginservice::DriveOptionsProvider::GetCreateMarkattachUIDesc, "markattach", "Create Markattach",
         "Create Markattach", agentstandin::kCommandCreateMarkattach},
        {&pluginservice::DriveOptionsProvider::GetLockUIDesc, "lock", "Lock", "Unlock", agentstandin::kCommandLock},
        {&pluginservice::DriveOptionsProvider::GetEnableVersioningUIDesc, "enable", "Enable versioning", "",
         agentstandin::kCommandEnableVersioning},
        {&pluginservice::DriveOptionsProvider::GetDisableVersioningUIDesc, "disable", "", "Disable versioning",
         agentstandin::kCommandDisableVersioning},
        {&pluginservice::DriveOptionsProvider::GetCheckOutUIDesc, "check out", "", "", agentstandin::kCommandCheckOut},
        {&pluginservice::DriveOptionsProvider::GetUndoCheckOutUIDesc, "undo", "", "Undo check-out",
         agentstandin::kCommandUndoCheckOut},
        {&pluginservice::DriveOptionsProvider::GetCheckInUIDesc, "check in", "", "Check in",
         agentstandin::kCommandCheckIn},
        {&pluginservice::DriveOptionsProvider::GetVersionListUIDesc, "versions", "", "Version history",
         agentstandin::kCommandVersionList},
        {&pluginservice::DriveOptionsProvider::GetRefreshUIDesc, "refresh", "Refresh", "Refresh",
         agentstandin::kCommandRefresh},
    };
    for (const auto& control : controls) {
        // A path outside the drive always expects "", so no control is offered there.
        for (const char* path : {"/mnt/team/a b.txt", "/mnt/team/v.doc", "/elsewhere/x"}) {
            const std::string label = std::string(path) == "/mnt/team/a b.txt" ? control.plainLabel
                                      : std::string(path) == "/mnt/team/v.doc" ? control.versionedLabel
                                                                               : "";
            CSimpleSmartPtrT<pluginservice::UIControlDescriptor> descriptor =
                ((*provider).*(control.getter))(Wide(path));
            if (label.empty()) {
                EXPECT_FALSE(descriptor.IsValid()) << control.name << " for " << path;
                continue;
            }
            ASSERT_TRUE(descriptor.IsValid()) << control.name << " for " << path;
            EXPECT_EQ(Narrow(descriptor->Label), label) << control.name;
            ASSERT_TRUE(descriptor->Command.IsValid());
            EXPECT_EQ(descriptor->Command->CommandId, control.commandId) << control.name;
            // A control not yet invoked has Status 0 and a PathArray holding just the queried
            // path.
            EXPECT_EQ(descriptor->Command->Status, 0);
            ASSERT_TRUE(descriptor->Command->PathArray.IsValid());
            ASSERT_EQ(descriptor->Command->PathArray->GetSize(), 1);
            EXPECT_EQ(Narrow((*descriptor->Command->PathArray)[0]), path);
        }
    }

    // v.doc gets two web links, open in browser and copy link; a path off the drive gets a null
    // array.
    CSimpleSmartPtrT<oipc::CArrayT<CSimpleSmartPtrT<pluginservice::UIControlDescriptor>>> links =
        provider->GetWebUILinks(L"/mnt/team/v.doc");
    ASSERT_TRUE(links.IsValid());
    ASSERT_EQ(links->GetSize(), 2);
    EXPECT_EQ(Narrow((*links)[0]->Label), "Open in web browser");
    EXPECT_EQ((*links)[1]->Command->CommandId, agentstandin::kCommandCopyWebLink);
    EXPECT_FALSE(provider->GetWebUILinks(L"/elsewhere/x").IsValid());

    // A command is done at once.
    CSimpleSmartPtrT<pluginservice::UIControlDescriptor> lock = provider->GetLockUIDesc(L"/mnt/team/v.doc");
    ASSERT_TRUE(lock.IsValid());
    CSimpleSmartPtrT<pluginservice::CommandContext> command = lock->Command;
    // invokeCommand hands back the context with Status 1 and the same CommandId, while the log
    // shows the context as sent, with Status 0 and sorted keys.
    CSimpleSmartPtrT<pluginservice::CommandContext> done = plugin->invokeCommand(*command);
    ASSERT_TRUE(done.IsValid());
    EXPECT_EQ(done->Status, 1);
    EXPECT_EQ(done->CommandId, agentstandin::kCommandLock);
    EXPECT_TRUE(Contains(
        Log(),
        R"(invokeCommand_com.olvane.client.drive.agent.services.pluginservice.CommandContext [{"CommandId":2,"PathArray":["/mnt/team/v.doc"],"Properties":[],"Status":0}])"));
}

// ---- the drive service and the user session -------------------------------------------------

TEST_F(StandinTest, SharemarksDocumentsAndConnectsAreRecorded)
{
    Start(
        R"({"volumes": [{"serverUrl": "https://files.example/team", "username": "alice", "mountPath": "/mnt/team"}]})");
    std::unique_ptr<CTestClient> service = Service();
    std::unique_ptr<CTestClient> agent = Agent();
    CSimpleSmartPtrT<sharemark::SharemarkService> links = service->Fetch<sharemark::SharemarkService>();
    CSimpleSmartPtrT<usersession::UserSessionService> session = agent->Fetch<usersession::UserSessionService>();
    CSimpleSmartPtrT<api::OlvaneDriveControl> control = agent->Fetch<api::OlvaneDriveControl>();
    ASSERT_TRUE(links.IsValid());
    ASSERT_TRUE(session.IsValid());

    // A sharemark URL maps to the local path like resolveLocalFilePathByUrl, giving "" off the
    // drive; the password stays out of the record and the log.
    EXPECT_EQ(Narrow(links->ActivateSharemark(L"https://files.example/team/a.txt", L"alice", L"top-secret")),
              "/mnt/team/a.txt");
    EXPECT_EQ(Narrow(links->ActivateSharemark(L"https://elsewhere/a.txt", L"alice", L"top-secret")), "");
    EXPECT_EQ(links->OpenFile(L"/mnt/team/a.txt"), 1);
    EXPECT_EQ(session->openDocument(L"/mnt/team/a.txt"), 1);
    // An empty path answers 0 but is still recorded, as GetOpenedDocuments shows.
    EXPECT_EQ(session->openDocument(L""), 0);

    // Every activation is recorded as "URL username", even the one that did not map.
    EXPECT_EQ(m_spStandin->GetActivatedSharemarks(),
              (std::vector<std::string>{"https://files.example/team/a.txt alice", "https://elsewhere/a.txt alice"}));
    EXPECT_EQ(m_spStandin->GetOpenedFiles(), std::vector<std::string>{"/mnt/team/a.txt"});
    EXPECT_EQ(m_spStandin->GetOpenedDocuments(), (std::vector<std::string>{"/mnt/team/a.txt", ""}));
    // Two root objects fetched on one agent connection count as one connect.
    EXPECT_EQ(m_spStandin->GetConnectCount(EEndpoint::Agent), 1);
    // The Service() client adds one service connect of its own.
    EXPECT_EQ(m_spStandin->GetConnectCount(EEndpoint::Service), 1);

    const std::vector<std::string> log = Log();
    // Service endpoint lines carry the odservice prefix rather than odagent.
    EXPECT_EQ(CountLines(log, "odservice connect"), 1u);
    EXPECT_TRUE(Contains(
        log,
        R"(odservice call SharemarkService ActivateSharemark_string_string_string ["https://files.example/team/a.txt","alice","***"])"));
    EXPECT_TRUE(Contains(log, R"(odagent call UserSessionService openDocument_string ["/mnt/team/a.txt"])"));
    EXPECT_FALSE(Contains(log, "top-secret"));
}

// Clients that fetch, call and end, one after the other and side by side, each letting go of
// its root object before it closes: once they have gone, the stand-in holds neither their
// sessions nor a descriptor of theirs, though no client connects afterwards.
TEST_F(StandinTest, EndedClientsLeaveNoSessionsOrDescriptorsBehind)
{
    Start();
    // The baseline is taken after Start, so the listening sockets are already counted in it.
    const int descriptors = CountDescriptors();
    for (int round = 0; round < 3; ++round) {
        std::unique_ptr<CTestClient> agent = Agent();
        CSimpleSmartPtrT<api::OlvaneDriveControl> control = agent->Fetch<api::OlvaneDriveControl>();
        ASSERT_TRUE(control.IsValid());
        control->getDriveVersion();
        // While a client is alive, at least one session of its endpoint is held.
        EXPECT_GE(m_spStandin->GetHeldSessionCount(EEndpoint::Agent), 1);
    }
    {
        std::unique_ptr<CTestClient> agent = Agent();
        std::unique_ptr<CTestClient> service = Service();
        CSimpleSmartPtrT<usersession::UserSessionService> session = agent->Fetch<usersession::UserSessionService>();
        CSimpleSmartPtrT<sharemark::SharemarkService> links = service->Fetch<sharemark::SharemarkService>();
        ASSERT_TRUE(session.IsValid());
        ASSERT_TRUE(links.IsValid());
        EXPECT_EQ(m_spStandin->GetHeldSessionCount(EEndpoint::Service), 1);
    }
    // Three rounds plus the last block make four agent connects.
    EXPECT_EQ(m_spStandin->GetConnectCount(EEndpoint::Agent), 4);
    // Sessions and sockets are released after the clients close, so the check polls until both
    // counts are 0 and the descriptors are back at the baseline.
    EXPECT_TRUE(Eventually([&] {
        return m_spStandin->GetHeldSessionCount(EEndpoint::Agent) == 0 &&
               m_spStandin->GetHeldSessionCount(EEndpoint::Service) == 0 && CountDescriptors() == descriptors;
    })) << m_spStandin->GetHeldSessionCount(EEndpoint::Agent)
        << " and " << m_spStandin->GetHeldSessionCount(EEndpoint::Service) << " sessions held, " << CountDescriptors()
        << " descriptors, " << descriptors << " before";
}

TEST_F(StandinTest, StopRemovesTheSocketsAndADelayedCallEndsWithIt)
{
    // A one-hour delay keeps the call waiting until Stop wakes it.
    Start(R"({"methods": {"getDriveVersion": {"delayMs": 3600000}}})");
    const std::string agentPath = m_Dir.Path("agent");
    // Start creates the agent socket file in the test directory.
    EXPECT_EQ(::access(agentPath.c_str(), F_OK), 0);
    std::unique_ptr<CTestClient> agent = Agent();
    CSimpleSmartPtrT<api::OlvaneDriveControl> control = agent->Fetch<api::OlvaneDriveControl>();
    ASSERT_TRUE(control.IsValid());
    // The stop wakes the delayed call, which then answers or fails with its connection.
    std::thread caller([&] {
        try {
            // The woken call may throw, because its connection ends with the stop; either way the
            // thread must finish so that join returns.
            control->getDriveVersion();
        } catch (...) {
        }
    });
    // Waiting for the logged call makes Stop hit a call that is already in its delay.
    EXPECT_TRUE(Eventually([&] {
        return CountLines(Log(), "odagent call OlvaneDriveControl getDriveVersion") == 1;
    }));

    EXPECT_EQ(m_spStandin->Stop(), O_S_OK);
    caller.join();
    // Stop removes both socket files, and a second Stop still gives O_S_OK.
    EXPECT_NE(::access(agentPath.c_str(), F_OK), 0);
    EXPECT_NE(::access(m_Dir.Path("service").c_str(), F_OK), 0);
    EXPECT_EQ(m_spStandin->Stop(), O_S_OK);
}

// EndDelays ends the delay of a call that waits, and of every later one: each answers as
// scripted, and the stand-in serves on.
TEST_F(StandinTest, EndDelaysAnswersADelayedCallAndEveryLaterOne)
{
    // The first entry answers 7 after its delay, and the second gives the default after its own
    // delay.
    Start(R"({"methods": {"getDriveVersion": [{"delayMs": 3600000, "result": 7}, {"delayMs": 3600000}]}})");
    std::unique_ptr<CTestClient> agent = Agent();
    CSimpleSmartPtrT<api::OlvaneDriveControl> control = agent->Fetch<api::OlvaneDriveControl>();
    ASSERT_TRUE(control.IsValid());
    std::promise<int> answered;
    std::thread caller([&] {
        try {
            // The caller reports -1 on an exception, so a failed call shows up as a wrong value
            // instead of a hang.
            answered.set_value(control->getDriveVersion());
        } catch (...) {
            answered.set_value(-1);
        }
    });
    EXPECT_TRUE(Eventually([&] {
        return CountLines(Log(), "odagent call OlvaneDriveControl getDriveVersion") == 1;
    }));
    // EndDelays wakes the waiting call and makes later scripted delays end at once.
    m_spStandin->EndDelays();
    std::future<int> answer = answered.get_future();
    // The limit only catches a call that waits on; the stop then ends it.
    const bool ended = answer.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Stopping wakes a call still waiting, so join cannot hang when the check fails.
    if (!ended)
        m_spStandin->Stop();
    caller.join();
    ASSERT_TRUE(ended) << "the delayed call waits on";
    EXPECT_EQ(answer.get(), 7);
    // The second entry's hour-long delay is skipped, so the default 1 comes back at once.
    EXPECT_EQ(control->getDriveVersion(), 1) << "the later delayed call";
    EXPECT_EQ(control->isMattachAvailable(), 1) << "the stand-in serves on";
}

} // namespace

namespace {

// Our own live socket at the address, with a full queue that nobody accepts from: it is no
// stale socket, so it stays, and the start fails at once instead of waiting in its probe.
TEST_F(StandinTest, AListenerWithAFullQueueAtTheAddressIsLeftAndFailsTheStart)
{
    const std::string agentPath = m_Dir.Path("agent");
    // Binds a live socket at the agent path and fills its backlog, so nothing accepts a connection
    // there.
    platform::testsupport::CFullQueueListener busy(agentPath);
    ASSERT_TRUE(busy.Full());
    // The options are built by hand instead of through Start, so the agent address points at the
    // busy socket.
    agentstandin::CStandinOptions options;
    options.agentAddress = Wide("localsocket://" + agentPath);
    options.serviceAddress = Wide(m_Dir.Path("service"));
    options.logTarget = LogPath();
    ASSERT_EQ(agentstandin::CAgentStandin::Create(options, &m_spStandin), O_S_OK);
    opl::RetCodeFull rc;
    // The start runs inside busy.Ends, whose result is false when the start waited for room in the
    // queue, as the failure message states.
    ASSERT_TRUE(busy.Ends([&] {
        rc = m_spStandin->Start();
    })) << "the start waited for room in the queue";
    EXPECT_TRUE(rc.Failed());
    // The error names the agent path, and the existing socket file is left in place.
    EXPECT_NE(DumpOf(rc).find(agentPath), std::string::npos) << DumpOf(rc);
    EXPECT_EQ(::access(agentPath.c_str(), F_OK), 0) << "the live socket was removed";
}

} // namespace
