// Encode and decode of a MethodCall frame with ten string arguments (the size of a mount
// request), beside a hand-written baseline that only lays out the same bytes: big-endian
// lengths and memcpy into one reserved buffer, and back into ten std::strings. The frame goes
// through the message channel as a call does (written to a data channel that drops it, read
// from one that hands it out). Heap allocations per message are counted by wrapping malloc
// (not in sanitizer builds, whose runtimes own malloc).

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ipc/Messages/Message.h"
#include "ipc/Messages/MessageFactory.h"
#include "ipc/Messages/MessageHeader.h"
#include "ipc/Messages/Messages.h"
#include "ipc/Serialize/BufferSerCtx.h"
#include "ipc/Serialize/SerializationHelper.h"
#include "ipc/Transport/DataChannel.h"
#include "ipc/Transport/SerializeMessageChannel.h"
#include "opl/encode/StrConv.h"
#include "opl/system/log/Log.h"
#include "opl/types/RefCnt.h"
#include "opl/types/SmartPtr.h"
#include "opl/types/Str.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// These macros are set by sanitizer builds. With 0, the malloc wrappers are not compiled and no
// allocs counter is reported.
#define IPC_BENCH_COUNTS_ALLOCATIONS 0
#else
#define IPC_BENCH_COUNTS_ALLOCATIONS 1
#endif

OPL_LOG_MODULE_NAME("IpcMessagesBench")
OPL_LOG_AUTOREGISTER

namespace {

// Incremented with relaxed ordering, because only the count matters. It counts every allocation in
// the process on any thread, including those made during setup.
std::atomic<long> g_nAllocations{0};

} // namespace

#if IPC_BENCH_COUNTS_ALLOCATIONS
extern "C" {
// glibc's own allocator entry points. The wrappers forward to them, so calling malloc inside
// malloc cannot recurse.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);

void* malloc(size_t size) noexcept
{
    // Every call counts as one allocation. free is not wrapped, and realloc counts even when it
    // shrinks a block or is given null.
    g_nAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) noexcept
{
    g_nAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) noexcept
{
    g_nAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(block, size);
}
}
#endif

namespace {

// 84 characters: "mountVolumeExt" followed by ten "_string". The baseline copies the same bytes.
const char* const kMethodName = "mountVolumeExt_string_string_string_string_string_string_string_string_string_string";

// Ten arguments of the size a mount request carries.
const wchar_t* const kArguments[10] = {
    L"https://drive.example.com/remote/webdav/Projects/Team%20Space",
    L"j.doe@example.com",
    L"/Volumes/Team Space",
    L"Team Space",
    L"readWrite",
    L"f3a9c0de-5b1e-4c7a-9d2e-7a61c2e0b4f1",
    L"Gr\u00FC\u00DFe aus M\u00FCnchen",
    L"browser",
    L"de_DE",
    L"0",
};

std::vector<opl::CStrW> WideArguments()
{
    std::vector<opl::CStrW> arguments;
    for (const wchar_t* argument : kArguments) {
        arguments.emplace_back(argument);
    }
    return arguments;
}

// The same ten arguments in UTF-8, so the umlaut argument has more bytes than characters, as in
// the encoded frame.
std::vector<std::string> Utf8Arguments()
{
    std::vector<std::string> arguments;
    for (const wchar_t* argument : kArguments) {
        opl::CStrA utf8;
        opl::CStrConv::UtfWToUtf8(opl::CStrW(argument), utf8);
        arguments.emplace_back(utf8.Get(), utf8.Length());
    }
    return arguments;
}

void PutInt(std::vector<uint8_t>& out, uint32_t value)
{
    // Big-endian: 0x01020304 is appended as 01 02 03 04.
    uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                        static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    out.insert(out.end(), bytes, bytes + 4);
}

// The far end of a connection in memory: a write is taken whole and kept only when asked
// for, a read hands out the bytes of one frame again and again.
class CMemoryChannel final : public oipc::FDataChannel, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    OPL_IMPLEMENT_REFCOUNT(CMemoryChannel)

    std::vector<uint8_t> frame;
    // The next byte to hand out; it wraps to 0 after the last byte.
    size_t readAt = 0;
    bool keepWritten = false;

