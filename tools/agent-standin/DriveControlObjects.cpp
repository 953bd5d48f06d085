/*
 * Implements the served drive-control, volume and mount-result interfaces on top of a shared
 * CAgentCore. Every method first builds a CCall from its wire name and JSON-encoded arguments. If
 * that call carries a scripted result, the result is returned as converted by CCall; if the call
 * is dropped, the method returns an empty or zero value and leaves the state alone; otherwise the
 * answer comes from CAgentState. Volume objects hold a state handle and take a fresh snapshot on
 * every read, so they follow later mounts and unmounts, while mount results freeze their facts
 * when they are made. Objects created by a call keep that call's CCallContext for their own later
 * calls.
 */
#include "tools/agent-standin/AgentObjects.h"

#include <memory>
#include <string>

#include "nativeHelpers/ipc_generated/odagent/odagent_w.h"
#include "opl/types/RefCnt.h"
#include "tools/agent-standin/ServedCall.h"

namespace agentstandin {

namespace {

namespace api = com::olvane::client::drive::agent::services::api;

using nlohmann::json;

// Reference-counted handles for the volume and mount-result objects this file hands out.
typedef opl::CSimpleSmartPtrT<api::Volume> SpVolumeObject;
typedef opl::CSimpleSmartPtrT<api::MountResult> SpMountResult;

// ---- volumes and mount results -----------------------------------------------------------

class CVolumeObject final : public api::Volume, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    // The shared_ptr keeps the core alive for as long as any holder of this volume object exists.
    CVolumeObject(std::shared_ptr<CAgentCore> core, CAgentState::SpVolume volume, CCallContext context)
        : m_spCore(std::move(core)), m_spVolume(std::move(volume)), m_Context(std::move(context))
    {
    }
    OPL_IMPLEMENT_REFCOUNT(CVolumeObject)

    const CAgentState::SpVolume& GetVolume() const { return m_spVolume; }

    // Only the fact that a password was given reaches the state; the password itself travels only
    // as a call argument. A dropped call records nothing.
    void setPassword(const opl::CStrW& password) override
    {
        CCall call(*m_spCore, m_Context, api::wire::Volume::setPassword, json::array({Arg(password)}));
        if (!call.Dropped()) {
            m_spCore->GetState().SetPasswordGiven(m_spVolume);
        }
    }
    // Marks the volume mounted without checking the busy flag or any earlier state.
    void mount() override
    {
        CCall call(*m_spCore, m_Context, api::wire::Volume::mount, json::array());
        if (!call.Dropped()) {
            m_spCore->GetState().SetMounted(m_spVolume, true);
        }
    }
    void unmount() override
    {
        CCall call(*m_spCore, m_Context, api::wire::Volume::unmount, json::array());
        // A busy volume stays mounted, as unmountDrive leaves it.
        if (!call.Dropped() && !Snapshot().busy) {
            m_spCore->GetState().SetMounted(m_spVolume, false);
        }
    }
    // Unlike unmount, this clears the mounted flag even for a busy volume.
    void forceUnmount() override
    {
        CCall call(*m_spCore, m_Context, api::wire::Volume::forceUnmount, json::array());
        if (!call.Dropped()) {
            m_spCore->GetState().SetMounted(m_spVolume, false);
        }
    }
    opl::CStrW getMountPath() override
    {
        return TextOf(api::wire::Volume::getMountPath, &CAgentState::CVolume::mountPath);
    }
    // Without a script this reports 1 for a busy volume and 0 otherwise, so the count is never
    // higher than one. A dropped call also gives 0.
    int getPendingOperations() override
    {
        CCall call(*m_spCore, m_Context, api::wire::Volume::getPendingOperations, json::array());
        if (call.Scripted()) {
            return call.Int();
        }
        return !call.Dropped() && Snapshot().busy ? 1 : 0;
    }
    unsigned char isMounted() override { return FlagOf(api::wire::Volume::isMounted, &CAgentState::CVolume::mounted); }
    // The state keeps no such flag, so only a scripted answer can make this non-zero.
    unsigned char isChangingConnectionState() override
    {
        CCall call(*m_spCore, m_Context, api::wire::Volume::isChangingConnectionState, json::array());
        return call.Scripted() ? call.Flag() : 0;
    }
    opl::CStrW getName() override { return TextOf(api::wire::Volume::getName, &CAgentState::CVolume::name); }
    opl::CStrW getServerUrl() override
    {
        return TextOf(api::wire::Volume::getServerUrl, &CAgentState::CVolume::serverUrl);
    }
    opl::CStrW getUsername() override
    {
        return TextOf(api::wire::Volume::getUsername, &CAgentState::CVolume::username);
    }
    unsigned char isTemporary() override
    {
        return FlagOf(api::wire::Volume::isTemporary, &CAgentState::CVolume::temporary);
    }
    opl::CStrW getSharingLevel() override
    {
        return TextOf(api::wire::Volume::getSharingLevel, &CAgentState::CVolume::sharingLevel);
    }
    unsigned char isBusy() override { return FlagOf(api::wire::Volume::isBusy, &CAgentState::CVolume::busy); }

private:
    // The destructor is private, so only the reference count can destroy the object.
    ~CVolumeObject() = default;

