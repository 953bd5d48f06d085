/*
 * Serves the plugin-service and drive-options interfaces with the same CCall pattern: a scripted
 * result is converted from JSON, a dropped call gives an empty value, and otherwise the answer
 * depends on whether CAgentState resolves the path to a node. NodeInfoOf builds node info from
 * that node and lays the scenario's per-node fields over it. The options provider uses that node
 * info to decide which UI controls to offer, each one carrying a command context for that single
 * path. The plugin service hands out options providers bound to its call context, completes every
 * command at once and keeps the close listener in the state.
 */
#include "tools/agent-standin/AgentObjects.h"

#include <memory>
#include <string>

#include "nativeHelpers/ipc_generated/odagent/odagent_w.h"
#include "opl/types/RefCnt.h"
#include "tools/agent-standin/ServedCall.h"

namespace agentstandin {

namespace {

using nlohmann::json;

// Reference-counted handles for node info and command contexts.
typedef opl::CSimpleSmartPtrT<pluginservice::NodeInfo> SpNodeInfo;
typedef opl::CSimpleSmartPtrT<pluginservice::CommandContext> SpCommandContext;

// Returns null for a path that the state cannot place on any volume. Otherwise Url is the volume's
// server URL followed by the percent-encoded relative part of the path.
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
    // The scenario's fields for this path are applied last, so they can override Path, Url and
    // Flag13. Parse checked them beforehand on a scratch structure; without scenario fields they
    // are null and skipped.
    if (!node->fields.is_null()) {
        ApplyNodeInfoFields(*info, node->fields, "nodes." + path);
    }
    return info;
}

// Builds a descriptor whose command holds commandId, exactly one path and an empty properties
// array. ThrowIfFailed throws if the path array cannot be sized.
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
    // Keeps the core alive through a shared_ptr and fixes the context given at creation for all of
    // its calls.
    COptionsProvider(std::shared_ptr<CAgentCore> core, CCallContext context)
        : m_spCore(std::move(core)), m_Context(std::move(context))
    {
    }
    OPL_IMPLEMENT_REFCOUNT(COptionsProvider)

