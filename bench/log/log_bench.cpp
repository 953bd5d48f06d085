// Three costs of a log statement, each beside a baseline measured in the same run:
//  - a message written through the text target at severity info, against opening, appending
//    the same bytes to and closing a plain file (what the target does per message);
//  - messages written by 8 processes at once into one text log, against the same processes each
//    opening, locking with a blocking flock, appending and closing a plain file per message;
//  - a statement filtered out by severity, against the one clock read it must make.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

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

// The temporary directory is created once, on first use, and every benchmark and the log
// configuration share it.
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
        // Going through unsigned char keeps bytes above 0x7F positive when widened.
        wide.Append(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    }
    return wide;
}

void Configure()
{
    // The static initialiser runs once per process, so the configuration file is written and
    // installed before the first logged statement only.
    static bool done = [] {
        std::string cfg = LogDir() + "/OplLog.ini";
        std::FILE* file = std::fopen(cfg.c_str(), "w");
        // The NamespaceSeverity entry sets bench, the namespace of Provider, to info; that lets
        // LogWrittenAtInfo through and holds back LogFilteredBySeverity's SevDetail.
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
        // ++n makes each message differ from the one before.
        OPL_LOG_WRITE(Provider, SevInfo, "mount of %s finished with %d after %d ms", "https://drive.example/dav", 0,
                      ++n);
    }
    state.SetItemsProcessed(state.iterations());
}

// The bytes of one text entry as the target writes them.
const std::string kEntry =
    "[Info ] MOD=LogBench   TIME=2024/01/01 00:00:00 UPT=472222:13:20,123.456.000 PID= 1234 log_bench\tTID=12345 "
    "EIP=0x00000000 (bench::?)\nmount of https://drive.example/dav finished with 0 after 1 ms\n----\n";

void BaselineOpenAppendClose(benchmark::State& state)
{
    const std::string path = LogDir() + "/baseline.log";
    for (auto _ : state) {
        // The baseline reopens the file for each entry, which the header describes as what the
        // text target does per message.
        int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        benchmark::DoNotOptimize(::write(fd, kEntry.data(), kEntry.size()));
        ::close(fd);
    }
    state.SetItemsProcessed(state.iterations());
}

constexpr int kProcesses = 8;
constexpr int kEntriesEach = 5000;

// Runs write(entry) kEntriesEach times in each of kProcesses forked processes that start
// together, into a fresh folder; false when a write failed.
bool WrittenByProcesses(const std::function<bool(const std::string& folder, int entry)>& write)
{
    // The folder is emptied and recreated before each iteration, so runs never append to an
    // earlier run's file.
    const std::string folder = LogDir() + "/processes";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    int start[2];
    if (::pipe(start) != 0) {
        return false;
    }
    std::vector<pid_t> writers;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(start[1]);
            char go;
            (void)::read(start[0], &go, 1);
            for (int i = 0; i < kEntriesEach; ++i) {
                if (!write(folder, i)) {
                    // _Exit leaves at once, without running the parent's atexit handlers or static
                    // destructors in the child.
                    std::_Exit(1);
                }
            }
            std::_Exit(0);
        }
        writers.push_back(pid);
    }
    ::close(start[0]);
    ::close(start[1]);
    bool written = true;
    for (pid_t pid : writers) {
        int status = 0;
        // written stays last in the && chain, so every child is waited for even after a failure; a
        // failed fork leaves -1, which counts as a failure.
        written =
            pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && written;
    }
    return written;
}

void LogWrittenBy8Processes(benchmark::State& state)
{
    for (auto _ : state) {
        const bool written = WrittenByProcesses([](const std::string& folder, int entry) {
            // The parent never calls this lambda, so the static is still unset in each fresh fork,
            // and every child builds its own target pointed at this iteration's folder.
            static CLogTargetTextFile* target = [&] {
                auto* made = new CLogTargetTextFile;
                // The size limit is set to 2^40 bytes, far above what 8 × 5000 entries reach.
                made->MaxLogSizeBytes() = std::uint64_t{1} << 40;
                made->SetLogPath(Wide(folder));
                return made;
            }();
            CLogInfo info("bench");
            CLogMsg message(&info, nullptr);
            message.Init(SevInfo);
            message.TextA().Format("mount of %s finished with %d after %d ms", "https://drive.example/dav", 0, entry);
            return target->Write(message).Succeeded();
        });
        if (!written) {
            state.SkipWithError("an entry was given up");
            break;
        }
    }
    // Five iterations of 8 processes × 5000 entries count as 200000 items.
    state.SetItemsProcessed(state.iterations() * kProcesses * kEntriesEach);
}

void BaselineLockedAppendBy8Processes(benchmark::State& state)
{
    for (auto _ : state) {
        const bool written = WrittenByProcesses([](const std::string& folder, int /*entry*/) {
            const std::string path = folder + "/baseline.log";
            const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
            // The blocking exclusive flock serialises the eight writers; close releases the lock.
            const bool done = fd != -1 && ::flock(fd, LOCK_EX) == 0 &&
                              ::write(fd, kEntry.data(), kEntry.size()) == static_cast<ssize_t>(kEntry.size());
            ::close(fd);
            return done;
        });
        if (!written) {
            state.SkipWithError("a write failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kProcesses * kEntriesEach);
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
BENCHMARK(LogWrittenBy8Processes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BaselineLockedAppendBy8Processes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(LogFilteredBySeverity);
BENCHMARK(BaselineClockRead);

// Prints as usual and keeps each run's time per iteration for the ratios.
class CRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // Runs are keyed by function name alone, so suffixes added to the full name do not
            // matter; a later run with the same function replaces the earlier one.
            m_times[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatio(const char* measured, const char* baseline) const
    {
        auto m = m_times.find(measured), b = m_times.find(baseline);
        // Prints only when both runs exist and the baseline time is positive; 2000 ns against 1000
        // ns prints 2.00x.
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
    reporter.PrintRatio("LogWrittenBy8Processes", "BaselineLockedAppendBy8Processes");
    reporter.PrintRatio("LogFilteredBySeverity", "BaselineClockRead");
    // The log directory is removed only after all the ratios are printed.
    std::filesystem::remove_all(LogDir());
    return 0;
}
