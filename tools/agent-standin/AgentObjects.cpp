#include "tools/agent-standin/AgentObjects.h"

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "ipc/Core/IpcException.h"
#include "opl/types/RefCnt.h"
#include "tools/agent-standin/AgentCore.h"
#include "tools/agent-standin/StandinText.h"
#include "tools/agent-standin/StructJson.h"

namespace agentstandin {

namespace {

namespace api = com::olvane::client::drive::agent::services::api;
namespace usersession = com::olvane::client::drive::agent::services::usersession;
namespace sharemark = com::olvane::client::drive::service::sharemark;

using nlohmann::json;

typedef opl::CSimpleSmartPtrT<api::Volume> SpVolumeObject;
typedef opl::CSimpleSmartPtrT<api::MountResult> SpMountResult;
typedef opl::CSimpleSmartPtrT<pluginservice::NodeInfo> SpNodeInfo;
typedef opl::CSimpleSmartPtrT<pluginservice::CommandContext> SpCommandContext;

// One call that reached the stand-in: logged on arrival, then delayed, failed or dropped as the
// scenario scripts it. A scripted result is left to the method, which knows its type.
class CCall {
public:
    CCall(CAgentCore& core, const CCallContext& context, const char* wireName, const json& args)
        : m_sWireName(wireName)
    {
        const CMethodInfo* method = FindMethod(wireName);
        core.GetLog().Call(context.endpoint != nullptr ? context.endpoint->GetName() : "-",
                           method != nullptr ? method->interfaceName : "?", wireName, args);
        m_Answer = core.GetScenario().Take(wireName);
        if (m_Answer.delayMs > 0) {
            core.Delay(m_Answer.delayMs);
        }
        if (m_Answer.action == CAnswer::Exception) {
            throw oipc::CUnknownIpcException(m_Answer.exceptionClass.c_str(), m_Answer.exceptionMessage.c_str());
        }
        if (m_Answer.action == CAnswer::Drop && context.session.IsValid()) {
            core.DropConnection(context.session);
        }
    }

    bool Dropped() const { return m_Answer.action == CAnswer::Drop; }
    bool Scripted() const { return m_Answer.action == CAnswer::Result; }
    const json& Result() const { return m_Answer.result; }
    // The place a scripted result is named by in a conversion error.
    std::string Where() const { return "methods." + m_sWireName + ".result"; }

    unsigned char Flag() const { return FlagFromJson(Result(), Where()); }
    int Int() const { return IntFromJson(Result(), Where()); }
    opl::CStrW Text() const { return Wide(TextFromJson(Result(), Where())); }

private:
    std::string m_sWireName;
    CAnswer m_Answer;
};

std::string Arg(const opl::CStrW& text)
{
    return Utf8(text);
}

// ---- volumes and mount results -----------------------------------------------------------

class CVolumeObject final : public api::Volume, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    CVolumeObject(std::shared_ptr<CAgentCore> core, CAgentState::SpVolume volume, CCallContext context)
        : m_spCore(std::move(core)), m_spVolume(std::move(volume)), m_Context(std::move(context))
    {
    }
    OPL_IMPLEMENT_REFCOUNT(CVolumeObject)

    const CAgentState::SpVolume& GetVolume() const { return m_spVolume; }

