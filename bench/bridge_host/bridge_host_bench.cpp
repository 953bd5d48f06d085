// Requests per second through one running OdNativeMessaging (framed standard input to framed
// standard output, against the agent stand-in) and the host's start-to-first-response time,
// beside the same figures for a minimal echo host in the same run, and the raw IPC figures the
// goals are stated in: one round trip of the same agent call, and one connect with its root
// object. The summary at the end gives the ratios.

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "browser-support/testkit/AgentStandin.h"
#include "browser-support/testkit/ChildProcess.h"
#include "browser-support/testkit/PrivateTmp.h"
#include "nativeHelpers/IpcClientConnection/IpcClientConnection.h"
#include "nativeHelpers/ipc_generated/odagent/odagent_f.h"
#include "nativeHelpers/ipc_generated/odagent/odagent_i.h"
#include "opl/system/log/Log.h"

OPL_LOG_MODULE_NAME("BridgeHostBench")
OPL_LOG_AUTOREGISTER

namespace {

using bsupport::testkit::CChildProcess;
using DriveControl = com::olvane::client::drive::agent::services::api::OlvaneDriveControl;

// Every round trip sends exactly this request, framed; the answer is only checked for being
// non-empty, never parsed.
const std::string kRequest =
    R"({"jsonrpc":"2.0","id":1,"method":"BrowserSupport.IsDriveBusy","params":["team","/Volumes/team"]})";
constexpr int kTimeoutMs = 30000;

// Nanoseconds per operation, keyed by name: each benchmark fills its entry through Record, and
// PrintSummary reads them all once every benchmark has run.
std::map<std::string, double> s_nsPerOperation;

void Record(const std::string& name, benchmark::State& state, double totalNs)
{
    // A benchmark that skipped before its first iteration records nothing, so there is no division
    // by zero, and Of later gives 0 for that name.
    if (state.iterations() > 0)
        s_nsPerOperation[name] = totalNs / static_cast<double>(state.iterations());
}

bool StartHost(CChildProcess& host, const char* path)
{
    std::string why;
    // The failure reason is dropped; callers only see false and skip with a generic message.
    return host.Start({path}, &why);
}

bool RoundTrip(CChildProcess& host)
{
    std::string answer;
    // Succeeds only if the whole frame is written and a non-empty framed answer arrives within
    // kTimeoutMs.
    return host.WriteAll(bsupport::testkit::Frame(kRequest)) &&
           bsupport::testkit::ReadFrame(host, &answer, kTimeoutMs) && !answer.empty();
}

void Requests(benchmark::State& state, const char* path, const std::string& name)
{
    CChildProcess host;
    // This first request is sent before the timed loop, so the host's connection cost stays out of
    // the per-request figure.
    if (!StartHost(host, path) || !RoundTrip(host)) // the first request connects
    {
        state.SkipWithError("the host gave no answer");
        return;
    }
    // A clock of its own spans the whole loop, so Record gets the total; for example, 1000
    // iterations in 50 ms give 50,000 ns, or 50.0 us, per request.
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!RoundTrip(host)) {
            state.SkipWithError("the host gave no answer");
            break;
        }
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started).count();
    // This makes the library report a requests-per-second rate beside the time.
    state.SetItemsProcessed(state.iterations());
    Record(name, state, ns);
}

// From the start of the process to its first answer; its end is not timed.
void StartToFirstResponse(benchmark::State& state, const char* path, const std::string& name)
{
    // Only the spans from each start to its first answer are added here, so the shutdown that
    // follows never counts.
    double ns = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        CChildProcess host;
        if (!StartHost(host, path) || !RoundTrip(host)) {
            state.SkipWithError("the host gave no answer");
            break;
        }
        ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started).count();
        // Paused so the library's own timer also leaves out closing the host's input and waiting
        // up to kTimeoutMs for it to exit before the next start.
        state.PauseTiming();
        host.CloseInput();
        int status = 0;
        host.Wait(kTimeoutMs, &status);
        state.ResumeTiming();
    }
    Record(name, state, ns);
}

void BM_HostRequest(benchmark::State& state)
{
    Requests(state, BRIDGE_HOST_PATH, "host request");
}
void BM_EchoRequest(benchmark::State& state)
{
    Requests(state, BRIDGE_ECHO_PATH, "echo request");
}
void BM_HostStartToFirstResponse(benchmark::State& state)
{
    StartToFirstResponse(state, BRIDGE_HOST_PATH, "host start");
}
void BM_EchoStartToFirstResponse(benchmark::State& state)
{
    StartToFirstResponse(state, BRIDGE_ECHO_PATH, "echo start");
}

// Each byte becomes one wchar_t, so only an ASCII address comes through unchanged.
opl::CStrW Wide(const std::string& text)
{
    opl::CStrW wide;
    for (char c : text)
        wide.Append(static_cast<wchar_t>(c));
    return wide;
}