    opl::RetCodeFull Read(void* buffer, int size, int* count) override
    {
        const size_t n = std::min(static_cast<size_t>(size), frame.size() - readAt);
        std::memcpy(buffer, frame.data() + readAt, n);
        // After the last byte, readAt returns to 0, so every ReadMessage decodes the same frame.
        // For a 300-byte frame read as 24 and then 276 bytes, readAt goes 24, then 0.
        readAt = (readAt + n) % frame.size();
        *count = static_cast<int>(n);
        return opl::RetCodeFull();
    }
    opl::RetCodeFull Write(void* buffer, int size, int* count) override
    {
        // Every write reports its full size as written. The bytes are copied only when keepWritten
        // is set, so the encode loop pays for no copy, and each kept write replaces the previous
        // frame.
        if (keepWritten) {
            const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
            frame.assign(bytes, bytes + size);
        }
        *count = size;
        return opl::RetCodeFull();
    }
    opl::RetCodeFull Close() override { return opl::RetCodeFull(); }
    void Shutdown() override {}

private:
    // The destructor is private, so the object can only be released through its reference count.
    ~CMemoryChannel() = default;
};

struct CChannelPair {
    // data is declared before channel, so it is initialised first; channel's initialiser reads it
    // and takes a second reference to the same object.
    CChannelPair()
        : data(new CMemoryChannel),
          channel(new oipc::CSerializeMessageChannel(
              opl::CSimpleSmartPtrT<oipc::FDataChannel>(data.operator CMemoryChannel*())))
    {
    }
    opl::CSimpleSmartPtrT<CMemoryChannel> data;
    opl::CSimpleSmartPtrT<oipc::CSerializeMessageChannel> channel;
};

// A call as a proxy makes it: the message, its name and the ten arguments, then the write.
void WriteCall(const std::vector<opl::CStrW>& arguments, oipc::CSerializeMessageChannel* channel)
{
    // The ids are fixed, so every encoded frame is identical. Each argument is pushed with an
    // empty session pointer.
    opl::CSimpleSmartPtrT<oipc::CMsgMethodCall> call(new oipc::CMsgMethodCall);
    call->m_nRequestId = 7;
    call->m_nTargetId = 3;
    call->SetMethodName(kMethodName);
    for (const opl::CStrW& argument : arguments) {
        call->PushArg(oipc::SpSession(), argument);
    }
    if (channel->WriteMessage(oipc::SpMessage(static_cast<oipc::CMsgMethodCall*>(call))).Failed()) {
        std::abort();
    }
}

// Encodes one call with keepWritten set and returns what the write left in frame. The decode
// benchmarks and the frame_bytes counter use it.
std::vector<uint8_t> SampleFrame()
{
    CChannelPair pair;
    pair.data->keepWritten = true;
    WriteCall(WideArguments(), pair.channel);
    return pair.data->frame;
}

void Report(benchmark::State& state, long allocations)
{
    // allocs is allocations per iteration: the total counted during the loop divided by the
    // iteration count. frame_bytes is computed after that total is taken, so its own encode is not
    // counted.
    if (IPC_BENCH_COUNTS_ALLOCATIONS) {
        state.counters["allocs"] =
            benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
    }
    state.counters["frame_bytes"] = static_cast<double>(SampleFrame().size());
}

void MethodCallEncode(benchmark::State& state)
{
    std::vector<opl::CStrW> arguments = WideArguments();
    CChannelPair pair;
    // Read after the setup, so the pair and the arguments are not counted.
    long before = g_nAllocations.load();
    for (auto _ : state) {
        WriteCall(arguments, pair.channel);
    }
    Report(state, g_nAllocations.load() - before);
}

// A call as a servant takes it: the frame read and decoded, then the ten arguments popped.
void MethodCallDecode(benchmark::State& state)
{
    CChannelPair pair;
    pair.data->frame = SampleFrame();
    long before = g_nAllocations.load();
    for (auto _ : state) {
        oipc::SpMessage message;
        if (pair.channel->ReadMessage(&message).Failed()) {
            std::abort();
        }
        // The frame always holds a method call, so this cast is the one a servant makes.
        auto* call = static_cast<oipc::CMsgMethodCall*>(static_cast<oipc::FMessage*>(message));
        for (int i = 0; i < 10; ++i) {
            opl::CStrW argument;
            // Pops the ten arguments in the order they were pushed.
            call->PopArg(oipc::SpSession(), &argument);
            benchmark::DoNotOptimize(argument.Get());
        }
    }
    Report(state, g_nAllocations.load() - before);
}

