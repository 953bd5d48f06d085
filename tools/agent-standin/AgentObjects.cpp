/*
 * Builds the four root objects the endpoints serve, handing each factory the same core and
 * returning them together.
 */
#include "tools/agent-standin/AgentObjects.h"

namespace agentstandin {

CRootObjects CreateRootObjects(CAgentCore* core)
{
    CRootObjects objects;
    objects.driveControl = CreateDriveControl(core);
    objects.userSession = CreateUserSession(core);
    objects.pluginService = CreatePluginService(core);
    objects.sharemark = CreateSharemark(core);
    return objects;
}

} // namespace agentstandin