    void setPassword(const opl::CStrW& /*password*/) override
    {
        CCall call(*m_spCore, m_Context, "setPassword_string", json::array({CCallLog::kSecret}));
        if (!call.Dropped()) {
            m_spCore->GetState().SetPasswordGiven(m_spVolume);
        }
    }
    void mount() override
    {
        CCall call(*m_spCore, m_Context, "mount", json::array());
        if (!call.Dropped()) {
            m_spCore->GetState().SetMounted(m_spVolume, true);
        }
    }
    void unmount() override
    {
        CCall call(*m_spCore, m_Context, "unmount", json::array());
        // A busy volume stays mounted, as unmountDrive leaves it.
        if (!call.Dropped() && !Snapshot().busy) {
            m_spCore->GetState().SetMounted(m_spVolume, false);
        }
    }
    void forceUnmount() override
    {
        CCall call(*m_spCore, m_Context, "forceUnmount", json::array());
        if (!call.Dropped()) {
            m_spCore->GetState().SetMounted(m_spVolume, false);
        }
    }
    opl::CStrW getMountPath() override { return TextOf("getMountPath", &CAgentState::CVolume::mountPath); }
    int getPendingOperations() override
    {
        CCall call(*m_spCore, m_Context, "getPendingOperations", json::array());
        if (call.Scripted()) {
            return call.Int();
        }
        return !call.Dropped() && Snapshot().busy ? 1 : 0;
    }
    unsigned char isMounted() override { return FlagOf("isMounted", &CAgentState::CVolume::mounted); }
    unsigned char isChangingConnectionState() override
    {
        CCall call(*m_spCore, m_Context, "isChangingConnectionState", json::array());
        return call.Scripted() ? call.Flag() : 0;
    }
    opl::CStrW getName() override { return TextOf("getName", &CAgentState::CVolume::name); }
    opl::CStrW getServerUrl() override { return TextOf("getServerUrl", &CAgentState::CVolume::serverUrl); }
    opl::CStrW getUsername() override { return TextOf("getUsername", &CAgentState::CVolume::username); }
    unsigned char isTemporary() override { return FlagOf("isTemporary", &CAgentState::CVolume::temporary); }
    opl::CStrW getSharingLevel() override
    {
        return TextOf("getSharingLevel", &CAgentState::CVolume::sharingLevel);
    }
    unsigned char isBusy() override { return FlagOf("isBusy", &CAgentState::CVolume::busy); }

private:
    ~CVolumeObject() = default;

    CAgentState::CVolume Snapshot() { return m_spCore->GetState().Snapshot(m_spVolume); }

    opl::CStrW TextOf(const char* wireName, std::string CAgentState::CVolume::*field)
    {
        CCall call(*m_spCore, m_Context, wireName, json::array());
        if (call.Scripted()) {
            return call.Text();
        }
        return call.Dropped() ? opl::CStrW() : Wide(Snapshot().*field);
    }
    unsigned char FlagOf(const char* wireName, bool CAgentState::CVolume::*field)
    {
        CCall call(*m_spCore, m_Context, wireName, json::array());
        if (call.Scripted()) {
            return call.Flag();
        }
        return !call.Dropped() && Snapshot().*field ? 1 : 0;
    }

    std::shared_ptr<CAgentCore> m_spCore;
    CAgentState::SpVolume m_spVolume;
    CCallContext m_Context;
};

SpVolumeObject VolumeObject(CAgentCore& core, const CAgentState::SpVolume& volume, const CCallContext& context)
{
    SpVolumeObject object;
    if (volume) {
        object = new CVolumeObject(core.shared_from_this(), volume, context);
    }
    return object;
}

// A scripted volume: null, or a volume object of the scenario's form, known or added.
SpVolumeObject ScriptedVolume(CAgentCore& core, const json& spec, const std::string& where,
                              const CCallContext& context)
{
    if (spec.is_null()) {
        return SpVolumeObject();
    }
    return VolumeObject(core, core.GetState().AddVolume(CScenario::VolumeFromJson(spec, where)), context);
}

json VolumeArg(api::Volume* volume)
{
    if (volume == nullptr) {
        return json();
    }
    const CVolumeObject* own = dynamic_cast<const CVolumeObject*>(volume);
    return own != nullptr ? json(own->GetVolume()->serverUrl) : json("<remote Volume>");
}

struct CMountFacts {
    unsigned char success = 0;
    std::string errorMsg;
    unsigned char reused = 0;
    std::string workDir;
    SpVolumeObject volume;
};

class CMountResultObject final : public api::MountResult, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    CMountResultObject(std::shared_ptr<CAgentCore> core, CMountFacts facts, CCallContext context)
        : m_spCore(std::move(core)), m_Facts(std::move(facts)), m_Context(std::move(context))
    {
    }
    OPL_IMPLEMENT_REFCOUNT(CMountResultObject)