    SpDescriptorArray GetWebUILinks(const opl::CStrW& path) override
    {
        CCall call(*m_spCore, m_Context, pluginservice::wire::DriveOptionsProvider::GetWebUILinks,
                   json::array({Arg(path)}));
        if (call.Scripted()) {
            return DescriptorArrayFromJson(call.Result(), call.Where());
        }
        // A dropped call or a path off the drive gives a null array rather than an empty one; a
        // node on the drive always gets exactly these two links.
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
    // Offered only when the preset enables it, whatever the node's fields say.
    SpDescriptor GetCreateMarkattachUIDesc(const opl::CStrW& path) override
    {
        return Descriptor(pluginservice::wire::DriveOptionsProvider::GetCreateMarkattachUIDesc, path,
                          [&](const pluginservice::NodeInfo&) {
                              return m_spCore->GetState().GetPreset().mattachAvailable != 0
                                         ? Control("Create Markattach", kCommandCreateMarkattach, path)
                                         : SpDescriptor();
                          });
    }
    SpDescriptor GetLockUIDesc(const opl::CStrW& path) override
    {
        return Descriptor(pluginservice::wire::DriveOptionsProvider::GetLockUIDesc, path,
                          [&](const pluginservice::NodeInfo& node) {
                              // The label depends on the lock owner: an empty owner gives "Lock"
                              // and any other gives "Unlock". Both use the same command id.
                              return Control(node.LockOwner.IsEmpty() ? "Lock" : "Unlock", kCommandLock, path);
                          });
    }
    SpDescriptor GetEnableVersioningUIDesc(const opl::CStrW& path) override
    {
        return Descriptor(pluginservice::wire::DriveOptionsProvider::GetEnableVersioningUIDesc, path,
                          [&](const pluginservice::NodeInfo& node) {
                              // This and the disable option depend on the same Versioned field, so
                              // a node is offered exactly one of the two.
                              return node.Versioned == 0 ? Control("Enable versioning", kCommandEnableVersioning, path)
                                                         : SpDescriptor();
                          });
    }
    SpDescriptor GetDisableVersioningUIDesc(const opl::CStrW& path) override
    {
        return Descriptor(pluginservice::wire::DriveOptionsProvider::GetDisableVersioningUIDesc, path,
                          [&](const pluginservice::NodeInfo& node) {
                              return node.Versioned != 0
                                         ? Control("Disable versioning", kCommandDisableVersioning, path)
                                         : SpDescriptor();
                          });
    }
    SpDescriptor GetCheckOutUIDesc(const opl::CStrW& path) override
    {
        return Descriptor(pluginservice::wire::DriveOptionsProvider::GetCheckOutUIDesc, path,
                          [&](const pluginservice::NodeInfo& node) {
                              // Check-out needs a versioned node that is not checked out. Undo and
                              // check-in test only CheckedOut and do not look at Versioned.
                              return node.Versioned != 0 && node.CheckedOut == 0
                                         ? Control("Check out", kCommandCheckOut, path)
                                         : SpDescriptor();
                          });
    }
    SpDescriptor GetUndoCheckOutUIDesc(const opl::CStrW& path) override
    {
        return Descriptor(pluginservice::wire::DriveOptionsProvider::GetUndoCheckOutUIDesc, path,
                          [&](const pluginservice::NodeInfo& node) {
                              return node.CheckedOut != 0 ? Control("Undo check-out", kCommandUndoCheckOut, path)
                                                          : SpDescriptor();
                          });
    }
    SpDescriptor GetCheckInUIDesc(const opl::CStrW& path) override
    {
        return Descriptor(pluginservice::wire::DriveOptionsProvider::GetCheckInUIDesc, path,
                          [&](const pluginservice::NodeInfo& node) {
                              return node.CheckedOut != 0 ? Control("Check in", kCommandCheckIn, path) : SpDescriptor();
                          });
    }
    SpDescriptor GetVersionListUIDesc(const opl::CStrW& path) override
    {
        return Descriptor(pluginservice::wire::DriveOptionsProvider::GetVersionListUIDesc, path,
                          [&](const pluginservice::NodeInfo& node) {
                              return node.Versioned != 0 ? Control("Version history", kCommandVersionList, path)
                                                         : SpDescriptor();
                          });
    }
    SpDescriptor GetRefreshUIDesc(const opl::CStrW& path) override
    {
        return Descriptor(pluginservice::wire::DriveOptionsProvider::GetRefreshUIDesc, path,
                          [&](const pluginservice::NodeInfo&) {
                              // Refresh is offered for every node on the drive.
                              return Control("Refresh", kCommandRefresh, path);
                          });
    }
    unsigned char IsDriveOptionDisabled() override
    {
        CCall call(*m_spCore, m_Context, pluginservice::wire::DriveOptionsProvider::IsDriveOptionDisabled,
                   json::array());
        // The answer comes from the preset alone and has no path argument.
        return call.Scripted() ? call.Flag() : m_spCore->GetState().GetPreset().driveOptionsDisabled;
    }

private:
    ~COptionsProvider() = default;

    // The control that offer makes for the node at path; none for a path off the drive.
    template <class F>
    SpDescriptor Descriptor(const char* wireName, const opl::CStrW& path, F&& offer)
    {
        // The call record holds only the path.
        CCall call(*m_spCore, m_Context, wireName, json::array({Arg(path)}));
        if (call.Scripted()) {
            return DescriptorFromJson(call.Result(), call.Where());
        }
        // A dropped call skips the state lookup and leaves node null.
        const SpNodeInfo node = call.Dropped() ? SpNodeInfo() : NodeInfoOf(*m_spCore, Utf8(path));
        // offer runs at most once, before Descriptor returns, while path and the provider are
        // still alive, so its reference captures stay usable.
        return node.IsValid() ? offer(*node) : SpDescriptor();
    }

    std::shared_ptr<CAgentCore> m_spCore;
    CCallContext m_Context;
};

class CPluginService final : public pluginservice::PluginService, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    // Non-owning raw pointer; the options providers it creates take a shared_ptr through
    // shared_from_this.
    explicit CPluginService(CAgentCore* core) : m_pCore(core) {}
    OPL_IMPLEMENT_REFCOUNT(CPluginService)

    SpDescriptorArray queryContextMenu(const oipc::CArrayT<opl::CStrW>& paths) override
    {
        CCall call(*m_pCore, CurrentContext(), pluginservice::wire::PluginService::queryContextMenu,
                   json::array({StringsToJson(&paths)}));
        if (call.Scripted()) {
            return DescriptorArrayFromJson(call.Result(), call.Where());
        }
        // Without a script the menu is an empty, non-null array, and a dropped call also gets this
        // empty array.
        SpDescriptorArray none(oipc::CArrayT<SpDescriptor>::CreateInstance());
        return none;
    }

    SpCommandContext invokeCommand(const pluginservice::CommandContext& context) override
    {
        CCall call(*m_pCore, CurrentContext(), pluginservice::wire::PluginService::invokeCommand,
                   json::array({CommandContextToJson(&context)}));
        if (call.Scripted()) {
            return CommandContextFromJson(call.Result(), call.Where());
        }
        // A dropped call gives a null command context.
        SpCommandContext done;
        if (call.Dropped()) {
            return done;
        }
        // Every command succeeds at once: status 1 ends the caller's command loop.
        done = pluginservice::CommandContext::CreateInstance();
        done->Status = 1;
        done->CommandId = context.CommandId;
        // The reply echoes the command id, paths and properties of the incoming context.
        done->PathArray = context.PathArray;
        done->Properties = context.Properties;
        return done;
    }

    int getRemoteAttributeTabSetting() override
    {
        CCall call(*m_pCore, CurrentContext(), pluginservice::wire::PluginService::getRemoteAttributeTabSetting,
                   json::array());
        // Without a script the setting is 0, including when the call is dropped.
        return call.Scripted() ? call.Int() : 0;
    }