void BaselineEncode(benchmark::State& state)
{
    std::vector<std::string> arguments = Utf8Arguments();
    const size_t frameSize = SampleFrame().size();
    long before = g_nAllocations.load();
    for (auto _ : state) {
        std::vector<uint8_t> out;
        // Reserving the sample frame's size means the vector never grows, so one allocation per
        // iteration is the floor this baseline sets.
        out.reserve(frameSize);
        // 48 zero bytes stand in for the leading fixed part. The decode baseline skips the same 24
        // + 24 bytes before the name length.
        out.resize(24 + 24);
        PutInt(out, static_cast<uint32_t>(std::strlen(kMethodName)));
        out.insert(out.end(), kMethodName, kMethodName + std::strlen(kMethodName));
        size_t blockAt = out.size();
        // The block length is known only once the arguments are written, so a zero goes in here
        // and is patched after the loop.
        PutInt(out, 0);
        for (const std::string& argument : arguments) {
            PutInt(out, static_cast<uint32_t>(argument.size()));
            out.insert(out.end(), argument.begin(), argument.end());
        }
        // The block length counts the bytes after the 4-byte placeholder.
        uint32_t block = static_cast<uint32_t>(out.size() - blockAt - 4);
        out[blockAt] = static_cast<uint8_t>(block >> 24);
        out[blockAt + 3] = static_cast<uint8_t>(block);
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, g_nAllocations.load() - before);
}

void BaselineDecode(benchmark::State& state)
{
    std::vector<uint8_t> frame = SampleFrame();
    long before = g_nAllocations.load();
    for (auto _ : state) {
        // Copying the frame after its first 24 bytes into one buffer costs one allocation per
        // iteration, like a read into a buffer.
        std::vector<uint8_t> body(frame.begin() + 24, frame.end());
        size_t at = 24;
        auto getInt = [&](size_t offset) {
            return (uint32_t(body[offset]) << 24) | (uint32_t(body[offset + 1]) << 16) |
                   (uint32_t(body[offset + 2]) << 8) | uint32_t(body[offset + 3]);
        };
        std::string name(reinterpret_cast<const char*>(&body[at + 4]), getInt(at));
        // Skips the name length, the name and the 4-byte block length. With the 84-character name,
        // at goes from 24 to 24 + 4 + 84 + 4 = 116.
        at += 4 + name.size() + 4;
        for (int i = 0; i < 10; ++i) {
            uint32_t length = getInt(at);
            std::string argument(reinterpret_cast<const char*>(&body[at + 4]), length);
            benchmark::DoNotOptimize(argument.data());
            at += 4 + length;
        }
    }
    Report(state, g_nAllocations.load() - before);
}

BENCHMARK(MethodCallEncode);
BENCHMARK(BaselineEncode);
BENCHMARK(MethodCallDecode);
BENCHMARK(BaselineDecode);

// Keeps the usual console output and prints ns per message with the ratio to the baseline.
class CSummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            // Keyed by the full benchmark name. An errored run is skipped, a later run replaces an
            // earlier one, and allocs is -1 when the counter is absent.
            Figures& figures = m_figures[run.benchmark_name()];
            figures.ns = run.GetAdjustedRealTime();
            auto allocs = run.counters.find("allocs");
            figures.allocs = allocs == run.counters.end() ? -1 : allocs->second.value;
        }
    }

    void PrintSummary() const
    {
        std::printf("\n%-8s %14s %10s %14s %10s %8s\n", "", "ipc ns/msg", "allocs", "baseline ns", "allocs", "ratio");
        const char* const rows[][3] = {{"encode", "MethodCallEncode", "BaselineEncode"},
                                       {"decode", "MethodCallDecode", "BaselineDecode"}};
        for (const auto& row : rows) {
            Figures ours = Find(row[1]);
            Figures theirs = Find(row[2]);
            // The ratio is ours over the baseline, printed as 0 when the baseline is missing or
            // took no time.
            std::printf("%-8s %14.1f %10.1f %14.1f %10.1f %8.2f\n", row[0], ours.ns, ours.allocs, theirs.ns,
                        theirs.allocs, theirs.ns > 0 ? ours.ns / theirs.ns : 0.0);
        }
        if (!IPC_BENCH_COUNTS_ALLOCATIONS) {
            std::printf("(allocations are not counted in sanitizer builds)\n");
        }
    }

private:
    struct Figures {
        double ns = 0;
        double allocs = -1;
    };

    // A benchmark that did not run, for example one filtered out, yields ns 0 and allocs -1.
    Figures Find(const char* name) const
    {
        auto found = m_figures.find(name);
        return found == m_figures.end() ? Figures() : found->second;
    }

    std::map<std::string, Figures> m_figures;
};

} // namespace

int main(int argc, char** argv)
{
    // This follows the same steps as bench::RunWithSummary, but with this file's own reporter and
    // summary.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    CSummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintSummary();
    benchmark::Shutdown();
    return 0;
}
