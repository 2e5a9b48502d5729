// Two free functions through the C# exports, each beside an anchor in the same run:
// - WildCmp of a 4 kB run of "a" against a pattern of nine stars that cannot match, beside the
//   same text against "*b": the ratio shows what the extra stars cost (a backtracking matcher
//   would never finish; the engine's grows with text times pattern);
// - SHA-256 of 64 MB through `CSharp_sha256__SWIG_2`, beside the engine's `sha256` on the same
//   bytes: the ratio shows what the export adds (the hex text through the string hook);
// - a 2048 x 2048 16-bit plane summed row by row through `CSharp_Raster_GetScanLinePtr__SWIG_1`,
//   beside the same sum through the engine's `Raster::GetScanLinePtr`: the ratio shows what the
//   row addresses cost a front end that reads pixels in place.

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/voxels/raster.h"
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

// The sum of a plane's voxels, each row found by rowOf(y).
template <typename RowOf>
uint64_t SumPlane(int width, int height, RowOf rowOf)
{
    uint64_t sum = 0;
    for (int y = 0; y < height; ++y)
    {
        const auto* row = static_cast<const uint16_t*>(rowOf(y));
        for (int x = 0; x < width; ++x)
            sum += row[x];
    }
    return sum;
}

void BM_PlaneThroughRowAddresses(benchmark::State& state)
{
    constexpr int side = 2048;
    auto rowAddress = reinterpret_cast<void* (*)(void*, int, int)>(Export("CSharp_Raster_GetScanLinePtr__SWIG_1"));
    Raster raster = Raster::ConstructEmpty(Raster::R16, glm::ivec3(side, side, 1));
    for (int y = 0; y < side; ++y)
    {
        auto* row = reinterpret_cast<uint16_t*>(raster.GetScanLinePtr(y, 0));
        for (int x = 0; x < side; ++x)
            row[x] = uint16_t(x * 7 + y * 13);
    }
    uint64_t viaExport = 0, direct = 0;
    Bench::TimePair(
        state, 1, [&] { viaExport += SumPlane(side, side, [&](int y) { return rowAddress(&raster, y, 0); }); },
        [&] { direct += SumPlane(side, side, [&](int y) { return static_cast<const void*>(raster.GetScanLinePtr(y, 0)); }); });
    benchmark::DoNotOptimize(viaExport);
    benchmark::DoNotOptimize(direct);
    if (viaExport != direct)
        state.SkipWithError("the sums differ");
}
BENCHMARK(BM_PlaneThroughRowAddresses)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