    opl::CStrW getWorkDir() override
    {
        CCall call(*m_spCore, m_Context, "getWorkDir", json::array());
        return call.Scripted() ? call.Text() : Wide(m_Facts.workDir);
    }
    unsigned char wasReusedConnected() override
    {
        CCall call(*m_spCore, m_Context, "wasReusedConnected", json::array());
        return call.Scripted() ? call.Flag() : m_Facts.reused;
    }
    SpVolumeObject getVolume() override
    {
        CCall call(*m_spCore, m_Context, "getVolume", json::array());
        if (call.Scripted()) {
            return ScriptedVolume(*m_spCore, call.Result(), call.Where(), m_Context);
        }
        return call.Dropped() ? SpVolumeObject() : m_Facts.volume;
    }
    unsigned char isSuccess() override
    {
        CCall call(*m_spCore, m_Context, "isSuccess", json::array());
        return call.Scripted() ? call.Flag() : m_Facts.success;
    }
    opl::CStrW getErrorMsg() override
    {
        CCall call(*m_spCore, m_Context, "getErrorMsg", json::array());
        return call.Scripted() ? call.Text() : Wide(m_Facts.errorMsg);
    }

private:
    ~CMountResultObject() = default;

    std::shared_ptr<CAgentCore> m_spCore;
    const CMountFacts m_Facts;
    CCallContext m_Context;
};

// ---- drive control ----------------------------------------------------------------------