    opl::CSimpleSmartPtrT<pluginservice::RemoteAttributesProvider> getRemoteAttributesProvider(
        const opl::CStrW& path) override
    {
        CCall call(*m_pCore, CurrentContext(), pluginservice::wire::PluginService::getRemoteAttributesProvider,
                   json::array({Arg(path)}));
        // Always null: the call is only recorded, and this interface's result kind allows only
        // null in a scenario.
        return opl::CSimpleSmartPtrT<pluginservice::RemoteAttributesProvider>();
    }

    // A scripted answer can only be null for this interface type, so a scripted or dropped call
    // returns no provider. Otherwise a new provider is bound to this call's context.
    opl::CSimpleSmartPtrT<pluginservice::DriveOptionsProvider> getOlvaneOptionProvider() override
    {
        const CCallContext& context = CurrentContext();
        CCall call(*m_pCore, context, pluginservice::wire::PluginService::getOlvaneOptionProvider, json::array());
        opl::CSimpleSmartPtrT<pluginservice::DriveOptionsProvider> provider;
        if (!call.Scripted() && !call.Dropped()) {
            provider = new COptionsProvider(m_pCore->shared_from_this(), context);
        }
        return provider;
    }

    unsigned char IsNodeOnDrive(const opl::CStrW& path) override
    {
        CCall call(*m_pCore, CurrentContext(), pluginservice::wire::PluginService::IsNodeOnDrive,
                   json::array({Arg(path)}));
        if (call.Scripted()) {
            return call.Flag();
        }
        // A path counts as on the drive exactly when NodeAt resolves it, which is the same test
        // NodeInfoOf uses.
        return !call.Dropped() && m_pCore->GetState().NodeAt(Utf8(path)).has_value() ? 1 : 0;
    }

    SpNodeInfo GetNodeInfo(const opl::CStrW& path) override
    {
        CCall call(*m_pCore, CurrentContext(), pluginservice::wire::PluginService::GetNodeInfo,
                   json::array({Arg(path)}));
        if (call.Scripted()) {
            return NodeInfoFromJson(call.Result(), call.Where());
        }
        return call.Dropped() ? SpNodeInfo() : NodeInfoOf(*m_pCore, Utf8(path));
    }

    opl::CSimpleSmartPtrT<pluginservice::InfoTip> GetNodeInfoTip(const opl::CStrW& path) override
    {
        CCall call(*m_pCore, CurrentContext(), pluginservice::wire::PluginService::GetNodeInfoTip,
                   json::array({Arg(path)}));
        if (call.Scripted()) {
            return InfoTipFromJson(call.Result(), call.Where());
        }
        opl::CSimpleSmartPtrT<pluginservice::InfoTip> tip;
        // A dropped call skips the lookup and so gives no tip.
        const std::optional<CAgentState::CNode> node =
            call.Dropped() ? std::nullopt : m_pCore->GetState().NodeAt(Utf8(path));
        if (node) {
            tip = pluginservice::InfoTip::CreateInstance();
            tip->Flag1 = 1;
            // The volume name and the relative part are joined directly, with no separator added
            // here.
            tip->Text2 = Wide(node->volume.name + node->relative);
        }
        return tip;
    }

    void registerCloseListener(pluginservice::CloseListener* listener, const opl::CStrW& path) override
    {
        // The call record holds only a marker string for a listener, or null for a null one.
        CCall call(*m_pCore, CurrentContext(), pluginservice::wire::PluginService::registerCloseListener,
                   json::array({listener != nullptr ? json("<CloseListener>") : json(), Arg(path)}));
        if (!call.Dropped()) {
            // A null listener is stored as a null smart pointer.
            m_pCore->GetState().SetCloseListener(CAgentState::SpCloseListener(listener), Utf8(path));
        }
    }

    void unregisterCloseListener() override
    {
        CCall call(*m_pCore, CurrentContext(), pluginservice::wire::PluginService::unregisterCloseListener,
                   json::array());
        if (!call.Dropped()) {
            // The proxy goes here, outside the state's lock; its release reaches the peer.
            CAgentState::SpCloseListener gone = m_pCore->GetState().TakeCloseListener();
        }
    }

    unsigned char IsVersioningAllowed(const opl::CStrW& path) override
    {
        CCall call(*m_pCore, CurrentContext(), pluginservice::wire::PluginService::IsVersioningAllowed,
                   json::array({Arg(path)}));
        if (call.Scripted()) {
            return call.Flag();
        }
        // Nodes on the drive get the preset's value; a dropped call or a path off the drive gives
        // 0.
        return !call.Dropped() && m_pCore->GetState().NodeAt(Utf8(path)).has_value()
                   ? m_pCore->GetState().GetPreset().versioningAllowed
                   : 0;
    }

private:
    ~CPluginService() = default;

    CAgentCore* m_pCore;
};

} // namespace

// Like CreateDriveControl, this takes a non-owning core pointer that must be managed by a
// std::shared_ptr.
opl::CSimpleSmartPtrT<pluginservice::PluginService> CreatePluginService(CAgentCore* core)
{
    return opl::CSimpleSmartPtrT<pluginservice::PluginService>(new CPluginService(core));
}

} // namespace agentstandin
