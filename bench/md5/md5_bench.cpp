// The library's MD5 and OpenSSL's on the same input in one run: throughput on 64 KiB buffers
// and the time of one digest of keys of 40 to 160 bytes (a wide string id of 10 to 40
// characters). After Google Benchmark's table a summary gives each pair's ratio.

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/common/MedianReporter.h"

#include "opl/encode/Hash.h"

namespace {

// Fills the buffer from a fixed-seed linear congruential step and keeps bits 16 to 23 of each
// state, so both hashes read the same bytes in every run.
std::vector<unsigned char> Bytes(std::size_t size)
{
    std::vector<unsigned char> data(size);
    unsigned state = 7;
    for (unsigned char& c : data) {
        state = state * 1103515245u + 12345u;
        c = static_cast<unsigned char>(state >> 16);
    }
    return data;
}

void Ours(benchmark::State& state)
{
    // The buffer is built before the timed loop, so building it is not counted.
    const std::vector<unsigned char> data = Bytes(static_cast<std::size_t>(state.range(0)));
    opl::Hash::CHashT<opl::Hash::AlgMd5> md5;
    for (auto _ : state) {
        // Reset before each input makes every iteration one complete digest, as MD5_Init does on
        // the OpenSSL side.
        md5.Reset();
        md5.BinaryInput(data.data(), data.size());
        unsigned char* digest = nullptr;
        md5.BinaryResult(&digest, nullptr);
        benchmark::DoNotOptimize(digest[0]);
    }
    // For example, 1000 iterations on 64 KiB give 65,536,000 bytes, which Google Benchmark reports
    // as throughput.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void OpenSsl(benchmark::State& state)
{
    const std::vector<unsigned char> data = Bytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        MD5_CTX context;
        unsigned char digest[16];
        MD5_Init(&context);
        MD5_Update(&context, data.data(), data.size());
        MD5_Final(digest, &context);
        benchmark::DoNotOptimize(digest[0]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// These names must match the lookups in PrintSummary; 64 KiB measures throughput, and 40, 80 and
// 160 bytes measure single keys.
BENCHMARK(Ours)->Name("md5/ours")->Arg(64 * 1024)->Arg(40)->Arg(80)->Arg(160);
BENCHMARK(OpenSsl)->Name("md5/openssl")->Arg(64 * 1024)->Arg(40)->Arg(80)->Arg(160);

void PrintSummary(const std::vector<bench::CFigure>& figures)
{
    // Keyed by byte count parsed from args with std::stol, then by name, so rows print in size
    // order: 40, 80, 160, 65536.
    std::map<long, std::map<std::string, double>> ns;
    for (const bench::CFigure& figure : figures)
        ns[std::stol(figure.args)][figure.function] = figure.ns;
    std::printf("\n%-10s %14s %14s %8s\n", "bytes", "ours ns", "openssl ns", "ratio");
    for (const auto& [bytes, byName] : ns) {
        const auto ours = byName.find("md5/ours");
        const auto ssl = byName.find("md5/openssl");
        // A size prints only when both names have a time; for example, 150 ns over 100 ns prints
        // 1.50x.
        if (ours != byName.end() && ssl != byName.end())
            std::printf("%-10ld %14.1f %14.1f %7.2fx\n", bytes, ours->second, ssl->second, ours->second / ssl->second);
    }
    std::printf("(ratio: our time over OpenSSL's; goal at most 1.5)\n");
}

} // namespace

int main(int argc, char** argv)
{
    return bench::RunWithSummary(argc, argv, PrintSummary);
}