class CDriveControl final : public api::OlvaneDriveControl, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    explicit CDriveControl(CAgentCore* core) : m_pCore(core) {}
    OPL_IMPLEMENT_REFCOUNT(CDriveControl)

    SpVolumeObject createVolume(const opl::CStrW& text1, const opl::CStrW& text2, const opl::CStrW& text3,
                                const opl::CStrW& text4, const opl::CStrW& text5, int number) override
    {
        const CCallContext& context = CurrentContext();
        CCall call(*m_pCore, context, "createVolume_string_string_string_string_string_int",
                   json::array({Arg(text1), Arg(text2), Arg(text3), Arg(text4), Arg(text5), number}));
        if (call.Scripted()) {
            return ScriptedVolume(*m_pCore, call.Result(), call.Where(), context);
        }
        if (call.Dropped() || text2.IsEmpty()) {
            return SpVolumeObject();
        }
        // The stand-in reads them as name, server URL, user, sharing level, mount path and a
        // temporary flag.
        CVolumeSpec spec;
        spec.name = Utf8(text1);
        spec.serverUrl = Utf8(text2);
        spec.username = Utf8(text3);
        if (!text4.IsEmpty()) {
            spec.sharingLevel = Utf8(text4);
        }
        spec.mountPath = Utf8(text5);
        spec.temporary = number != 0 ? 1 : 0;
        spec.mounted = 0;
        return VolumeObject(*m_pCore, m_pCore->GetState().AddVolume(spec), context);
    }

    SpVolumeObject getVolume(const opl::CStrW& name) override
    {
        const CCallContext& context = CurrentContext();
        CCall call(*m_pCore, context, "getVolume_string", json::array({Arg(name)}));
        if (call.Scripted()) {
            return ScriptedVolume(*m_pCore, call.Result(), call.Where(), context);
        }
        if (call.Dropped()) {
            return SpVolumeObject();
        }
        return VolumeObject(*m_pCore, m_pCore->GetState().FindVolume(Utf8(name)), context);
    }

    unsigned char removeVolume(api::Volume* volume) override
    {
        CCall call(*m_pCore, CurrentContext(), "removeVolume_com.olvane.client.drive.agent.services.api.Volume",
                   json::array({VolumeArg(volume)}));
        if (call.Scripted()) {
            return call.Flag();
        }
        const CVolumeObject* own = dynamic_cast<const CVolumeObject*>(volume);
        return !call.Dropped() && own != nullptr && m_pCore->GetState().RemoveVolume(own->GetVolume()) ? 1 : 0;
    }

    opl::CStrW resolveLocalFilePathByUrl(const opl::CStrW& url, const opl::CStrW& userName,
                                         const opl::CStrW& /*auth*/) override
    {
        CCall call(*m_pCore, CurrentContext(), "resolveLocalFilePathByUrl_string_string_string",
                   json::array({Arg(url), Arg(userName), CCallLog::kSecret}));
        if (call.Scripted()) {
            return call.Text();
        }
        return call.Dropped() ? opl::CStrW() : Wide(m_pCore->GetState().ResolveUrl(Utf8(url), Utf8(userName)));
    }

    unsigned char isClientRunning() override
    {
        CCall call(*m_pCore, CurrentContext(), "isClientRunning", json::array());
        return call.Scripted() ? call.Flag() : m_pCore->GetState().GetPreset().clientRunning;
    }

    unsigned char isMattachAvailable() override
    {
        CCall call(*m_pCore, CurrentContext(), "isMattachAvailable", json::array());
        return call.Scripted() ? call.Flag() : m_pCore->GetState().GetPreset().mattachAvailable;
    }

    SpMountResult mountVolumeExt(const opl::CStrW& reserved1, const opl::CStrW& url, const opl::CStrW& userName,
                                 const opl::CStrW& reserved4, const opl::CStrW& mountPath,
                                 const opl::CStrW& sharingLevel, int options, const opl::CStrW& workDir,
                                 const opl::CStrW& /*auth*/, const opl::CStrW& connectionState) override
    {
        const CCallContext& context = CurrentContext();
        CCall call(*m_pCore, context,
                   "mountVolumeExt_string_string_string_string_string_string_int_string_string_string",
                   json::array({Arg(reserved1), Arg(url), Arg(userName), Arg(reserved4), Arg(mountPath),
                                Arg(sharingLevel), options, Arg(workDir), CCallLog::kSecret, Arg(connectionState)}));
        if (call.Dropped() || (call.Scripted() && call.Result().is_null())) {
            return SpMountResult();
        }
        CMountFacts facts;
        facts.workDir = Utf8(workDir);
        const json scripted = call.Scripted() ? call.Result() : json::object();
        const std::string where = call.Where();
        facts.success = scripted.contains("success") ? FlagFromJson(scripted["success"], where + ".success") : 1;
        if (scripted.contains("volume")) {
            facts.volume = ScriptedVolume(*m_pCore, scripted["volume"], where + ".volume", context);
        } else if (facts.success != 0) {
            const CAgentState::CMountOutcome outcome =
                m_pCore->GetState().Mount(Utf8(url), Utf8(userName), Utf8(mountPath), Utf8(sharingLevel));
            if (!call.Scripted()) {
                facts.success = outcome.success ? 1 : 0;
                facts.errorMsg = outcome.errorMsg;
                facts.reused = outcome.reused ? 1 : 0;
            }
            facts.volume = VolumeObject(*m_pCore, outcome.volume, context);
        }
        if (scripted.contains("errorMsg")) {
            facts.errorMsg = TextFromJson(scripted["errorMsg"], where + ".errorMsg");
        }
        if (scripted.contains("reused")) {
            facts.reused = FlagFromJson(scripted["reused"], where + ".reused");
        }
        if (scripted.contains("workDir")) {
            facts.workDir = TextFromJson(scripted["workDir"], where + ".workDir");
        }
        return SpMountResult(new CMountResultObject(m_pCore->shared_from_this(), std::move(facts), context));
    }

    unsigned char unmountDrive(const opl::CStrW& connectionName, const opl::CStrW& mountPath) override
    {
        return Unmount("unmountDrive_string_string", connectionName, mountPath, false);
    }

    unsigned char forceUnmountDrive(const opl::CStrW& connectionName, const opl::CStrW& mountPath) override
    {
        return Unmount("forceUnmountDrive_string_string", connectionName, mountPath, true);
    }

    unsigned char isVolumeBusy(const opl::CStrW& connectionName, const opl::CStrW& mountPath) override
    {
        CCall call(*m_pCore, CurrentContext(), "isVolumeBusy_string_string",
                   json::array({Arg(connectionName), Arg(mountPath)}));
        if (call.Scripted()) {
            return call.Flag();
        }
        return !call.Dropped() && m_pCore->GetState().IsVolumeBusy(Utf8(connectionName), Utf8(mountPath)) ? 1 : 0;
    }

    int getDriveVersion() override
    {
        CCall call(*m_pCore, CurrentContext(), "getDriveVersion", json::array());
        return call.Scripted() ? call.Int() : m_pCore->GetState().GetPreset().driveVersion;
    }

