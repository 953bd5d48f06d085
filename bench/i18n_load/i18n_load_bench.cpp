// Loads two sets of language files and prints the load time (median of several runs) and the
// peak memory growth of each, beside the time of only reading the same bytes:
//   plain:   eight files of about 1 MB together, 5,000 keys;
//   escapes: one file of about 1 MB whose values hold 50,000 \uXXXX escapes.
// The goal: both linear in the input, the escape file within 2x of the plain set.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <stdlib.h>

#include "I18n/src/I18nImpl.h"
#include "opl/encode/StrConv.h"
#include "opl/system/log/Log.h"

OPL_LOG_MODULE_NAME("I18nLoadBench")
OPL_LOG_AUTOREGISTER

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Seven runs give an odd count, so the median is the fourth value after sorting (index 3).
constexpr int kRuns = 7;

// Peak resident memory in KiB; writing 5 to clear_refs resets it to the current size.
long PeakKiB()
{
    // Linux only: this reads the VmHWM line, whose number std::stol parses after skipping the
    // leading spaces and stopping at " kB". If the file or the line is missing, the function
    // returns -1.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

bool ResetPeak()
{
    // Returns false if clear_refs cannot be opened or the write fails; Measure then skips the peak
    // figure.
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear);
}

// Returns exactly bytes characters: a numbered prefix, then filler appended 20 characters at a
// time, then cut. For i 3 and bytes 180: the prefix is 42 characters, seven fillers reach 182, and
// the resize trims it to 180.
std::string Value(std::size_t i, std::size_t bytes)
{
    std::string value = "Text number " + std::to_string(i) + " of the drive options window ";
    while (value.size() < bytes)
        value += "and some more words ";
    value.resize(bytes);
    return value;
}

struct Set {
    // Only the base file of each level is listed, and LoadLangFiles receives them in this order.
    // bytes counts every file written, the _en variants included, so that the read pass can check
    // its total against it.
    std::vector<std::string> paths; // master, platform, edition, platform edition (bases)
    std::size_t bytes = 0;
};

