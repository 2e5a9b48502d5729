// The region-of-interest tool's two costs per action, each beside an anchor of the same run:
//
// - BM_StrokePerFrame: one brush stroke queued on a 128^3 dense mask and applied by the mask
//   compute pass (llvmpipe here), as the tool does once per frame while painting; strokes per
//   second. Anchor BM_CpuStroke: the same sphere written voxel by voxel into a 128^3 16-bit
//   raster on the CPU (what the mask program computes, as the tests' model writes it). The GPU
//   stroke should run within 2 x of the CPU model.
// - BM_ThresholdMask: the supervoxel launch's 0/1 mask of the voxels of a block-size box
//   (128^3, 16-bit random values) strictly inside the render's threshold; voxels per second.
//   Anchor BM_NumpyAnchor: numpy's (a > L) & (a < U) over an array of the same size and range,
//   timed by bench/roitool_anchor.py. The mask should run within 2 x of numpy.

#include <benchmark/benchmark.h>

#include "benchanchor.h"
#include "benchgl.h"

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include <glm/geometric.hpp>

#include "configsettings/configmanager.h"
#include "foundation/voxels/densevoxelrenderer.h"
#include "foundation/voxels/raster.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbgl/headlesscontext.h"
#include "sbframework/sbshader/shadermanager.h"
#include "toolchain/components/roitool/roitoolmenuhandler.h"

namespace
{

constexpr int Edge = 128;
constexpr float Low = 0.25f * 65535.0f;
constexpr float High = 0.5f * 65535.0f;
// The brush: radius 8 voxels, walking along x a voxel per stroke.
constexpr float BrushRadius = 8.0f;

glm::vec3 StrokeCentre(int64_t i)
{
    return glm::vec3(float(i % 96) - 48.0f + 0.3f, 1.7f, -2.2f);
}

void BM_StrokePerFrame(benchmark::State& state)
{
    DenseVoxelRenderer renderer;
    renderer.Init(10, 10);
    renderer.SetVolumeExtent(glm::vec3(float(Edge)));
    renderer.SetMaskSize(glm::ivec3(Edge));
    renderer.SetMaskEnabled(true);
    renderer.RunMaskCompute(); // allocates the mask
    renderer.SetCurrentMaskID(1);
    int64_t i = 0;
    for (auto _ : state)
    {
        renderer.PaintMask(StrokeCentre(i++), BrushRadius, false, 0);
        renderer.RunMaskCompute();
        glFinish();
    }
    state.counters["strokes_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StrokePerFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CpuStroke(benchmark::State& state)
{
    Raster mask = Raster::ConstructEmpty(Raster::R16, glm::ivec3(Edge));
    int64_t i = 0;
    for (auto _ : state)
    {
        // Voxel centres in the volume's model space (centred, one unit a voxel).
        const glm::vec3 c = StrokeCentre(i++);
        for (int z = 0; z < Edge; ++z)
            for (int y = 0; y < Edge; ++y)
            {
                auto* row = reinterpret_cast<uint16_t*>(mask.GetScanLinePtr(y, z));
                for (int x = 0; x < Edge; ++x)
                {
                    const glm::vec3 p = glm::vec3(x, y, z) + 0.5f - 0.5f * float(Edge);
                    if (glm::distance(p, c) <= BrushRadius)
                        row[x] = 1;
                }
            }
        benchmark::DoNotOptimize(mask.GetData());
    }
    state.counters["strokes_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CpuStroke)->Unit(benchmark::kMillisecond)->UseRealTime();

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

int main(int argc, char** argv)
{
    return RunBenchmarksInGL(argc, argv, [] {
        ConfigManager::m_variables.SetBoolVariable("eraseCurrentMask", false);
    });
}
