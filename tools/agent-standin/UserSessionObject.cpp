/*
 * Serves the user session service of the agent endpoint through one ref-counted object that shares
 * a CAgentCore with the other served objects. Each openDocument call goes through a CCall on that
 * core, which can drop the call or answer it from the scenario; otherwise the answer is 1 for a
 * non-empty path and 0 for an empty one.
 */
#include "tools/agent-standin/AgentObjects.h"

#include "nativeHelpers/ipc_generated/odagent/odagent_w.h"
#include "opl/types/RefCnt.h"
#include "tools/agent-standin/ServedCall.h"

namespace agentstandin {

namespace {

namespace usersession = com::olvane::client::drive::agent::services::usersession;

using nlohmann::json;

class CUserSession final : public usersession::UserSessionService, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    explicit CUserSession(CAgentCore* core) : m_pCore(core) {}
    OPL_IMPLEMENT_REFCOUNT(CUserSession)

    int openDocument(const opl::CStrW& path) override
    {
        CCall call(*m_pCore, CurrentContext(), usersession::wire::UserSessionService::openDocument,
                   json::array({Arg(path)}));
        if (call.Dropped()) {
            return 0;
        }
        // Recorded before the scripted answer is returned, so a scripted result still leaves the
        // document in the core's state; only a dropped call leaves no record.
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

} // namespace

opl::CSimpleSmartPtrT<com::olvane::client::drive::agent::services::usersession::UserSessionService> CreateUserSession(
    CAgentCore* core)
{
    return opl::CSimpleSmartPtrT<usersession::UserSessionService>(new CUserSession(core));
}

} // namespace agentstandin
