// UTF-8 to wide and back with the library's conversions and with glibc's iconv on the same
// input, in one run. Throughput is counted in UTF-8 bytes for both directions.

#include <iconv.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "opl/encode/StrConv.h"

namespace {

constexpr std::size_t kTextBytes = 1 << 20;

// Sample texts repeated to about a mebibyte: English (all ASCII), German and French with
// their accented letters, and Japanese (three bytes per character).
const char* const kSamples[] = {
    "The quick brown fox jumps over the lazy dog while the drive syncs its files. ",
    "Gr\xC3\xBC\xC3\x9F"
    "e aus M\xC3\xBCnchen: die B\xC3\xA4ume bl\xC3\xBChen, "
    "l'\xC3\xA9t\xC3\xA9 est d\xC3\xA9j\xC3\xA0 l\xC3\xA0, tr\xC3\xA8s agr\xC3\xA9"
    "able. ",
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0\xE3\x81\xA7\xE3\x81\x99\xE3\x80\x82"
    "\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB\xE3\x82\x92\xE5\x90\x8C\xE6\x9C\x9F\xE3\x81\x97\xE3\x81\xBE"
    "\xE3\x81\x99\xE3\x80\x82",
};
const char* const kSampleNames[] = {"ascii", "latin", "cjk"};

const std::string& Utf8Text(int sample)
{
    static std::string texts[3];
    std::string& text = texts[sample];
    const char* sampleText = kSamples[sample];
    const char* sampleEnd = sampleText + std::strlen(sampleText);
    // Whole copies of the sample are appended, so a three-byte CJK character never straddles the
    // end and the text may run somewhat past kTextBytes. The byte counts therefore use the text's
    // real size, not kTextBytes.
    while (text.size() < kTextBytes)
        text.insert(text.end(), sampleText, sampleEnd);
    return text;
}

const opl::CStrW& WideText(int sample)
{
    // An empty string marks a sample not converted yet. The first call converts the UTF-8 text
    // once, and the result is kept for the rest of the process.
    static opl::CStrW texts[3];
    opl::CStrW& text = texts[sample];
    if (text.IsEmpty()) {
        const std::string& utf8 = Utf8Text(sample);
        opl::CStrConv::Utf8ToUtfW(opl::CStrA(utf8.data(), utf8.size()), text);
    }
    return text;
}

void OplUtf8ToWide(benchmark::State& state)
{
    const int sample = static_cast<int>(state.range(0));
    const std::string& text = Utf8Text(sample);
    const opl::CStrA src(text.data(), text.size());
    opl::CStrW dst;
    // src and dst are built outside the loop, so each timed iteration only converts into the same
    // dst object.
    for (auto _ : state) {
        if (opl::CStrConv::Utf8ToUtfW(src, dst).Failed())
            state.SkipWithError("conversion failed");
        // Keeps the converted text observable, so the conversion cannot be optimized away.
        benchmark::DoNotOptimize(dst.Get());
    }
    // Throughput is the UTF-8 size times the iterations, the unit every benchmark here shares.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetLabel(kSampleNames[sample]);
}

void OplWideToUtf8(benchmark::State& state)
{
    const int sample = static_cast<int>(state.range(0));
    const opl::CStrW& src = WideText(sample);
    opl::CStrA dst;
    for (auto _ : state) {
        if (opl::CStrConv::UtfWToUtf8(src, dst).Failed())
            state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(dst.Get());
    }
    // Counted in the UTF-8 bytes of the same text, not the wide input's bytes, so both directions
    // compare per UTF-8 byte.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Utf8Text(sample).size()));
    state.SetLabel(kSampleNames[sample]);
}

// iconv into a buffer sized beforehand, as a caller that knows the size would use it.
void IconvConvert(benchmark::State& state, const char* to, const char* from, const char* in, std::size_t inBytes,
                  std::size_t outBytes)
{
    // The descriptor is opened once per benchmark, outside the timed loop; on failure the run is
    // marked as an error and nothing is timed.
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("iconv_open failed");
        return;
    }
    // The buffer is allocated once, with the exact size of the converted text that the caller
    // passes in, so iconv never needs a second pass for room.
    std::vector<char> out(outBytes);
    for (auto _ : state) {
        char* inPtr = const_cast<char*>(in);
        std::size_t inLeft = inBytes;
        char* outPtr = out.data();
        std::size_t outLeft = out.size();
        // Calling iconv with null buffers resets the descriptor's shift state, so each iteration
        // starts from the initial state. The pointers and counts are also restored each pass,
        // because iconv advances them.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1))
            state.SkipWithError("iconv failed");
        benchmark::DoNotOptimize(out.data());
    }
    iconv_close(cd);
}

