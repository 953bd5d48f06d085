// Time from starting JreStarter (configuration beside it, runtime found through java_home) to
// the first line its Java class prints, beside the same class started with the same runtime's
// java program in the same run. Rounds alternate the two; the medians and their ratio are printed.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "browser-support/testkit/ChildProcess.h"

namespace {

namespace fs = std::filesystem;
using bsupport::testkit::CChildProcess;
using bsupport::testkit::SChildOptions;

constexpr int kTimeoutMs = 120000;
// The runtime that java_home -v 17 finds for the launcher, so both start the same JVM.
const char* const kJava = "/usr/lib/jvm/java-17-openjdk-amd64/bin/java";

// Milliseconds to the first output line, or a negative value when the program failed.
double FirstLineMs(const std::vector<std::string>& argv, const SChildOptions& options)
{
    CChildProcess child;
    std::string why;
    const auto start = std::chrono::steady_clock::now();
    if (!child.Start(argv, &why, options)) {
        std::fprintf(stderr, "cannot start %s: %s\n", argv[0].c_str(), why.c_str());
        return -1;
    }
    std::string line;
    bool read = child.ReadLine(&line, kTimeoutMs);
    const auto end = std::chrono::steady_clock::now();
    std::string rest;
    child.ReadToEnd(&rest, kTimeoutMs);
    int status = 0;
    if (!read || line != "args=0" || !child.Wait(kTimeoutMs, &status) || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s did not run the probe (first line '%s')\n", argv[0].c_str(), line.c_str());
        return -1;
    }
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    char pattern[] = "/tmp/jrestarter-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir(pattern);
    const fs::path exe = dir / "JreStarter";
    fs::copy_file(JRESTARTER_PATH, exe);
    std::ofstream(dir / "JVMConfig.cfg") << "classPath=" PROBE_CLASSES "\nmainClass=probe.Probe\n"
                                            "JvmApiEncoding=UTF8\nJreVersion=17\n";
    SChildOptions launcherOptions;
    launcherOptions.environment = {std::string("OD_JAVA_HOME_TOOL=") + JAVA_HOME_TOOL_PATH};

    std::vector<double> launcher;
    std::vector<double> java;
    bool failed = false;
    for (int i = 0; i < rounds && !failed; ++i) {
        double viaLauncher = FirstLineMs({exe.string()}, launcherOptions);
        double direct = FirstLineMs({kJava, "-cp", PROBE_CLASSES, "probe.Probe"}, {});
        failed = viaLauncher < 0 || direct < 0;
        launcher.push_back(viaLauncher);
        java.push_back(direct);
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    if (failed) {
        return 1;
    }
    const double launcherMs = Median(launcher);
    const double javaMs = Median(java);
    std::printf("start to first line, median of %d rounds\n", rounds);
    std::printf("  JreStarter (java_home, JVM in process): %8.1f ms\n", launcherMs);
    std::printf("  java -cp ... probe.Probe (baseline):    %8.1f ms\n", javaMs);
    std::printf("  ratio: %.2fx (goal: within 1.20x)\n", launcherMs / javaMs);
    return 0;
}