private:
    ~CDriveControl() = default;

    unsigned char Unmount(const char* wireName, const opl::CStrW& connectionName, const opl::CStrW& mountPath,
                          bool force)
    {
        CCall call(*m_pCore, CurrentContext(), wireName, json::array({Arg(connectionName), Arg(mountPath)}));
        if (call.Scripted()) {
            return call.Flag();
        }
        return !call.Dropped() && m_pCore->GetState().Unmount(Utf8(connectionName), Utf8(mountPath), force) ? 1 : 0;
    }

    CAgentCore* m_pCore;
};

// ---- user session and link service ------------------------------------------------------

class CUserSession final : public usersession::UserSessionService, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    explicit CUserSession(CAgentCore* core) : m_pCore(core) {}
    OPL_IMPLEMENT_REFCOUNT(CUserSession)

    int openDocument(const opl::CStrW& path) override
    {
        CCall call(*m_pCore, CurrentContext(), "openDocument_string", json::array({Arg(path)}));
        if (call.Dropped()) {
            return 0;
        }
        m_pCore->GetState().RecordDocument(Utf8(path));
        if (call.Scripted()) {
            return call.Int();
        }
        return path.IsEmpty() ? 0 : 1;
    }

private:
    ~CUserSession() = default;

    CAgentCore* m_pCore;
};

class CSharemark final : public sharemark::SharemarkService, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    explicit CSharemark(CAgentCore* core) : m_pCore(core) {}
    OPL_IMPLEMENT_REFCOUNT(CSharemark)

    opl::CStrW ActivateSharemark(const opl::CStrW& url, const opl::CStrW& userName,
                                 const opl::CStrW& /*auth*/) override
    {
        CCall call(*m_pCore, CurrentContext(), "ActivateSharemark_string_string_string",
                   json::array({Arg(url), Arg(userName), CCallLog::kSecret}));
        if (call.Dropped()) {
            return opl::CStrW();
        }
        m_pCore->GetState().RecordSharemark(Utf8(url), Utf8(userName));
        if (call.Scripted()) {
            return call.Text();
        }
        return Wide(m_pCore->GetState().ResolveUrl(Utf8(url), Utf8(userName)));
    }

    unsigned char OpenFile(const opl::CStrW& path) override
    {
        CCall call(*m_pCore, CurrentContext(), "OpenFile_string", json::array({Arg(path)}));
        if (call.Dropped()) {
            return 0;
        }
        m_pCore->GetState().RecordOpenedFile(Utf8(path));
        if (call.Scripted()) {
            return call.Flag();
        }
        return path.IsEmpty() ? 0 : 1;
    }

private:
    ~CSharemark() = default;

    CAgentCore* m_pCore;
};

// ---- plug-in service and option provider ------------------------------------------------

SpNodeInfo NodeInfoOf(CAgentCore& core, const std::string& path)
{
    SpNodeInfo info;
    const std::optional<CAgentState::CNode> node = core.GetState().NodeAt(path);
    if (!node) {
        return info;
    }
    info = pluginservice::NodeInfo::CreateInstance();
    info->Path = Wide(path);
    info->Url = Wide(node->volume.serverUrl + PercentEncode(node->relative));
    // A node on a mounted volume is available: the drive options apply to it.
    info->Flag13 = 1;
    if (!node->fields.is_null()) {
        ApplyNodeInfoFields(*info, node->fields, "nodes." + path);
    }
    return info;
}