void IconvUtf8ToWide(benchmark::State& state)
{
    const int sample = static_cast<int>(state.range(0));
    const std::string& text = Utf8Text(sample);
    // The output size comes from the library's own conversion: wide length times sizeof(wchar_t).
    // This call also builds the wide text before timing starts.
    IconvConvert(state, "WCHAR_T", "UTF-8", text.data(), text.size(), WideText(sample).Length() * sizeof(wchar_t));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetLabel(kSampleNames[sample]);
}

void IconvWideToUtf8(benchmark::State& state)
{
    const int sample = static_cast<int>(state.range(0));
    const opl::CStrW& wide = WideText(sample);
    IconvConvert(state, "UTF-8", "WCHAR_T", reinterpret_cast<const char*>(wide.Get()), wide.Length() * sizeof(wchar_t),
                 Utf8Text(sample).size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Utf8Text(sample).size()));
    state.SetLabel(kSampleNames[sample]);
}

// DenseRange(0, 2) runs each benchmark once per sample index, naming the runs like
// "OplUtf8ToWide/1", the form that Find rebuilds.
BENCHMARK(OplUtf8ToWide)->DenseRange(0, 2);
BENCHMARK(IconvUtf8ToWide)->DenseRange(0, 2);
BENCHMARK(OplWideToUtf8)->DenseRange(0, 2);
BENCHMARK(IconvWideToUtf8)->DenseRange(0, 2);

// Keeps the usual console output and remembers each run's throughput for the summary.
class CSummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions the median stands for a benchmark; it is reported after its runs.
        for (const Run& run : runs) {
            // Plain runs and median aggregates are kept. The map key is the run name, so a median
            // reported after its runs overwrites their values for the same name.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")
                continue;
            // bytes_per_second is the counter that SetBytesProcessed produces. Dividing by 1e6
            // gives decimal megabytes per second.
            const auto found = run.counters.find("bytes_per_second");
            if (found != run.counters.end() && !run.error_occurred)
                m_mbPerSecond[run.run_name.str()] = found->second.value / 1e6;
        }
    }

    void PrintSummary() const
    {
        std::printf("\n%-8s %-14s %12s %12s %8s\n", "input", "direction", "opl MB/s", "iconv MB/s", "ratio");
        // Each row pairs the library's benchmark with iconv's for the same direction and sample
        // index.
        const char* const directions[][3] = {{"UTF-8->wide", "OplUtf8ToWide", "IconvUtf8ToWide"},
                                             {"wide->UTF-8", "OplWideToUtf8", "IconvWideToUtf8"}};
        for (const auto& direction : directions) {
            for (int sample = 0; sample < 3; ++sample) {
                const double ours = Find(direction[1], sample);
                const double theirs = Find(direction[2], sample);
                // A ratio above 1 means the library was faster. It is 0.0 when iconv has no
                // recorded value, which avoids dividing by zero.
                std::printf("%-8s %-14s %12.1f %12.1f %8.2f\n", kSampleNames[sample], direction[0], ours, theirs,
                            theirs > 0 ? ours / theirs : 0.0);
            }
        }
    }

private:
    double Find(const char* benchmark, int sample) const
    {
        char name[64];
        // For example, ("IconvWideToUtf8", 2) becomes "IconvWideToUtf8/2"; the 64 bytes hold every
        // name used here.
        std::snprintf(name, sizeof name, "%s/%d", benchmark, sample);
        const auto found = m_mbPerSecond.find(name);
        // Runs never recorded, such as errored or filtered-out ones, show as 0.0.
        return found == m_mbPerSecond.end() ? 0.0 : found->second;
    }

    std::map<std::string, double> m_mbPerSecond;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    CSummaryReporter reporter;
    // The reporter collects throughput while the benchmarks run, so PrintSummary must come after
    // this call returns.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintSummary();
    benchmark::Shutdown();
    return 0;
}