    // A copy of the volume's current fields, taken on each read so that getters see changes made
    // through SetMounted and similar calls.
    CAgentState::CVolume Snapshot() { return m_spCore->GetState().Snapshot(m_spVolume); }

    // The shared path for every string getter; field is a member pointer into CVolume. For
    // example, getName with no script and no drop returns the snapshot's name, widened, and a
    // dropped call returns an empty string.
    opl::CStrW TextOf(const char* wireName, std::string CAgentState::CVolume::*field)
    {
        CCall call(*m_spCore, m_Context, wireName, json::array());
        if (call.Scripted()) {
            return call.Text();
        }
        return call.Dropped() ? opl::CStrW() : Wide(Snapshot().*field);
    }
    // The flag counterpart of TextOf. A scripted flag wins, a dropped call gives 0, and otherwise
    // the snapshot's field is mapped to 1 or 0.
    unsigned char FlagOf(const char* wireName, bool CAgentState::CVolume::*field)
    {
        CCall call(*m_spCore, m_Context, wireName, json::array());
        if (call.Scripted()) {
            return call.Flag();
        }
        // && binds tighter than ?:, so a dropped call short-circuits and never takes a snapshot.
        return !call.Dropped() && Snapshot().*field ? 1 : 0;
    }

    std::shared_ptr<CAgentCore> m_spCore;
    CAgentState::SpVolume m_spVolume;
    CCallContext m_Context;
};

// A null state handle, such as an unknown name from FindVolume, gives a null smart pointer.
// shared_from_this requires the core to be owned by a std::shared_ptr.
SpVolumeObject VolumeObject(CAgentCore& core, const CAgentState::SpVolume& volume, const CCallContext& context)
{
    SpVolumeObject object;
    if (volume) {
        object = new CVolumeObject(core.shared_from_this(), volume, context);
    }
    return object;
}

// A scripted volume: null, or a volume object of the scenario's form, known or added.
SpVolumeObject ScriptedVolume(CAgentCore& core, const json& spec, const std::string& where, const CCallContext& context)
{
    if (spec.is_null()) {
        return SpVolumeObject();
    }
    // VolumeFromJson throws on a malformed spec, but scripted results were already converted once
    // during Parse, so at call time this conversion is expected to succeed.
    return VolumeObject(core, core.GetState().AddVolume(CScenario::VolumeFromJson(spec, where)), context);
}

// The JSON form of a volume argument in the call record. A null pointer becomes JSON null, an
// object from this file becomes its server URL, and any other implementation becomes a fixed
// marker string.
json VolumeArg(api::Volume* volume)
{
    if (volume == nullptr) {
        return json();
    }
    // dynamic_cast picks out this file's objects, which are the only ones whose state handle can
    // be read.
    const CVolumeObject* own = dynamic_cast<const CVolumeObject*>(volume);
    return own != nullptr ? json(own->GetVolume()->serverUrl) : json("<remote Volume>");
}

// The answers an unscripted mount result gives. The flags hold 0 or 1, and volume may be null when
// no mount took place.
struct CMountFacts {
    unsigned char success = 0;
    std::string errorMsg;
    unsigned char reused = 0;
    std::string workDir;
    SpVolumeObject volume;
};

class CMountResultObject final : public api::MountResult, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    // The facts are stored const, so later state changes do not alter what this result reports.
    CMountResultObject(std::shared_ptr<CAgentCore> core, CMountFacts facts, CCallContext context)
        : m_spCore(std::move(core)), m_Facts(std::move(facts)), m_Context(std::move(context))
    {
    }
    OPL_IMPLEMENT_REFCOUNT(CMountResultObject)