SpDescriptor Control(const char* label, int commandId, const opl::CStrW& path)
{
    SpCommandContext command(pluginservice::CommandContext::CreateInstance());
    command->CommandId = commandId;
    command->PathArray = oipc::CArrayT<opl::CStrW>::CreateInstance();
    command->PathArray->SetSize(1).ThrowIfFailed();
    (*command->PathArray)[0] = path;
    command->Properties = oipc::CArrayT<opl::CSimpleSmartPtrT<pluginservice::CommandContextProperty>>::CreateInstance();
    SpDescriptor descriptor(pluginservice::UIControlDescriptor::CreateInstance());
    descriptor->Label = Wide(label);
    descriptor->Command = command;
    return descriptor;
}

class COptionsProvider final : public pluginservice::DriveOptionsProvider, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    COptionsProvider(std::shared_ptr<CAgentCore> core, CCallContext context)
        : m_spCore(std::move(core)), m_Context(std::move(context))
    {
    }
    OPL_IMPLEMENT_REFCOUNT(COptionsProvider)

    SpDescriptorArray GetWebUILinks(const opl::CStrW& path) override
    {
        CCall call(*m_spCore, m_Context, "GetWebUILinks_string", json::array({Arg(path)}));
        if (call.Scripted()) {
            return DescriptorArrayFromJson(call.Result(), call.Where());
        }
        SpDescriptorArray links;
        if (call.Dropped() || !NodeInfoOf(*m_spCore, Utf8(path)).IsValid()) {
            return links;
        }
        links = oipc::CArrayT<SpDescriptor>::CreateInstance();
        links->SetSize(2).ThrowIfFailed();
        (*links)[0] = Control("Open in web browser", kCommandOpenInBrowser, path);
        (*links)[1] = Control("Copy web link", kCommandCopyWebLink, path);
        return links;
    }
    SpDescriptor GetCreateMarkattachUIDesc(const opl::CStrW& path) override
    {
        return Descriptor("GetCreateMarkattachUIDesc_string", path, [&](const pluginservice::NodeInfo&) {
            return m_spCore->GetState().GetPreset().mattachAvailable != 0
                       ? Control("Create Markattach", kCommandCreateMarkattach, path)
                       : SpDescriptor();
        });
    }
    SpDescriptor GetLockUIDesc(const opl::CStrW& path) override
    {
        return Descriptor("GetLockUIDesc_string", path, [&](const pluginservice::NodeInfo& node) {
            return Control(node.LockOwner.IsEmpty() ? "Lock" : "Unlock", kCommandLock, path);
        });
    }
    SpDescriptor GetEnableVersioningUIDesc(const opl::CStrW& path) override
    {
        return Descriptor("GetEnableVersioningUIDesc_string", path, [&](const pluginservice::NodeInfo& node) {
            return node.Versioned == 0 ? Control("Enable versioning", kCommandEnableVersioning, path) : SpDescriptor();
        });
    }
    SpDescriptor GetDisableVersioningUIDesc(const opl::CStrW& path) override
    {
        return Descriptor("GetDisableVersioningUIDesc_string", path, [&](const pluginservice::NodeInfo& node) {
            return node.Versioned != 0 ? Control("Disable versioning", kCommandDisableVersioning, path)
                                       : SpDescriptor();
        });
    }
    SpDescriptor GetCheckOutUIDesc(const opl::CStrW& path) override
    {
        return Descriptor("GetCheckOutUIDesc_string", path, [&](const pluginservice::NodeInfo& node) {
            return node.Versioned != 0 && node.CheckedOut == 0 ? Control("Check out", kCommandCheckOut, path)
                                                               : SpDescriptor();
        });
    }
    SpDescriptor GetUndoCheckOutUIDesc(const opl::CStrW& path) override
    {
        return Descriptor("GetUndoCheckOutUIDesc_string", path, [&](const pluginservice::NodeInfo& node) {
            return node.CheckedOut != 0 ? Control("Undo check-out", kCommandUndoCheckOut, path) : SpDescriptor();
        });
    }
    SpDescriptor GetCheckInUIDesc(const opl::CStrW& path) override
    {
        return Descriptor("GetCheckInUIDesc_string", path, [&](const pluginservice::NodeInfo& node) {
            return node.CheckedOut != 0 ? Control("Check in", kCommandCheckIn, path) : SpDescriptor();
        });
    }
    SpDescriptor GetVersionListUIDesc(const opl::CStrW& path) override
    {
        return Descriptor("GetVersionListUIDesc_string", path, [&](const pluginservice::NodeInfo& node) {
            return node.Versioned != 0 ? Control("Version history", kCommandVersionList, path) : SpDescriptor();
        });
    }
    SpDescriptor GetRefreshUIDesc(const opl::CStrW& path) override
    {
        return Descriptor("GetRefreshUIDesc_string", path,
                          [&](const pluginservice::NodeInfo&) { return Control("Refresh", kCommandRefresh, path); });
    }
    unsigned char IsDriveOptionDisabled() override
    {
        CCall call(*m_spCore, m_Context, "IsDriveOptionDisabled", json::array());
        return call.Scripted() ? call.Flag() : m_spCore->GetState().GetPreset().driveOptionsDisabled;
    }

