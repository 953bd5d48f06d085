#pragma once

// Google Benchmark's console table, then a summary that a benchmark prints from the figures
// of its runs (the median of each when run with repetitions).

#include <functional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench {

struct CFigure {
    std::string function; // the benchmark's name without arguments and threads
    std::string args;
    int threads;
    double ns; // real time of one iteration
};

class CMedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")
                continue;
            m_figures.push_back({run.run_name.function_name, run.run_name.args, static_cast<int>(run.threads),
                                 run.GetAdjustedRealTime()});
        }
    }

    const std::vector<CFigure>& Figures() const { return m_figures; }

private:
    std::vector<CFigure> m_figures;
};

// The body of main: runs the benchmarks given on the command line, then the summary.
inline int RunWithSummary(int argc, char** argv, const std::function<void(const std::vector<CFigure>&)>& summary)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    CMedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    summary(reporter.Figures());
    benchmark::Shutdown();
    return 0;
}

} // namespace bench