    opl::CStrW getWorkDir() override
    {
        CCall call(*m_spCore, m_Context, api::wire::MountResult::getWorkDir, json::array());
        return call.Scripted() ? call.Text() : Wide(m_Facts.workDir);
    }
    unsigned char wasReusedConnected() override
    {
        CCall call(*m_spCore, m_Context, api::wire::MountResult::wasReusedConnected, json::array());
        return call.Scripted() ? call.Flag() : m_Facts.reused;
    }
    // A scripted volume goes through ScriptedVolume again on each call, so every call can add or
    // look up a volume in the state.
    SpVolumeObject getVolume() override
    {
        CCall call(*m_spCore, m_Context, api::wire::MountResult::getVolume, json::array());
        if (call.Scripted()) {
            return ScriptedVolume(*m_spCore, call.Result(), call.Where(), m_Context);
        }
        // facts.volume may itself be null, for example when the mount was scripted with success 0
        // and no volume.
        return call.Dropped() ? SpVolumeObject() : m_Facts.volume;
    }
    unsigned char isSuccess() override
    {
        CCall call(*m_spCore, m_Context, api::wire::MountResult::isSuccess, json::array());
        return call.Scripted() ? call.Flag() : m_Facts.success;
    }
    opl::CStrW getErrorMsg() override
    {
        CCall call(*m_spCore, m_Context, api::wire::MountResult::getErrorMsg, json::array());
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
    // The core is a raw, non-owning pointer, so it must stay alive while this object is in use.
    explicit CDriveControl(CAgentCore* core) : m_pCore(core) {}
    OPL_IMPLEMENT_REFCOUNT(CDriveControl)

    SpVolumeObject createVolume(const opl::CStrW& text1, const opl::CStrW& text2, const opl::CStrW& text3,
                                const opl::CStrW& text4, const opl::CStrW& text5, int number) override
    {
        // The context is taken per call and handed to every object created here, so later calls on
        // those objects carry the context of the call that made them.
        const CCallContext& context = CurrentContext();
        CCall call(*m_pCore, context, api::wire::OlvaneDriveControl::createVolume,
                   json::array({Arg(text1), Arg(text2), Arg(text3), Arg(text4), Arg(text5), number}));
        if (call.Scripted()) {
            return ScriptedVolume(*m_pCore, call.Result(), call.Where(), context);
        }
        // An empty second text, the server URL, yields no volume; VolumeFromJson likewise refuses
        // an empty server URL.
        if (call.Dropped() || text2.IsEmpty()) {
            return SpVolumeObject();
        }
        // The stand-in reads them as name, server URL, user, sharing level, mount path and a
        // temporary flag.
        CVolumeSpec spec;
        spec.name = Utf8(text1);
        spec.serverUrl = Utf8(text2);
        spec.username = Utf8(text3);
        // An empty sharing level keeps CVolumeSpec's default value.
        if (!text4.IsEmpty()) {
            spec.sharingLevel = Utf8(text4);
        }
        spec.mountPath = Utf8(text5);
        // Any non-zero number marks the volume temporary; for example, 5 becomes 1.
        spec.temporary = number != 0 ? 1 : 0;
        // A new volume starts out unmounted whatever its mount path says.
        spec.mounted = 0;
        return VolumeObject(*m_pCore, m_pCore->GetState().AddVolume(spec), context);
    }

    SpVolumeObject getVolume(const opl::CStrW& name) override
    {
        const CCallContext& context = CurrentContext();
        CCall call(*m_pCore, context, api::wire::OlvaneDriveControl::getVolume, json::array({Arg(name)}));
        if (call.Scripted()) {
            return ScriptedVolume(*m_pCore, call.Result(), call.Where(), context);
        }
        if (call.Dropped()) {
            return SpVolumeObject();
        }
        // The lookup is by name. An unknown name gives a null handle, which VolumeObject turns
        // into a null result.
        return VolumeObject(*m_pCore, m_pCore->GetState().FindVolume(Utf8(name)), context);
    }

    unsigned char removeVolume(api::Volume* volume) override
    {
        CCall call(*m_pCore, CurrentContext(), api::wire::OlvaneDriveControl::removeVolume,
                   json::array({VolumeArg(volume)}));
        if (call.Scripted()) {
            return call.Flag();
        }
        // Only volumes made by this file can be removed; a volume from any other implementation
        // answers 0 without touching the state.
        const CVolumeObject* own = dynamic_cast<const CVolumeObject*>(volume);
        return !call.Dropped() && own != nullptr && m_pCore->GetState().RemoveVolume(own->GetVolume()) ? 1 : 0;
    }

    opl::CStrW resolveLocalFilePathByUrl(const opl::CStrW& url, const opl::CStrW& userName,
                                         const opl::CStrW& auth) override
    {
        CCall call(*m_pCore, CurrentContext(), api::wire::OlvaneDriveControl::resolveLocalFilePathByUrl,
                   json::array({Arg(url), Arg(userName), Arg(auth)}));
        if (call.Scripted()) {
            return call.Text();
        }
        // auth appears only in the call record; the state resolves the URL from the URL and the
        // user name alone.
        return call.Dropped() ? opl::CStrW() : Wide(m_pCore->GetState().ResolveUrl(Utf8(url), Utf8(userName)));
    }

    unsigned char isClientRunning() override
    {
        CCall call(*m_pCore, CurrentContext(), api::wire::OlvaneDriveControl::isClientRunning, json::array());
        // Without a script the answer comes from the scenario's preset and does not depend on any
        // volume.
        return call.Scripted() ? call.Flag() : m_pCore->GetState().GetPreset().clientRunning;
    }

    unsigned char isMattachAvailable() override
    {
        CCall call(*m_pCore, CurrentContext(), api::wire::OlvaneDriveControl::isMattachAvailable, json::array());
        return call.Scripted() ? call.Flag() : m_pCore->GetState().GetPreset().mattachAvailable;
    }

    // Only url, userName, mountPath and sharingLevel reach the state's Mount. The other arguments
    // appear only in the call record, and workDir becomes the default work directory.
    SpMountResult mountVolumeExt(const opl::CStrW& reserved1, const opl::CStrW& url, const opl::CStrW& userName,
                                 const opl::CStrW& reserved4, const opl::CStrW& mountPath,
                                 const opl::CStrW& sharingLevel, int options, const opl::CStrW& workDir,
                                 const opl::CStrW& auth, const opl::CStrW& connectionState) override
    {
        const CCallContext& context = CurrentContext();
        CCall call(*m_pCore, context, api::wire::OlvaneDriveControl::mountVolumeExt,
                   json::array({Arg(reserved1), Arg(url), Arg(userName), Arg(reserved4), Arg(mountPath),
                                Arg(sharingLevel), options, Arg(workDir), Arg(auth), Arg(connectionState)}));
        // A dropped call, or a scripted null, gives no mount result at all instead of a failed
        // one.
        if (call.Dropped() || (call.Scripted() && call.Result().is_null())) {
            return SpMountResult();
        }
        CMountFacts facts;
        facts.workDir = Utf8(workDir);
        // An unscripted call is treated as an empty object, so every contains check below fails
        // and the defaults or the state's outcome apply.
        const json scripted = call.Scripted() ? call.Result() : json::object();
        const std::string where = call.Where();
        // success defaults to 1 when the script leaves it out, so the state mount below still
        // runs.
        facts.success = scripted.contains("success") ? FlagFromJson(scripted["success"], where + ".success") : 1;
        // A scripted volume replaces the state mount entirely: Mount is not called, and the volume
        // is only added to or found in the state.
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
        // The scripted fields are applied last, so they override both the defaults and the values
        // taken from the outcome.
        if (scripted.contains("errorMsg")) {
            facts.errorMsg = TextFromJson(scripted["errorMsg"], where + ".errorMsg");
        }
        if (scripted.contains("reused")) {
            facts.reused = FlagFromJson(scripted["reused"], where + ".reused");
        }
        if (scripted.contains("workDir")) {
            facts.workDir = TextFromJson(scripted["workDir"], where + ".workDir");
        }
        // The result takes a shared_ptr to the core, so it can outlive this call. The facts are
        // moved into its const member.
        return SpMountResult(new CMountResultObject(m_pCore->shared_from_this(), std::move(facts), context));
    }

    unsigned char unmountDrive(const opl::CStrW& connectionName, const opl::CStrW& mountPath) override
    {
        return Unmount(api::wire::OlvaneDriveControl::unmountDrive, connectionName, mountPath, false);
    }

    unsigned char forceUnmountDrive(const opl::CStrW& connectionName, const opl::CStrW& mountPath) override
    {
        return Unmount(api::wire::OlvaneDriveControl::forceUnmountDrive, connectionName, mountPath, true);
    }

    unsigned char isVolumeBusy(const opl::CStrW& connectionName, const opl::CStrW& mountPath) override
    {
        CCall call(*m_pCore, CurrentContext(), api::wire::OlvaneDriveControl::isVolumeBusy,
                   json::array({Arg(connectionName), Arg(mountPath)}));
        if (call.Scripted()) {
            return call.Flag();
        }
        // && binds tighter than ?:, so the state is asked only when the call was not dropped.
        return !call.Dropped() && m_pCore->GetState().IsVolumeBusy(Utf8(connectionName), Utf8(mountPath)) ? 1 : 0;
    }

    int getDriveVersion() override
    {
        CCall call(*m_pCore, CurrentContext(), api::wire::OlvaneDriveControl::getDriveVersion, json::array());
        // Without a script the version comes from the preset; a dropped call still returns that
        // preset value.
        return call.Scripted() ? call.Int() : m_pCore->GetState().GetPreset().driveVersion;
    }

private:
    ~CDriveControl() = default;

    // Shared by unmountDrive and forceUnmountDrive, which differ only in their wire name and the
    // force flag passed to the state's Unmount. The state's result is mapped to 1 or 0.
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

} // namespace

// The core pointer is not owned, but objects created later call shared_from_this on it, so it must
// be managed by a std::shared_ptr.
opl::CSimpleSmartPtrT<com::olvane::client::drive::agent::services::api::OlvaneDriveControl> CreateDriveControl(
    CAgentCore* core)
{
    return opl::CSimpleSmartPtrT<api::OlvaneDriveControl>(new CDriveControl(core));
}

} // namespace agentstandin
