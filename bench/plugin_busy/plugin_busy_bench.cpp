// IsDriveBusy through the plug-in (its holder, lock and proxy cache) against the agent stand-in,
// beside a bare isVolumeBusy call on a proxy of the same stand-in, fetched once, in the same
// run; then IsDriveBusy with no agent, which costs two failed connects per call. The summary
// at the end gives the ratio.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "ipc/Core/IpcClient.h"
#include "ipc/Core/IpcRoot.h"
#include "nativeHelpers/IpcService/IpcService.h"
#include "opl/system/log/Log.h"
#include "safari-plugin/DriveOperations.h"
#include "tools/agent-standin/AgentStandin.h"

OPL_LOG_MODULE_NAME("PluginBusyBench")
OPL_LOG_AUTOREGISTER

namespace {

namespace api = com::olvane::client::drive::agent::services::api;

const char* const kScenario = R"({"volumes": [{"serverUrl": "https://files.example/team", "name": "team",
  "mountPath": "/Volumes/team", "busy": true}]})";

// State shared by main and the benchmark functions: main fills both fields before any benchmark
// runs.
struct CBench {
    std::string dir;
    std::unique_ptr<agentstandin::CAgentStandin> standin;
};

CBench& Bench()
{
    static CBench bench;
    return bench;
}

// Skipped runs carry error_occurred, so CSummaryReporter does not record them and Summary leaves
// their line out.
void Fail(benchmark::State& state, const char* what, opl::RetCodeFull& rc)
{
    std::fprintf(stderr, "%s: %ls\n", what, rc.Dump());
    state.SkipWithError(what);
}

void BusyThroughPlugin(benchmark::State& state)
{
    if (!IsDriveBusy("team", "/Volumes/team")) {
        state.SkipWithError("the stand-in does not answer");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(IsDriveBusy("team", "/Volumes/team"));
    }
    state.SetItemsProcessed(state.iterations());
}

// Each step runs only if the one before succeeded, and the first failure is the one reported; the
// proxy is fetched once, so the loop times only the remote call.
void BareRemoteCall(benchmark::State& state)
{
    opl::CSimpleSmartPtrT<oipc::CIpcRoot> root;
    opl::CSimpleSmartPtrT<oipc::CIpcClient> client;
    opl::CSimpleSmartPtrT<api::OlvaneDriveControl> control;
    opl::RetCodeFull rc = oipc::CIpcRoot::CreateIpcRoot(&root);
    if (rc.Succeeded()) {
        rc = root->ObtainClient(Bench().standin->GetAddress(agentstandin::EEndpoint::Agent), &client);
    }
    if (rc.Succeeded()) {
        rc = client->Connect();
    }
    if (rc.Succeeded()) {
        rc = client->GetObject<api::OlvaneDriveControl>(opl::CStrA("OlvaneDriveControl"), &control);
    }
    if (rc.Failed()) {
        Fail(state, "no bare proxy", rc);
        return;
    }
    const opl::CStrW name(L"team");
    const opl::CStrW path(L"/Volumes/team");
    for (auto _ : state) {
        benchmark::DoNotOptimize(control->isVolumeBusy(name, path));
    }
    state.SetItemsProcessed(state.iterations());
    // The proxy is released before its client is closed.
    control.Release();
    client->Close(5000).Resume();
}

void BusyWithoutAgent(benchmark::State& state)
{
    // Stopping is not undone, so this benchmark must run after the other two; it is registered
    // last, and registration order is the run order.
    Bench().standin->Stop().Resume();
    for (auto _ : state) {
        benchmark::DoNotOptimize(IsDriveBusy("team", "/Volumes/team"));
    }
    state.SetItemsProcessed(state.iterations());
}

// The calls block on IPC, so wall time rather than CPU time is the figure that counts.
BENCHMARK(BareRemoteCall)->Name("bare_isVolumeBusy")->UseRealTime();
BENCHMARK(BusyThroughPlugin)->Name("plugin_IsDriveBusy/agent_up")->UseRealTime();
BENCHMARK(BusyWithoutAgent)->Name("plugin_IsDriveBusy/no_agent")->UseRealTime();

class CSummaryReporter : public benchmark::ConsoleReporter {
public:
    // Only iteration runs without error are kept, not aggregates, and a repeated name keeps its
    // last time; names carry suffixes such as /real_time, hence the prefix match in Find.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                m_Ns[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Summary() const
    {
        const double bare = Find("bare_isVolumeBusy");
        const double up = Find("plugin_IsDriveBusy/agent_up");
        const double down = Find("plugin_IsDriveBusy/no_agent");
        // Find gives 0 for a missing or skipped benchmark, so each line prints only when its
        // figures exist; for example, up 3000 ns over bare 1500 ns prints 2.00x.
        if (bare > 0 && up > 0) {
            std::printf("\nIsDriveBusy, agent up: %.0f ns, bare remote call %.0f ns: %.2fx (goal: at most 2x)\n", up,
                        bare, up / bare);
        }
        if (down > 0) {
            std::printf("IsDriveBusy, no agent: %.0f ns per call (goal: far below 1 ms)\n", down);
        }
    }

private:
    double Find(const std::string& prefix) const
    {
        for (const auto& [name, ns] : m_Ns) {
            // rfind at position 0 is a starts-with test; the first match in the map's sorted order
            // wins.
            if (name.rfind(prefix, 0) == 0) {
                return ns;
            }
        }
        return 0;
    }

    std::map<std::string, double> m_Ns;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Initialize removes its own flags, so anything left is unknown and ends the program.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "plugin-busy-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, which needs the string's writable data.
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    CBench& bench = Bench();
    bench.dir = pattern;
    const std::wstring agent = L"localsocket://" + std::filesystem::path(pattern + "/agent").wstring();
    const std::wstring service = L"localsocket://" + std::filesystem::path(pattern + "/service").wstring();
    agentstandin::CStandinOptions options;
    options.agentAddress = opl::CStrW(agent.c_str());
    options.serviceAddress = opl::CStrW(service.c_str());
    options.scenarioText = kScenario;
    opl::RetCodeFull rc = agentstandin::CAgentStandin::Create(options, &bench.standin);
    if (rc.Succeeded()) {
        rc = bench.standin->Start();
    }
    if (rc.Failed()) {
        std::fprintf(stderr, "stand-in: %ls\n", rc.Dump());
        return 1;
    }
    // The plug-in's holder is made by its first use, below, and takes these addresses.
    CIpcService::SetAddressesForTests(service.c_str(), agent.c_str());

    CSummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Summary runs only after RunSpecifiedBenchmarks returns, when every run has been recorded.
    reporter.Summary();
    benchmark::Shutdown();
    bench.standin.reset();
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
    return 0;
}
