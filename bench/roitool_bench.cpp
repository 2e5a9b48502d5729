// The region-of-interest panel's supervoxel launch builds, on the main thread, the 0/1 mask of
// the voxels of a block-size box strictly inside the render's threshold range. Voxels per
// second of that mask over a 128^3 16-bit box of random values, beside its anchor: numpy's
// (a > L) & (a < U) over an array of the same size and range, timed by
// bench/roitool_anchor.py in the same run. The mask should run within 2 x of the anchor.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "benchanchor.h"
#include "foundation/voxels/raster.h"
#include "toolchain/components/roitool/roitoolmenuhandler.h"

namespace
{

constexpr int Edge = 128;
constexpr float Low = 0.25f * 65535.0f;
constexpr float High = 0.5f * 65535.0f;

Raster RandomBox()
{
    Raster box = Raster::ConstructEmpty(Raster::R16, glm::ivec3(Edge));
    std::mt19937 random(5);
    std::uniform_int_distribution<int> value(0, 65534);
    for (int z = 0; z < Edge; ++z)
        for (int y = 0; y < Edge; ++y)
        {
            auto* row = reinterpret_cast<uint16_t*>(box.GetScanLinePtr(y, z));
            for (int x = 0; x < Edge; ++x)
                row[x] = uint16_t(value(random));
        }
    return box;
}

void BM_ThresholdMask(benchmark::State& state)
{
    const Raster box = RandomBox();
    bool marked = false;
    for (auto _ : state)
    {
        Raster mask = RoiToolMenuHandler::ThresholdMask(box, 1, Low, High, marked);
        benchmark::DoNotOptimize(mask.GetData());
    }
    state.counters["voxels_per_second"] =
        benchmark::Counter(double(Edge) * Edge * Edge * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ThresholdMask)->Unit(benchmark::kMillisecond);

void BM_NumpyAnchor(benchmark::State& state)
{
    Bench::ReportAnchorFigures(state, std::string("/usr/bin/python3 ") + LUMIVOX_BENCH_DIR + "/roitool_anchor.py " +
                                          std::to_string(Edge) + " " + std::to_string(Low) + " " +
                                          std::to_string(High));
}
BENCHMARK(BM_NumpyAnchor)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
