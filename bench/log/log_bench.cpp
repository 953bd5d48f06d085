// Two costs of a log statement, each beside a baseline measured in the same run:
//  - a message written through the text target at severity info, against opening, appending
//    the same bytes to and closing a plain file (what the target does per message);
//  - a statement filtered out by severity, against the one clock read it must make.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "opl/system/log/Log.h"

OPL_LOG_MODULE_NAME("LogBench")
OPL_LOG_AUTOREGISTER

namespace bench {
OPL_LOG_DECLARE_PROVIDER("bench")
OPL_LOG_NAMESPACE_AUTOREGISTER()
} // namespace bench

namespace {

using namespace opl::system::log;
using Provider = bench::CLogInternalProvider;

std::string& LogDir()
{
    static std::string dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "opl-log-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        return pattern;
    }();
    return dir;
}

opl::CStrW Wide(const std::string& text)
{
    opl::CStrW wide;
    for (char c : text) {
        wide.Append(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    }
    return wide;
}

void Configure()
{
    static bool done = [] {
        std::string cfg = LogDir() + "/OplLog.ini";
        std::FILE* file = std::fopen(cfg.c_str(), "w");
        std::fputs("[Global]\nMaxFileSize = 1000000\n[NamespaceSeverity]\nbench = info\n", file);
        std::fclose(file);
        CLog::GetLogCfg().SetCfgFile(Wide(cfg));
        CLog::GetLogCfg().SetLogPath(Wide(LogDir()));
        return true;
    }();
    (void)done;
}

void LogWrittenAtInfo(benchmark::State& state)
{
    Configure();
    int n = 0;
    for (auto _ : state) {
        OPL_LOG_WRITE(Provider, SevInfo, "mount of %s finished with %d after %d ms", "https://drive.example/dav", 0,
                      ++n);
    }
    state.SetItemsProcessed(state.iterations());
}

void BaselineOpenAppendClose(benchmark::State& state)
{
    const std::string path = LogDir() + "/baseline.log";
    const std::string entry =
        "[Info ] MOD=LogBench   TIME=2024/01/01 00:00:00 UPT=472222:13:20,123.456.000 PID= 1234 log_bench\tTID=12345 "
        "EIP=0x00000000 (bench::?)\nmount of https://drive.example/dav finished with 0 after 1 ms\n----\n";
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        benchmark::DoNotOptimize(::write(fd, entry.data(), entry.size()));
        ::close(fd);
    }
    state.SetItemsProcessed(state.iterations());
}

void LogFilteredBySeverity(benchmark::State& state)
{
    Configure();
    for (auto _ : state) {
        OPL_LOG_WRITE(Provider, SevDetail, "never formatted %d", 1);
    }
}

void BaselineClockRead(benchmark::State& state)
{
    for (auto _ : state) {
        struct timespec now;
        ::clock_gettime(CLOCK_REALTIME, &now);
        benchmark::DoNotOptimize(now);
    }
}

BENCHMARK(LogWrittenAtInfo);
BENCHMARK(BaselineOpenAppendClose);
BENCHMARK(LogFilteredBySeverity);
BENCHMARK(BaselineClockRead);

// Prints as usual and keeps each run's time per iteration for the ratios.
class CRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatio(const char* measured, const char* baseline) const
    {
        auto m = m_times.find(measured), b = m_times.find(baseline);
        if (m != m_times.end() && b != m_times.end() && b->second > 0) {
            std::printf("%-26s %8.2fx %s\n", measured, m->second / b->second, baseline);
        }
    }

private:
    std::map<std::string, double> m_times;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratio to baseline:\n");
    reporter.PrintRatio("LogWrittenAtInfo", "BaselineOpenAppendClose");
    reporter.PrintRatio("LogFilteredBySeverity", "BaselineClockRead");
    std::filesystem::remove_all(LogDir());
    return 0;
}
