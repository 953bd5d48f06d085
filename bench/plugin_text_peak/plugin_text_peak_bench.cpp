// Peak memory of one drive call of the plug-in whose mount path is a long text, from the
// scriptable object (as a page calls it) through the worker to the frame on the socket. The
// agent stand-in runs as a program of its own, so that only the plug-in's side is counted. Each
// case runs in a fresh process, which reports how far its peak resident size rose during the
// call; the baseline is one plain copy of the same text, measured the same way in the same run.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "browser-support/testkit/ChildProcess.h"
#include "nativeHelpers/IpcService/IpcService.h"
#include "opl/system/log/Log.h"
#include "platform/npapi/testhost/TestHost.h"
#include "platform/record/Record.h"
#include "safari-plugin/EntryPoints.h"
#include "safari-plugin/PluginText.h"
#include "safari-plugin/PluginThreads.h"

OPL_LOG_MODULE_NAME("PluginTextPeakBench")
OPL_LOG_AUTOREGISTER

namespace {

namespace fs = std::filesystem;
using bsupport::testkit::CChildProcess;
using bsupport::testkit::SChildOptions;

constexpr int kTimeoutMs = 300000; // only catches a hang
const char* const kName = "team";
const char* const kScenario = R"({"volumes": [{"serverUrl": "https://files.example/team", "name": "team",
  "mountPath": "/Volumes/team", "busy": true}]})";
const char* const kCases[] = {"plain copy", "IsDriveBusy", "UnmountDrive", "ForceUnmountDrive"};

long long PeakBytes()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<long long>(usage.ru_maxrss) * 1024;
}

// The text of the case: "/Volumes/" and ASCII letters, mib MiB long, or as long as one call can
// carry beside the connection name when that is less.
std::string MountPath(int mib)
{
    std::size_t bytes = static_cast<std::size_t>(mib) << 20;
    const std::size_t bound = npmaem::MaxTextBytes() - 4 - std::strlen(kName);
    bytes = bytes < bound ? bytes : bound;
    std::string text = "/Volumes/";
    text.resize(bytes, 'v');
    return text;
}

// In the child: one call of the case, after a short call that sets up the connection; prints
// "<peak growth bytes> <text bytes>".
int RunCase(const std::string& name, int mib, const std::string& agent, const std::string& service)
{
    const std::wstring wideAgent(agent.begin(), agent.end());
    const std::wstring wideService(service.begin(), service.end());
    CIpcService::SetAddressesForTests(wideService.c_str(), wideAgent.c_str());
    platform::record::Recorder recorder;
    npapi::testhost::CTestHost host(recorder);
    host.Attach(NP_Initialize, NP_GetEntryPoints, NP_Shutdown, NP_GetMIMEDescription);
    NPP_t instance{};
    NPError error = NPERR_GENERIC_ERROR;
    NPObject* object = nullptr;
    if (host.Initialize() == NPERR_NO_ERROR && host.LoadEntryPoints() == NPERR_NO_ERROR &&
        host.New(&instance, {}) == NPERR_NO_ERROR) {
        object = host.ScriptableObject(&instance, &error);
    }
    NPVariant result{};
    if (object == nullptr ||
        !host.Invoke(object, "IsDriveBusy",
                     {npapi::testhost::StringVariant(kName), npapi::testhost::StringVariant("/Volumes/team")},
                     &result) ||
        result.type != NPVariantType_Bool || !result.value.boolValue) {
        std::fprintf(stderr, "the plug-in does not reach the stand-in\n");
        return 1;
    }
    const std::string path = MountPath(mib);
    const std::vector<NPVariant> args{npapi::testhost::StringVariant(kName), npapi::testhost::StringVariant(path)};
    const long long before = PeakBytes();
    if (name == "plain copy") {
        char* copy = static_cast<char*>(std::malloc(path.size()));
        if (copy == nullptr) {
            return 1;
        }
        std::memcpy(copy, path.data(), path.size());
        // As if the copy were read, so that it is made.
        asm volatile("" : : "r"(copy) : "memory");
        std::free(copy);
    } else if (!host.Invoke(object, name, args, &result) || result.type != NPVariantType_Bool ||
               !npmaem::WaitForIdleWorkers(kTimeoutMs)) {
        std::fprintf(stderr, "%s failed\n", name.c_str());
        return 1;
    }
    const long long after = PeakBytes();
    std::printf("%lld %zu\n", after - before, path.size());
    host.Release(object);
    host.Destroy(&instance);
    host.Shutdown();
    return 0;
}

bool Measure(const std::string& self, const std::string& name, int mib, const std::string& agent,
             const std::string& service, long long* peak, long long* text)
{
    CChildProcess child;
    std::string why;
    if (!child.Start({self, "--case", name, std::to_string(mib), agent, service}, &why)) {
        std::fprintf(stderr, "cannot start a case: %s\n", why.c_str());
        return false;
    }
    child.CloseInput();
    std::string output;
    int status = 0;
    const bool ended = child.ReadToEnd(&output, kTimeoutMs) && child.Wait(kTimeoutMs, &status);
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(output.c_str(), "%lld %lld", peak, text) != 2) {
        std::fprintf(stderr, "%s with %d MiB failed: %s\n", name.c_str(), mib, output.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 6 && std::strcmp(argv[1], "--case") == 0) {
        return RunCase(argv[2], std::atoi(argv[3]), argv[4], argv[5]);
    }
    std::string pattern = (fs::temp_directory_path() / "plugin-peak-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string agent = "localsocket://" + pattern + "/agent";
    const std::string service = "localsocket://" + pattern + "/service";
    std::ofstream(pattern + "/scenario.json") << kScenario;
    CChildProcess standin;
    std::string why;
    std::string ready;
    if (!standin.Start({AGENT_STANDIN_PATH, "--agent", agent, "--service", service, "--scenario",
                        pattern + "/scenario.json", "--log", pattern + "/calls.log"},
                       &why) ||
        !standin.ReadLine(&ready, kTimeoutMs) || ready != "ready") {
        std::fprintf(stderr, "stand-in: %s\n", why.c_str());
        return 1;
    }
    const std::string self = fs::canonical("/proc/self/exe").string();
    int status = 0;
    std::printf("%-18s %8s %12s %10s %14s\n", "case", "text MiB", "peak MiB", "x text", "x plain copy");
    for (int mib : {16, 64}) {
        long long copyPeak = 0;
        for (const char* name : kCases) {
            long long peak = 0;
            long long text = 0;
            if (!Measure(self, name, mib, agent, service, &peak, &text)) {
                status = 1;
                continue;
            }
            if (copyPeak == 0) {
                copyPeak = peak;
            }
            std::printf("%-18s %8.1f %12.1f %10.2f %14.2f\n", name, text / 1048576.0, peak / 1048576.0,
                        static_cast<double>(peak) / text, copyPeak > 0 ? static_cast<double>(peak) / copyPeak : 0.0);
            // The stand-in's call log holds the text; it is not kept between cases.
            std::ofstream(pattern + "/calls.log", std::ios::trunc).flush();
        }
    }
    ::kill(standin.Pid(), SIGTERM);
    standin.Wait(kTimeoutMs, nullptr);
    std::error_code ignored;
    fs::remove_all(pattern, ignored);
    return status;
}
