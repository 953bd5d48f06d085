#pragma once
// The objects that the stand-in serves: the root objects of its endpoints, which answer from
// the shared state and the scenario, and the volumes, mount results and option providers that
// their calls hand out.

#include "nativeHelpers/ipc_generated/odagent/odagent_i.h"
#include "nativeHelpers/ipc_generated/sharemark/sharemark_i.h"
#include "opl/types/SmartPtr.h"

namespace agentstandin {

class CAgentCore;

struct CRootObjects {
    opl::CSimpleSmartPtrT<com::olvane::client::drive::agent::services::api::OlvaneDriveControl> driveControl;
    opl::CSimpleSmartPtrT<com::olvane::client::drive::agent::services::usersession::UserSessionService> userSession;
    opl::CSimpleSmartPtrT<com::olvane::client::drive::agent::services::pluginservice::PluginService> pluginService;
    opl::CSimpleSmartPtrT<com::olvane::client::drive::service::sharemark::SharemarkService> sharemark;
};

// Not counted: the core owns the root objects and outlives them.
CRootObjects CreateRootObjects(CAgentCore* core);

// The root objects one by one, each in its own file with the objects its calls hand out.
opl::CSimpleSmartPtrT<com::olvane::client::drive::agent::services::api::OlvaneDriveControl> CreateDriveControl(
    CAgentCore* core);
opl::CSimpleSmartPtrT<com::olvane::client::drive::agent::services::usersession::UserSessionService> CreateUserSession(
    CAgentCore* core);
opl::CSimpleSmartPtrT<com::olvane::client::drive::agent::services::pluginservice::PluginService> CreatePluginService(
    CAgentCore* core);
opl::CSimpleSmartPtrT<com::olvane::client::drive::service::sharemark::SharemarkService> CreateSharemark(
    CAgentCore* core);

// The command ids of the controls that the option provider offers.
enum EStandinCommand {
    kCommandCreateMarkattach = 1,
    kCommandLock = 2,
    kCommandEnableVersioning = 3,
    kCommandDisableVersioning = 4,
    kCommandCheckOut = 5,
    kCommandUndoCheckOut = 6,
    kCommandCheckIn = 7,
    kCommandVersionList = 8,
    kCommandRefresh = 9,
    kCommandOpenInBrowser = 101,
    kCommandCopyWebLink = 102
};

} // namespace agentstandin