void Write(const std::string& path, const std::string& text)
{
    // Some bases sit in platform/ and edition/ subdirectories, which must exist before the file is
    // opened.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Four base files and their "_en" variants, 625 keys each.
Set MakePlain(const std::string& dir)
{
    Set set;
    const char* bases[] = {"strings", "platform/strings", "edition/strings", "edition/platform/strings"};
    std::size_t key = 0;
    for (const char* base : bases) {
        for (const char* suffix : {".properties", "_en.properties"}) {
            std::string text;
            // key keeps counting across all eight files, so the 5,000 keys are distinct: 0 to 624
            // in strings.properties, 625 to 1249 in strings_en.properties, and so on. Each line is
            // about 194 bytes, so the set is about 1 MB.
            for (int i = 0; i < 625; ++i, ++key)
                text += "OOtxtKey" + std::to_string(key) + "=" + Value(key, 180) + "\n";
            Write(dir + "/" + base + suffix, text);
            set.bytes += text.size();
        }
        set.paths.push_back(dir + "/" + base + ".properties");
    }
    return set;
}

// One master file with 50,000 escapes over 5,000 keys; the other seven files are empty.
Set MakeEscapes(const std::string& dir)
{
    Set set;
    std::string text;
    for (int key = 0; key < 5000; ++key) {
        std::string value = Value(static_cast<std::size_t>(key), 140);
        // Each insert shifts the rest of the value, so the escapes end up at 0, 14, 28 and so on,
        // each followed by 8 original characters. The value grows from 140 to 200 characters, and
        // 10 escapes times 5,000 keys gives 50,000.
        for (int e = 0; e < 10; ++e)
            value.insert(static_cast<std::size_t>(e) * 14, "\\u00e9");
        text += "OOtxtKey" + std::to_string(key) + "=" + value + "\n";
    }
    Write(dir + "/strings.properties", text);
    set.bytes = text.size();
    const char* bases[] = {"strings", "platform/strings", "edition/strings", "edition/platform/strings"};
    for (const char* base : bases) {
        // The master strings.properties is already written, so it is skipped here. Every other
        // file exists but is empty, so the layout matches the plain set while set.bytes counts
        // only the master.
        if (std::string(base) != "strings")
            Write(dir + "/" + base + ".properties", "");
        Write(dir + "/" + base + "_en.properties", "");
        set.paths.push_back(dir + "/" + base + ".properties");
    }
    return set;
}

opl::CStrW Wide(const std::string& text)
{
    opl::CStrW wide;
    opl::CStrConv::Utf8ToUtfW(opl::CStrA(text.c_str()), wide);
    return wide;
}

struct Figures {
    double loadMs;
    double readMs;
    long peakKiB;
};

// Takes the vector by value, so sorting leaves the caller's copy alone. It needs at least one
// entry, which kRuns guarantees.
double MedianMs(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

Figures Measure(const Set& set, const std::string& dir)
{
    Figures figures{};
    std::vector<double> load, read;
    for (int run = 0; run < kRuns; ++run) {
        // Only the first run measures the peak, and only after a successful reset. before is read
        // after the reset, so the difference is the growth during that load alone.
        const bool peak = run == 0 && ResetPeak();
        const long before = peak ? PeakKiB() : 0;
        const auto start = Clock::now();
        {
            // The scope keeps impl alive while the peak is read and destroys it after the load
            // time is taken, so destruction is not timed.
            I18n::CI18nImpl impl;
            opl::RetCodeFull rc = impl.LoadLangFiles(Wide(set.paths[0]), Wide(set.paths[1]), Wide(set.paths[2]),
                                                     Wide(set.paths[3]), opl::CStrW(L"en"), true);
            if (rc.Failed()) {
                std::fprintf(stderr, "load failed: %ls\n", rc.Dump());
                std::exit(1);
            }
            // The load time stops before the second /proc read, so reading the peak is not part of
            // the figure.
            load.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            if (peak)
                figures.peakKiB = PeakKiB() - before;
        }
        const auto readStart = Clock::now();
        std::size_t total = 0;
        // The floor: every regular file under dir, the empty ones and the _en variants included,
        // is read whole. The total should equal set.bytes, and a mismatch means the files read are
        // not the ones written.
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            if (!entry.is_regular_file())
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            total += bytes.size();
        }
        read.push_back(std::chrono::duration<double, std::milli>(Clock::now() - readStart).count());
        if (total != set.bytes)
            std::fprintf(stderr, "read %zu bytes, expected %zu\n", total, set.bytes);
    }
    figures.loadMs = MedianMs(load);
    figures.readMs = MedianMs(read);
    return figures;
}

} // namespace

int main()
{
    std::string pattern = (fs::temp_directory_path() / "i18n-load-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern becomes the real directory path.
    if (::mkdtemp(pattern.data()) == nullptr)
        return 1;
    const std::string plainDir = pattern + "/plain";
    const std::string escapesDir = pattern + "/escapes";
    const Set plain = MakePlain(plainDir);
    const Set escapes = MakeEscapes(escapesDir);

    const Figures p = Measure(plain, plainDir);
    const Figures e = Measure(escapes, escapesDir);
    fs::remove_all(pattern);

    std::printf("%-28s %10s %10s %12s %10s %12s\n", "set", "bytes", "load ms", "MB/s", "read ms", "peak KiB");
    // Bytes divided by 1e3 gives kB, and kB per ms equals MB/s. For example, 1,000,000 bytes in 10
    // ms gives 1000 / 10 = 100 MB/s.
    std::printf("%-28s %10zu %10.2f %12.1f %10.2f %12ld\n", "plain: 8 files, 5000 keys", plain.bytes, p.loadMs,
                plain.bytes / 1e3 / p.loadMs, p.readMs, p.peakKiB);
    std::printf("%-28s %10zu %10.2f %12.1f %10.2f %12ld\n", "escapes: 1 file, 50000 esc", escapes.bytes, e.loadMs,
                escapes.bytes / 1e3 / e.loadMs, e.readMs, e.peakKiB);
    // Cost per byte of the escape file divided by cost per byte of the plain set. If both are 1 MB
    // and take 12 ms and 8 ms, the ratio is 1.5x.
    std::printf("escape file over plain set, per byte: %.2fx (goal at most 2)\n",
                (e.loadMs / static_cast<double>(escapes.bytes)) / (p.loadMs / static_cast<double>(plain.bytes)));
    std::printf("(read ms: only reading the same files with std::ifstream, the floor; peak KiB: growth of\n"
                " the peak resident size during the first load, -1 when it cannot be measured)\n");
    return 0;
}
