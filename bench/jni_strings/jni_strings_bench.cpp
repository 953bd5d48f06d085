// A Java string to a wide string and back (JString2CStrW + CStrW2JString) beside the JNI's own
// GetStringRegion + NewString of the same text, in one embedded JVM and one run.

#include <jni.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "jnihelpers/JniHelpers.h"

namespace {

// The one JNIEnv from JNI_CreateJavaVM; an env belongs to its thread, and these benchmarks run on
// the main thread only.
JNIEnv* g_env = nullptr;

// 0: ASCII; 1: accented letters and CJK; 2: the same with a character beyond U+FFFF (a
// surrogate pair) in every twelve units.
const char16_t* const kSamples[] = {u"The drive syncs its files. ", u"d\u00e9j\u00e0 \u65e5\u672c \u00fcber ",
                                    u"d\u00e9j\u00e0 \u65e5\u672c \U0001F600 "};

// Repeats the sample until it has at least length units, then cuts it to length exactly.
jstring Text(int sample, std::size_t length)
{
    std::u16string text;
    while (text.size() < length)
        text += kSamples[sample];
    text.resize(length);
    // A cut that ends on a high surrogate (0xD800 to 0xDBFF) would leave half a pair, so that unit
    // becomes '.'.
    if (text.back() >= 0xD800 && text.back() < 0xDC00)
        text.back() = u'.';
    return g_env->NewString(reinterpret_cast<const jchar*>(text.data()), static_cast<jsize>(text.size()));
}

void HelperRoundTrip(benchmark::State& state)
{
    jstring text = Text(static_cast<int>(state.range(1)), static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        const opl::CStrW wide = jnih::CJniHelper::JString2CStrW(g_env, text);
        jstring back = jnih::CJniHelper::CStrW2JString(g_env, wide);
        benchmark::DoNotOptimize(back);
        // Each iteration deletes its new string's local reference, so the local reference table
        // does not grow with the iteration count.
        g_env->DeleteLocalRef(back);
    }
    // Items are characters, so the reported rate is UTF-16 units per second.
    state.SetItemsProcessed(state.iterations() * state.range(0));
    g_env->DeleteLocalRef(text);
}

void JniCopyRoundTrip(benchmark::State& state)
{
    jstring text = Text(static_cast<int>(state.range(1)), static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        const jsize n = g_env->GetStringLength(text);
        std::vector<jchar> units(static_cast<std::size_t>(n));
        g_env->GetStringRegion(text, 0, n, units.data());
        jstring back = g_env->NewString(units.data(), n);
        benchmark::DoNotOptimize(back);
        g_env->DeleteLocalRef(back);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    g_env->DeleteLocalRef(text);
}

// Three samples by three lengths give nine argument pairs, ordered as {chars, sample}.
void Sizes(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"chars", "sample"});
    for (int sample : {0, 1, 2}) {
        for (int length : {16, 256, 4096})
            b->Args({length, sample});
    }
}

BENCHMARK(HelperRoundTrip)->Apply(Sizes);
BENCHMARK(JniCopyRoundTrip)->Apply(Sizes);

} // namespace

int main(int argc, char** argv)
{
    // -Xrs reduces the JVM's use of operating system signals, and -XX:-UsePerfData turns off its
    // performance data file.
    JavaVMOption options[] = {{const_cast<char*>("-Xrs"), nullptr}, {const_cast<char*>("-XX:-UsePerfData"), nullptr}};
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_10;
    args.nOptions = 2;
    args.options = options;
    JavaVM* vm = nullptr;
    if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&g_env), &args) != JNI_OK) {
        std::fprintf(stderr, "JNI_CreateJavaVM failed\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
