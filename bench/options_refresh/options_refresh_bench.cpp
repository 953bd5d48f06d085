// One refresh of the file info window (updateControls of its controller: the node information
// and every section's descriptors, each section fetching its root object anew through
// CIpcMainService, nothing cached), against the agent stand-in in this process, for a node
// that makes the most requests (24). Beside it, in the same run, the same number of remote
// calls on one proxy fetched once (the plain IPC round trip). Prints the median of each and
// their ratio; the model's layout pass is part of the refresh.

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
#include "platform/appkit/Application.h"
#include "tools/agent-standin/AgentStandin.h"
#include "ui/mac/DriveOptions/IpcMainService.h"
#include "ui/mac/DriveOptions/QWFileInfoWindowController.h"

OPL_LOG_MODULE_NAME("OptionsRefreshBench")
OPL_LOG_AUTOREGISTER

namespace {

const std::string kPath = "/Volumes/team/report.doc";

// A versioned, checked-out node: the refresh asks for the most descriptors.
const char* const kScenario = R"({
  "volumes": [{"serverUrl": "https://files.example/team", "mountPath": "/Volumes/team"}],
  "nodes": {"/Volumes/team/report.doc": {"Versioned": true, "CheckedOut": true, "LockOwner": "bob"}}})";

// The requests of one refresh: the node information (plug-in service fetch and call), the
// Markattach, lock, refresh and link sections (provider fetch: two requests, and one call each),
// and the versioning section (plug-in service fetch and IsVersioningAllowed, provider fetch, and
// six descriptor calls for a versioned, checked-out node).
constexpr int kRefreshRequests = 2 + 4 * 3 + 2 + 2 + 6;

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
        options.agentAddress =
            opl::CStrW((L"localsocket://" + std::wstring(dir.begin(), dir.end()) + L"/agent").c_str());
        options.serviceAddress = opl::CStrW((std::wstring(dir.begin(), dir.end()) + L"/service").c_str());
        options.scenarioText = kScenario;
        std::unique_ptr<agentstandin::CAgentStandin> standin;
        if (agentstandin::CAgentStandin::Create(options, &standin).Failed() || standin->Start().Failed()) {
            std::fprintf(stderr, "the stand-in did not start\n");
            return 1;
        }
        CIpcMainService::SetAddressForTests(options.agentAddress.Get());

        appkit::CApplication::Shared().SetMainThreadToCurrent();
        QWFileInfoWindowController controller;
        if (controller.initializeByPath(std::string(kPath.begin(), kPath.end())) != 0) {
            std::fprintf(stderr, "the window could not be filled\n");
            return 1;
        }
        const int requests = kRefreshRequests;
        auto refresh = [&] {
            controller.updateControls();
            return controller.nodeInfo().IsValid() && controller.outlets().webUILinksTable->Subviews().size() == 2;
        };
        MedianMicros(20, refresh); // warm-up
        const double refreshed = MedianMicros(rounds, refresh);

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

        std::printf("file-info refresh (%d requests through CIpcMainService): %10.1f us (median of %d)\n", requests,
                    refreshed, rounds);
        std::printf("%d plain round trips on one proxy (baseline):          %10.1f us\n", requests, raw);
        std::printf("ratio: %.2f (goal: within 2)\n", refreshed / raw);

        control.Release();
        CIpcMainService::DestroyInstanceForTests();
        standin->Stop().Resume();
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return status;
}
