// The agent requests that one refresh of the file info window makes, one after another, through
// CIpcMainService against the agent stand-in in this process: the drive-running query, the node
// information, the close-listener calls and every section's descriptors, each fetching its
// root object anew (nothing is cached). Beside it, in the same run, the same number of remote
// calls on one proxy fetched once (the plain IPC round trip). Prints the median of each and
// their ratio.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "opl/system/log/Log.h"
#include "opl/types/RefCnt.h"
#include "tools/agent-standin/AgentStandin.h"
#include "ui/mac/DriveOptions/IpcMainService.h"

OPL_LOG_MODULE_NAME("OptionsRefreshBench")
OPL_LOG_AUTOREGISTER

namespace {

namespace pluginservice = com::olvane::client::drive::agent::services::pluginservice;

const wchar_t* const kPath = L"/Volumes/team/report.doc";

// A versioned, checked-out node: the refresh asks for the most descriptors.
const char* const kScenario = R"({
  "volumes": [{"serverUrl": "https://files.example/team", "mountPath": "/Volumes/team"}],
  "nodes": {"/Volumes/team/report.doc": {"Versioned": true, "CheckedOut": true, "LockOwner": "bob"}}})";

class CListener final : public pluginservice::CloseListener, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    OPL_IMPLEMENT_REFCOUNT(CListener)
    void closeDialogRequest() override {}
};

// The requests of one refresh; counts them into *requests. False when one failed.
bool Refresh(pluginservice::CloseListener* listener, int* requests)
{
    CIpcMainService& main = *CIpcMainService::GetInstance();
    const opl::CStrW path(kPath);
    int count = 0;
    bool ok = CIpcMainService::IsDriverRunning();
    count += 2;
    opl::CSimpleSmartPtrT<CIpcMainService::PluginService> plugin;
    opl::CSimpleSmartPtrT<CIpcMainService::DriveOptionsProvider> provider;
    ok = ok && main.GetPluginService(plugin).Succeeded();
    ok = ok && plugin->GetNodeInfo(path).IsValid();
    plugin->unregisterCloseListener();
    plugin->registerCloseListener(listener, path);
    count += 4;
    // Each section fetches the provider anew: a root request and getOlvaneOptionProvider.
    auto section = [&](const std::function<void(CIpcMainService::DriveOptionsProvider&)>& ask, int calls) {
        ok = ok && main.GetOlvaneOptionProvider(provider).Succeeded();
        if (ok) {
            ask(*provider);
        }
        count += 2 + calls;
    };
    section([&](auto& p) { p.GetCreateMarkattachUIDesc(path); }, 1);
    section([&](auto& p) { p.GetLockUIDesc(path); }, 1);
    ok = ok && main.GetPluginService(plugin).Succeeded() && plugin->IsVersioningAllowed(path) != 0;
    count += 2;
    section(
        [&](auto& p) {
            p.GetEnableVersioningUIDesc(path);
            p.GetDisableVersioningUIDesc(path);
            p.GetCheckOutUIDesc(path);
            p.GetUndoCheckOutUIDesc(path);
            p.GetCheckInUIDesc(path);
            p.GetVersionListUIDesc(path);
        },
        6);
    section([&](auto& p) { p.GetWebUILinks(path); }, 1);
    section([&](auto& p) { p.GetRefreshUIDesc(path); }, 1);
    *requests = count;
    return ok;
}

double MedianMicros(int rounds, const std::function<bool()>& work)
{
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        if (!work()) {
            std::fprintf(stderr, "a request failed\n");
            std::exit(1);
        }
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    char pattern[] = "/tmp/options-refresh-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = pattern;
    int status = 0;
    {
        agentstandin::CStandinOptions options;
        options.agentAddress = opl::CStrW((L"localsocket://" + std::wstring(dir.begin(), dir.end()) + L"/agent").c_str());
        options.serviceAddress = opl::CStrW((std::wstring(dir.begin(), dir.end()) + L"/service").c_str());
        options.scenarioText = kScenario;
        std::unique_ptr<agentstandin::CAgentStandin> standin;
        if (agentstandin::CAgentStandin::Create(options, &standin).Failed() || standin->Start().Failed()) {
            std::fprintf(stderr, "the stand-in did not start\n");
            return 1;
        }
        CIpcMainService::SetAddressForTests(options.agentAddress.Get());

        opl::CSimpleSmartPtrT<CListener> listener(new CListener());
        int requests = 0;
        MedianMicros(20, [&] { return Refresh(listener, &requests); }); // warm-up
        const double refresh = MedianMicros(rounds, [&] { return Refresh(listener, &requests); });

        opl::CSimpleSmartPtrT<CIpcMainService::OlvaneDriveControl> control;
        if (CIpcMainService::GetInstance()->GetDriveControl(control).Failed()) {
            std::fprintf(stderr, "no drive control\n");
            return 1;
        }
        auto plain = [&] {
            for (int call = 0; call < requests; ++call) {
                control->getDriveVersion();
            }
            return true;
        };
        MedianMicros(20, plain);
        const double raw = MedianMicros(rounds, plain);

        std::printf("refresh through CIpcMainService (%d requests): %10.1f us (median of %d)\n", requests, refresh, rounds);
        std::printf("%d plain round trips on one proxy (baseline):  %10.1f us\n", requests, raw);
        std::printf("ratio: %.2f (goal: within 2)\n", refresh / raw);

        control.Release();
        CIpcMainService::DestroyInstanceForTests();
        standin->Stop().Resume();
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return status;
}