// The agent call that the benchmarked request makes, straight through a proxy.
void BM_RawIpcRoundTrip(benchmark::State& state)
{
    odng::ipc::CIpcClientConnection connection;
    opl::CStrW address = Wide(bsupport::testkit::UserEndpointAddress("odagent"));
    connection.SetAddress(address);
    opl::CSimpleSmartPtrT<DriveControl> control;
    if (connection.GetObjectT<DriveControl>(DriveControl::get_IPC_ROOT_NAME(), &control).Failed()) {
        state.SkipWithError("no drive control");
        return;
    }
    const opl::CStrW name(L"team");
    const opl::CStrW path(L"/Volumes/team");
    const auto started = std::chrono::steady_clock::now();
    // DoNotOptimize keeps the call's result alive, so the call cannot be dropped from the loop.
    for (auto _ : state)
        benchmark::DoNotOptimize(control->isVolumeBusy(name, path));
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started).count();
    state.SetItemsProcessed(state.iterations());
    Record("raw ipc call", state, ns);
    control.Release();
    connection.Disconnect().Resume();
}

// Connect, handshake, root object and close: what a host's first request adds.
void BM_IpcConnect(benchmark::State& state)
{
    // Sums only connect, handshake and root-object time; release and disconnect run with timing
    // paused.
    double ns = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        odng::ipc::CIpcClientConnection connection;
        opl::CStrW address = Wide(bsupport::testkit::UserEndpointAddress("odagent"));
        connection.SetAddress(address);
        opl::CSimpleSmartPtrT<DriveControl> control;
        if (connection.GetObjectT<DriveControl>(DriveControl::get_IPC_ROOT_NAME(), &control).Failed()) {
            state.SkipWithError("no drive control");
            break;
        }
        ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started).count();
        state.PauseTiming();
        control.Release();
        connection.Disconnect().Resume();
        state.ResumeTiming();
    }
    Record("ipc connect", state, ns);
}

// Wall-clock time, so time spent blocked on the child process or the socket counts, which this
// process's CPU time would miss.
BENCHMARK(BM_HostRequest)->UseRealTime();
BENCHMARK(BM_EchoRequest)->UseRealTime();
BENCHMARK(BM_RawIpcRoundTrip)->UseRealTime();
// A fixed 40 iterations, since each one starts a whole process or connection.
BENCHMARK(BM_HostStartToFirstResponse)->UseRealTime()->Iterations(40);
BENCHMARK(BM_EchoStartToFirstResponse)->UseRealTime()->Iterations(40);
BENCHMARK(BM_IpcConnect)->UseRealTime()->Iterations(40);

// Gives 0 for a name that never recorded; PrintSummary treats 0 as not measured.
double Of(const char* name)
{
    const auto found = s_nsPerOperation.find(name);
    return found == s_nsPerOperation.end() ? 0 : found->second;
}

void PrintSummary()
{
    const double hostRequest = Of("host request");
    const double raw = Of("raw ipc call");
    const double hostStart = Of("host start");
    const double echoStart = Of("echo start");
    const double connect = Of("ipc connect");
    std::printf("\nsummary (per operation)\n");
    // For example, 50,000 ns prints as 50.0 us and 20000 requests/s; when nothing was measured, it
    // prints 0 instead of dividing by zero.
    std::printf("  request through the host   %10.1f us  (%.0f requests/s)\n", hostRequest / 1e3,
                hostRequest > 0 ? 1e9 / hostRequest : 0);
    std::printf("  request through echo host  %10.1f us\n", Of("echo request") / 1e3);
    std::printf("  raw IPC round trip         %10.1f us\n", raw / 1e3);
    std::printf("  host start to 1st answer   %10.1f us\n", hostStart / 1e3);
    std::printf("  echo start to 1st answer   %10.1f us\n", echoStart / 1e3);
    std::printf("  IPC connect + root object  %10.1f us\n", connect / 1e3);
    // The ratio appears only when the raw call was measured.
    if (raw > 0)
        std::printf("  host request / raw IPC call = %.2f (goal: within 3)\n", hostRequest / raw);
    // Both terms are never negative, so a positive sum means a positive divisor; for example,
    // hostStart 20 ms, echoStart 10 ms and connect 2 ms give 20 / 22 = 0.91.
    if (echoStart + connect > 0)
        std::printf("  host start / (2 x echo start + connect) = %.2f (goal: within 1)\n",
                    hostStart / (2 * echoStart + connect));
}

} // namespace

int main(int argc, char** argv)
{
    std::string why;
    // The private /tmp is entered before the folder is made and the agent process starts, so its
    // sockets are created there.
    if (!bsupport::testkit::EnterPrivateTmp(&why)) {
        std::fprintf(stderr, "bridge_host_bench: no private /tmp for the agent's sockets: %s\n", why.c_str());
        return 1;
    }
    // mkdtemp replaces the XXXXXX in place, and that folder is handed to the agent process.
    char folder[] = "/tmp/bridge-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return 1;
    bsupport::testkit::CAgentStandinProcess standin(BRIDGE_STANDIN_PATH, folder);
    if (!standin.Start(R"({"volumes": [{"serverUrl": "https://files.example/team"}]})", &why)) {
        std::fprintf(stderr, "bridge_host_bench: the agent stand-in did not start: %s\n", why.c_str());
        return 1;
    }
    // Benchmarks run only after the agent process is up; the summary prints after it stops, from
    // figures already recorded.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    standin.Stop();
    PrintSummary();
    return 0;
}
