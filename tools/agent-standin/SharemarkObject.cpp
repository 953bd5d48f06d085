#include "tools/agent-standin/AgentObjects.h"

#include "nativeHelpers/ipc_generated/sharemark/sharemark_w.h"
#include "opl/types/RefCnt.h"
#include "tools/agent-standin/ServedCall.h"

namespace agentstandin {

namespace {

namespace sharemark = com::olvane::client::drive::service::sharemark;

using nlohmann::json;

class CSharemark final : public sharemark::SharemarkService, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    explicit CSharemark(CAgentCore* core) : m_pCore(core) {}
    OPL_IMPLEMENT_REFCOUNT(CSharemark)

    opl::CStrW ActivateSharemark(const opl::CStrW& url, const opl::CStrW& userName, const opl::CStrW& auth) override
    {
        CCall call(*m_pCore, CurrentContext(), sharemark::wire::SharemarkService::ActivateSharemark,
                   json::array({Arg(url), Arg(userName), Arg(auth)}));
        // A dropped call returns an empty text and leaves nothing recorded in the state.
        if (call.Dropped()) {
            return opl::CStrW();
        }
        // This is recorded before the scripted check, so a scripted result still leaves its trace
        // in the state.
        m_pCore->GetState().RecordSharemark(Utf8(url), Utf8(userName));
        if (call.Scripted()) {
            return call.Text();
        }
        return Wide(m_pCore->GetState().ResolveUrl(Utf8(url), Utf8(userName)));
    }

    unsigned char OpenFile(const opl::CStrW& path) override
    {
        CCall call(*m_pCore, CurrentContext(), sharemark::wire::SharemarkService::OpenFile, json::array({Arg(path)}));
        if (call.Dropped()) {
            return 0;
        }
        m_pCore->GetState().RecordOpenedFile(Utf8(path));
        if (call.Scripted()) {
            return call.Flag();
        }
        // Without a script, the call succeeds for any non-empty path: "" gives 0 and "/a" gives 1.
        return path.IsEmpty() ? 0 : 1;
    }

private:
    ~CSharemark() = default;

    // This class does not release the core.
    CAgentCore* m_pCore;
};

} // namespace

opl::CSimpleSmartPtrT<com::olvane::client::drive::service::sharemark::SharemarkService> CreateSharemark(
    CAgentCore* core)
{
    return opl::CSimpleSmartPtrT<sharemark::SharemarkService>(new CSharemark(core));
}

} // namespace agentstandin
