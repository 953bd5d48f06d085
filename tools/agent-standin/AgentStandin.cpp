#include "tools/agent-standin/AgentStandin.h"

#include "ipc/LocalSocketTransport/LocalSocketClient.h"
#include "nativeHelpers/IpcAddressBuilder/IpcAddressBuilder.h"
#include "tools/agent-standin/AgentCore.h"

namespace agentstandin {

namespace {

// An empty address is replaced by the current user's address for endpointWord. An address that
// already begins with the local-socket prefix is taken as given. Anything else gets the prefix put
// in front, so "/tmp/x/agent" becomes the prefix followed by "/tmp/x/agent".
opl::RetCodeFull ResolveAddress(const opl::CStrW& given, const wchar_t* endpointWord, opl::CStrW* address)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("ResolveAddress", rc);
    if (given.IsEmpty()) {
        return odng::ipc::CIpcAddressBuilder::GetIpcAdressForUserSession(endpointWord, address);
    }
    // Only a prefix at position 0 counts; a path that holds the prefix further in still gets it
    // added in front.
    if (given.Find(oipc::IPC_LOCAL_SOCKET_PREFIX) == 0) {
        *address = given;
    } else {
        *address = oipc::IPC_LOCAL_SOCKET_PREFIX;
        address->Append(given);
    }
    return rc;
}

} // namespace

// Each step runs only while rc still succeeds, and exceptions are turned into rc by the catch
// macro. *standin is set only on full success and is left as it was on any failure.
opl::RetCodeFull CAgentStandin::Create(const CStandinOptions& options, std::unique_ptr<CAgentStandin>* standin)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CAgentStandin::Create", rc);
    try {
        opl::CStrW agentAddress;
        opl::CStrW serviceAddress;
        rc = ResolveAddress(options.agentAddress, L"odagent", &agentAddress);
        if (rc.Succeeded()) {
            rc = ResolveAddress(options.serviceAddress, L"odservice", &serviceAddress);
        }
        CScenario scenario;
        if (rc.Succeeded()) {
            rc = CScenario::Parse(options.scenarioText, &scenario);
        }
        // Returning here means no core is built when an address or the scenario is bad.
        if (rc.Failed()) {
            return rc;
        }
        std::shared_ptr<CAgentCore> core = std::make_shared<CAgentCore>(std::move(scenario), options.stopTimeoutMs);
        rc = core->OpenLog(options.logTarget);
        if (rc.Succeeded()) {
            standin->reset(new CAgentStandin(core, agentAddress, serviceAddress));
        }
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

CAgentStandin::CAgentStandin(std::shared_ptr<CAgentCore> core, opl::CStrW agentAddress, opl::CStrW serviceAddress)
    : m_spCore(std::move(core)), m_sAgentAddress(agentAddress), m_sServiceAddress(serviceAddress)
{
}

CAgentStandin::~CAgentStandin()
{
    // Stop may already have run; per its contract a second call does nothing, so an explicit Stop
    // followed by destruction is fine.
    Stop().Resume();
}

opl::RetCodeFull CAgentStandin::Start()
{
    return m_spCore->Start(m_sAgentAddress, m_sServiceAddress);
}

opl::RetCodeFull CAgentStandin::Stop()
{
    return m_spCore->Stop();
}

const opl::CStrW& CAgentStandin::GetAddress(EEndpoint endpoint) const
{
    // Any value other than Agent selects the service address.
    return endpoint == EEndpoint::Agent ? m_sAgentAddress : m_sServiceAddress;
}

int CAgentStandin::GetConnectCount(EEndpoint endpoint)
{
    return endpoint == EEndpoint::Agent ? m_spCore->GetAgentEndpoint().GetConnectCount()
                                        : m_spCore->GetServiceEndpoint().GetConnectCount();
}

int CAgentStandin::GetHeldSessionCount(EEndpoint endpoint)
{
    return endpoint == EEndpoint::Agent ? m_spCore->GetAgentEndpoint().GetHeldSessionCount()
                                        : m_spCore->GetServiceEndpoint().GetHeldSessionCount();
}

std::vector<std::string> CAgentStandin::GetOpenedDocuments()
{
    return m_spCore->GetState().GetDocuments();
}

std::vector<std::string> CAgentStandin::GetActivatedSharemarks()
{
    return m_spCore->GetState().GetSharemarks();
}

std::vector<std::string> CAgentStandin::GetOpenedFiles()
{
    return m_spCore->GetState().GetOpenedFiles();
}

bool CAgentStandin::SetVolumeBusy(const std::string& mountPathOrName, bool busy)
{
    return m_spCore->GetState().SetBusy(mountPathOrName, busy);
}

void CAgentStandin::EndDelays()
{
    m_spCore->EndDelays();
}

bool CAgentStandin::HasCloseListener()
{
    // Passing nullptr skips copying the listener's path; only whether a listener is held is asked.
    return m_spCore->GetState().GetCloseListener(nullptr).IsValid();
}

opl::RetCodeFull CAgentStandin::CallCloseListener()
{
    return m_spCore->CallCloseListener();
}

} // namespace agentstandin
