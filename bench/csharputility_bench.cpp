// Two free functions through the C# exports, each beside an anchor in the same run:
// - WildCmp of a 4 kB run of "a" against a pattern of nine stars that cannot match, beside the
//   same text against "*b": the ratio shows what the extra stars cost (a backtracking matcher
//   would never finish; the engine's grows with text times pattern);
// - SHA-256 of 64 MB through `CSharp_sha256__SWIG_2`, beside the engine's `sha256` on the same
//   bytes: the ratio shows what the export adds (the hex text through the string hook).

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "misc/sha256.h"

#include "benchcsharp.h"

namespace {

using Bench::Export;

void BM_WildCmpManyStars(benchmark::State& state)
{
    auto wildCmp = reinterpret_cast<unsigned (*)(const char*, const char*)>(Export("CSharp_WildCmp__SWIG_0"));
    const std::string run(4096, 'a');
    unsigned matched = 0;
    Bench::TimePair(
        state, 1, [&] { matched += wildCmp(run.c_str(), "*a*a*a*a*a*a*a*a*b"); },
        [&] { matched += wildCmp(run.c_str(), "*b"); });
    benchmark::DoNotOptimize(matched);
}
BENCHMARK(BM_WildCmpManyStars)->Unit(benchmark::kMicrosecond);

void BM_Sha256Export(benchmark::State& state)
{
    Bench::RegisterStringHook();
    auto hash = reinterpret_cast<char* (*)(unsigned char*, unsigned)>(Export("CSharp_sha256__SWIG_2"));
    std::vector<unsigned char> data(64u << 20);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 2654435761u >> 24);
    std::string direct;
    Bench::TimePair(
        state, 1, [&] { benchmark::DoNotOptimize(hash(data.data(), unsigned(data.size()))); },
        [&] {
            direct = sha256(data.data(), data.size());
            benchmark::DoNotOptimize(direct.data());
        });
}
BENCHMARK(BM_Sha256Export)->Unit(benchmark::kMillisecond)->Iterations(4);

} // namespace

BENCHMARK_MAIN();
