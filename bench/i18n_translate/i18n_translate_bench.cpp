// Translate (hit and miss) over a table of 5,000 keys and Print2 with 0, 2 and 5 arguments, on
// one and on four threads, beside the floor: a bare std::unordered_map<std::u32string> lookup
// of the same keys that copies the value out. The summary gives each figure over the floor.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <stdlib.h>

#include <benchmark/benchmark.h>

#include "bench/common/MedianReporter.h"

#include "I18n/src/AmpersandRemoveFilter.h"
#include "I18n/src/I18nImpl.h"
#include "opl/system/log/Log.h"

OPL_LOG_MODULE_NAME("I18nTranslateBench")
OPL_LOG_AUTOREGISTER

namespace {

namespace fs = std::filesystem;
// Shared by the key file, the hit and miss ids and the floor tables; every index below wraps
// modulo this count.
constexpr int kKeys = 5000;

std::string KeyName(int i)
{
    return "OOtxtOptionsWindowKey" + std::to_string(i);
}

std::string ValueText(int i)
{
    return "Translated text number " + std::to_string(i) + " of the window";
}

// Built once, outside any timing. It holds a CI18nImpl loaded from temporary files, plus the ids
// and floor keys that the benchmarks cycle through.
struct World {
    I18n::CI18nImpl impl;
    std::vector<opl::CStrW> hits;   // "_<key>_Default text"
    std::vector<opl::CStrW> misses; // ids the files lack
    std::unordered_map<std::u32string, std::u32string> floorMap;
    std::vector<std::u32string> floorKeys;

    World()
    {
        std::string dir = (fs::temp_directory_path() / "i18n-bench-XXXXXX").string();
        if (::mkdtemp(dir.data()) == nullptr)
            std::abort();
        std::string master;
        for (int i = 0; i < kKeys; ++i)
            master += KeyName(i) + "=" + ValueText(i) + " {0}\n";
        const char* names[] = {"s.properties", "s_en.properties", "p.properties", "p_en.properties"};
        for (const char* name : names)
            std::ofstream(dir + "/" + name) << (name == names[0] ? master : std::string());
        // Widens byte by byte, which is correct only for ASCII; every string passed here is ASCII.
        auto wide = [](const std::string& s) {
            return opl::CStrW(std::wstring(s.begin(), s.end()).c_str());
        };
        impl.AttachFilter(new I18n::CAmpersandRemoveFilter());
        // The same empty p.properties serves as the platform, edition and platform edition file.
        opl::RetCodeFull rc =
            impl.LoadLangFiles(wide(dir + "/s.properties"), wide(dir + "/p.properties"), wide(dir + "/p.properties"),
                               wide(dir + "/p.properties"), opl::CStrW(L"en"), true);
        // Removal comes before the result check, so the directory is deleted whether or not the
        // load succeeded.
        fs::remove_all(dir);
        if (rc.Failed())
            std::abort();
        for (int i = 0; i < kKeys; ++i) {
            // A hit id names a key in the file; a miss adds "x" to the key, so no file holds it.
            // The floor map uses the same keys and values, but without the " {0}".
            hits.push_back(wide("_" + KeyName(i) + "_Default text %d"));
            misses.push_back(wide("_" + KeyName(i) + "x_Default text %d"));
            const std::string key = KeyName(i), value = ValueText(i);
            floorKeys.emplace_back(key.begin(), key.end());
            floorMap.emplace(floorKeys.back(), std::u32string(value.begin(), value.end()));
        }
    }
};

World& TheWorld()
{
    // A function-local static is built once, and its initialisation is thread-safe, so the
    // four-thread runs share one World.
    static World world;
    return world;
}

void Floor(benchmark::State& state)
{
    const World& world = TheWorld();
    // Each thread starts at thread_index * 997, for example 1994 for thread 2, so the threads walk
    // different keys.
    std::size_t i = static_cast<std::size_t>(state.thread_index()) * 997;
    for (auto _ : state) {
        // Every floor key was inserted, so find never returns end here.
        const auto found = world.floorMap.find(world.floorKeys[i++ % kKeys]);
        std::u32string value = found->second;
        benchmark::DoNotOptimize(value.data());
    }
}

void Translate(benchmark::State& state, bool hit)
{
    World& world = TheWorld();
    const std::vector<opl::CStrW>& texts = hit ? world.hits : world.misses;
    std::size_t i = static_cast<std::size_t>(state.thread_index()) * 997;
    for (auto _ : state) {
        // A new copy each iteration means every call starts from the same untranslated id; the
        // copy's cost is part of the figure.
        opl::CStrW text(texts[i++ % kKeys]);
        world.impl.Translate(text, I18n::TranslateActionTranslate);
        benchmark::DoNotOptimize(text.Get());
    }
}

void Print(benchmark::State& state, int arguments)
{
    World& world = TheWorld();
    std::size_t i = static_cast<std::size_t>(state.thread_index()) * 997;
    for (auto _ : state) {
        opl::CStrW out;
        const wchar_t* format = world.hits[i++ % kKeys].Get();
        switch (arguments) {
        case 0:
            // With no arguments, a fixed id of key 17 is used. The 2 and 5 argument cases use the
            // hit ids, whose "%d" takes 42.
            world.impl.Print(out, L"_OOtxtOptionsWindowKey17_Default text");
            break;
        case 2:
            world.impl.Print(out, format, 42, L"two");
            break;
        default:
            // Handles 5 and any other argument count.
            world.impl.Print(out, format, 42, L"two", 3.5, "four", 'v');
            break;
        }
        benchmark::DoNotOptimize(out.Get());
    }
}

// Each chain registers a one-thread and a four-thread run. UseRealTime makes wall time the measure
// that the reporter passes on.
BENCHMARK(Floor)->Name("floor/unordered_map")->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_CAPTURE(Translate, hit, true)->Name("translate/hit")->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_CAPTURE(Translate, miss, false)->Name("translate/miss")->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_CAPTURE(Print, 0, 0)->Name("print2/0args")->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_CAPTURE(Print, 2, 2)->Name("print2/2args")->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_CAPTURE(Print, 5, 5)->Name("print2/5args")->Threads(1)->Threads(4)->UseRealTime();

void PrintSummary(const std::vector<bench::CFigure>& figures)
{
    // Grouped by thread count, then by the name without arguments, so each row finds its floor at
    // the same thread count. A later figure with the same key replaces an earlier one.
    std::map<int, std::map<std::string, double>> ns;
    for (const bench::CFigure& figure : figures)
        ns[figure.threads][figure.function] = figure.ns;
    std::printf("\n%-20s %7s %12s %10s\n", "benchmark", "threads", "ns/op", "x floor");
    for (const auto& [threads, byName] : ns) {
        // If the floor was filtered out, its ratio prints as 0.
        const auto floor = byName.find("floor/unordered_map");
        for (const auto& [name, time] : byName)
            std::printf("%-20s %7d %12.1f %9.2fx\n", name.c_str(), threads, time,
                        floor == byName.end() ? 0.0 : time / floor->second);
    }
    std::printf("(goal: translate/hit within 3x of the floor on one thread)\n");
}

} // namespace

int main(int argc, char** argv)
{
    // Builds the World before any benchmark starts, so file setup and any abort happen outside the
    // timing.
    TheWorld();
    return bench::RunWithSummary(argc, argv, PrintSummary);
}