private:
    ~COptionsProvider() = default;

    // The control that offer makes for the node at path; none for a path off the drive.
    template <class F>
    SpDescriptor Descriptor(const char* wireName, const opl::CStrW& path, F&& offer)
    {
        CCall call(*m_spCore, m_Context, wireName, json::array({Arg(path)}));
        if (call.Scripted()) {
            return DescriptorFromJson(call.Result(), call.Where());
        }
        const SpNodeInfo node = call.Dropped() ? SpNodeInfo() : NodeInfoOf(*m_spCore, Utf8(path));
        return node.IsValid() ? offer(*node) : SpDescriptor();
    }

    std::shared_ptr<CAgentCore> m_spCore;
    CCallContext m_Context;
};

class CPluginService final : public pluginservice::PluginService, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    explicit CPluginService(CAgentCore* core) : m_pCore(core) {}
    OPL_IMPLEMENT_REFCOUNT(CPluginService)

    SpDescriptorArray queryContextMenu(const oipc::CArrayT<opl::CStrW>& paths) override
    {
        CCall call(*m_pCore, CurrentContext(), "queryContextMenu_string[]", json::array({StringsToJson(&paths)}));
        if (call.Scripted()) {
            return DescriptorArrayFromJson(call.Result(), call.Where());
        }
        SpDescriptorArray none(oipc::CArrayT<SpDescriptor>::CreateInstance());
        return none;
    }

    SpCommandContext invokeCommand(const pluginservice::CommandContext& context) override
    {
        CCall call(*m_pCore, CurrentContext(),
                   "invokeCommand_com.olvane.client.drive.agent.services.pluginservice.CommandContext",
                   json::array({CommandContextToJson(&context)}));
        if (call.Scripted()) {
            return CommandContextFromJson(call.Result(), call.Where());
        }
        SpCommandContext done;
        if (call.Dropped()) {
            return done;
        }
        // Every command succeeds at once: status 1 ends the caller's command loop.
        done = pluginservice::CommandContext::CreateInstance();
        done->Status = 1;
        done->CommandId = context.CommandId;
        done->PathArray = context.PathArray;
        done->Properties = context.Properties;
        return done;
    }

    int getRemoteAttributeTabSetting() override
    {
        CCall call(*m_pCore, CurrentContext(), "getRemoteAttributeTabSetting", json::array());
        return call.Scripted() ? call.Int() : 0;
    }

    opl::CSimpleSmartPtrT<pluginservice::RemoteAttributesProvider> getRemoteAttributesProvider(
        const opl::CStrW& path) override
    {
        CCall call(*m_pCore, CurrentContext(), "getRemoteAttributesProvider_string", json::array({Arg(path)}));
        return opl::CSimpleSmartPtrT<pluginservice::RemoteAttributesProvider>();
    }

    opl::CSimpleSmartPtrT<pluginservice::DriveOptionsProvider> getOlvaneOptionProvider() override
    {
        const CCallContext& context = CurrentContext();
        CCall call(*m_pCore, context, "getOlvaneOptionProvider", json::array());
        opl::CSimpleSmartPtrT<pluginservice::DriveOptionsProvider> provider;
        if (!call.Scripted() && !call.Dropped()) {
            provider = new COptionsProvider(m_pCore->shared_from_this(), context);
        }
        return provider;
    }

    unsigned char IsNodeOnDrive(const opl::CStrW& path) override
    {
        CCall call(*m_pCore, CurrentContext(), "IsNodeOnDrive_string", json::array({Arg(path)}));
        if (call.Scripted()) {
            return call.Flag();
        }
        return !call.Dropped() && m_pCore->GetState().NodeAt(Utf8(path)).has_value() ? 1 : 0;
    }

    SpNodeInfo GetNodeInfo(const opl::CStrW& path) override
    {
        CCall call(*m_pCore, CurrentContext(), "GetNodeInfo_string", json::array({Arg(path)}));
        if (call.Scripted()) {
            return NodeInfoFromJson(call.Result(), call.Where());
        }
        return call.Dropped() ? SpNodeInfo() : NodeInfoOf(*m_pCore, Utf8(path));
    }

    opl::CSimpleSmartPtrT<pluginservice::InfoTip> GetNodeInfoTip(const opl::CStrW& path) override
    {
        CCall call(*m_pCore, CurrentContext(), "GetNodeInfoTip_string", json::array({Arg(path)}));
        if (call.Scripted()) {
            return InfoTipFromJson(call.Result(), call.Where());
        }
        opl::CSimpleSmartPtrT<pluginservice::InfoTip> tip;
        const std::optional<CAgentState::CNode> node =
            call.Dropped() ? std::nullopt : m_pCore->GetState().NodeAt(Utf8(path));
        if (node) {
            tip = pluginservice::InfoTip::CreateInstance();
            tip->Flag1 = 1;
            tip->Text2 = Wide(node->volume.name + node->relative);
        }
        return tip;
    }

    void registerCloseListener(pluginservice::CloseListener* listener, const opl::CStrW& path) override
    {
        CCall call(*m_pCore, CurrentContext(),
                   "registerCloseListener_com.olvane.client.drive.agent.services.pluginservice.CloseListener_string",
                   json::array({listener != nullptr ? json("<CloseListener>") : json(), Arg(path)}));
        if (!call.Dropped()) {
            m_pCore->GetState().SetCloseListener(CAgentState::SpCloseListener(listener), Utf8(path));
        }
    }

    void unregisterCloseListener() override
    {
        CCall call(*m_pCore, CurrentContext(), "unregisterCloseListener", json::array());
        if (!call.Dropped()) {
            // The proxy goes here, outside the state's lock; its release reaches the peer.
            CAgentState::SpCloseListener gone = m_pCore->GetState().TakeCloseListener();
        }
    }

    unsigned char IsVersioningAllowed(const opl::CStrW& path) override
    {
        CCall call(*m_pCore, CurrentContext(), "IsVersioningAllowed_string", json::array({Arg(path)}));
        if (call.Scripted()) {
            return call.Flag();
        }
        return !call.Dropped() && m_pCore->GetState().NodeAt(Utf8(path)).has_value()
                   ? m_pCore->GetState().GetPreset().versioningAllowed
                   : 0;
    }

private:
    ~CPluginService() = default;

    CAgentCore* m_pCore;
};

} // namespace

CRootObjects CreateRootObjects(CAgentCore* core)
{
    CRootObjects objects;
    objects.driveControl = new CDriveControl(core);
    objects.userSession = new CUserSession(core);
    objects.pluginService = new CPluginService(core);
    objects.sharemark = new CSharemark(core);
    return objects;
}

} // namespace agentstandin
