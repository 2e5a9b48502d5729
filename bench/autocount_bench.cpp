// The automatic counter over a whole 256^3 16-bit volume of 4,096 Gaussian blobs (sigma 2 voxels,
// one every 16 voxels on a lattice) streamed to the GPU at the finest level in blocks of 64^3:
// one synchronous count (every tile's convolution, distance field, climbers and the clustering
// of their end points) on the headless context (Mesa's llvmpipe, so the GPU stages are
// processor time here), beside scipy counting the same volume (bench/autocount_anchor.py:
// smoothing, the blob mask at the same threshold, the distance field, its local maxima merged
// within the blob radius). Goal: at most 1.5 times scipy's time ("ratio" in the anchor's row,
// over the engine's row of the same run). "blobs" is what each found; "positions" a hash of the
// engine's points in order, equal between the stages on the processor (the renderer's choice
// here) and the compute programs (BM_AutoCount256Programs, one pass) when they find the same.

#include <benchmark/benchmark.h>

#include "benchanchor.h"
#include "benchengine.h"
#include "benchfixture.h"
#include "benchvolume.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/voxels/autoannotation/autocounterdisfield.h"
#include "foundation/voxels/conversiondriver.h"
#include "foundation/voxels/dataprovider.h"
#include "projectfileio/project.h"
#include "projectfileio/projectio.h"
#include "projects/voxelproject/voxelproject.h"
#include "taskmanager/taskmanager.h"

namespace
{

constexpr int Edge = 256;
constexpr int Block = 64;
constexpr float Threshold = 0.3f;
constexpr float KernelVoxels = 4.0f;

// The blob of the nearest lattice point: 0.04 background, peaks at 0.94 of the range.
uint16_t BlobValue(glm::ivec3 p)
{
    const glm::vec3 d = glm::vec3(p % 16) - glm::vec3(8.0f);
    return uint16_t(std::lround((0.04 + 0.9 * std::exp(-double(glm::dot(d, d)) / 8.0)) * 65535.0));
}

struct Fixture
{
    BenchEngine engine{"autocount"};
    std::unique_ptr<Core> core;
    VoxelProject* project = nullptr;
    bool ready = false;

    Fixture()
    {
        if (!engine.graphics)
            return;
        Bench::ConvertProject(engine.folder, "blobs", Block * Block * Block, std::make_shared<Bench::FunctionReader>(Edge, BlobValue));
        ConfigManager::m_variables.SetFloatVariable("autoCountKernel", KernelVoxels);
        ConfigManager::m_variables.SetIntVariable("autoCountChn", 0);
        ConfigManager::m_variables.SetBoolVariable("autoCountUseLowRes", false);
        ConfigManager::m_variables.SetFloatVariable("blockStop", 1.0e9f);
        ConfigManager::m_variables.SetIntVariable("videoMemoryBudgetMB", 1024);
        core = std::make_unique<Core>();
        Bench::View view(320, 180);
        project = new VoxelProject(core.get(), false);
        Bench::OpenVolumeProject(*project, (engine.folder / "blobs" / "blobs.lvg").string(), view.eye);
        core->SetProject(project);
        // The finest level everywhere, as a user zoomed in would have it, streamed in.
        project->GetOctree()->SetResolutionMode(1);
        ConfigManager::m_variables.SetIntVariable("maxLevel", 8);
        for (int quiet = 0; quiet < 3;)
        {
            view.Draw(*project);
            quiet = project->IsBusy() ? 0 : quiet + 1;
        }
        ready = project->GetCountingPointManager() != nullptr;
    }
    ~Fixture() { core.reset(); }
};

// FNV-1a over the points' bytes, in order, shown as a counter (its low 48 bits, exact in a double).
double PositionsHash(const std::vector<glm::vec3>& points)
{
    uint64_t hash = 14695981039346656037ull;
    for (const glm::vec3& p : points)
        for (float v : {p.x, p.y, p.z})
        {
            uint32_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            for (int i = 0; i < 4; ++i)
                hash = (hash ^ ((bits >> (8 * i)) & 0xffu)) * 1099511628211ull;
        }
    return double(hash & ((1ull << 48) - 1));
}

// The engine's seconds per count of this run, for the anchor's ratio (0 when its row did not run).
double g_engineSeconds = 0.0;

// onProcessor: where the stages run; the renderer's choice when not given. Returns the seconds
// of one count (0 without a fixture).
double Count(benchmark::State& state, std::optional<bool> onProcessor)
{
    Fixture* f = SharedFixture<Fixture>(state, "no OpenGL context or no project");
    if (f == nullptr)
        return 0.0;
    TaskManager pool;
    std::vector<glm::vec3> points;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        f->project->GetCountingPointManager()->ClearTempPoints(false);
        auto counter = std::make_shared<AutoCounterDisField>(f->project, &pool, Threshold, false);
        if (onProcessor)
            counter->SetPassesOnProcessor(*onProcessor);
        counter->Run();
        points = f->project->GetCountingPointManager()->GetTempPoints();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["blobs"] = double(points.size());
    state.counters["positions"] = PositionsHash(points);
    return seconds / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

void BM_AutoCount256(benchmark::State& state)
{
    g_engineSeconds = Count(state, std::nullopt);
}
BENCHMARK(BM_AutoCount256)->Unit(benchmark::kMillisecond)->Iterations(3);

// The compute programs on the same volume, whatever the renderer.
void BM_AutoCount256Programs(benchmark::State& state)
{
    Count(state, false);
}
BENCHMARK(BM_AutoCount256Programs)->Unit(benchmark::kMillisecond)->Iterations(1);

// scipy's figures, reported as counters of one pass.
void BM_ScipyCountAnchor(benchmark::State& state)
{
    Bench::ReportAnchorFigures(state, std::string("/usr/bin/python3 ") + LUMIVOX_BENCH_DIR + "/autocount_anchor.py " +
                                          std::to_string(Edge) + " " + std::to_string(Threshold) + " " +
                                          std::to_string(KernelVoxels));
    const auto anchor = state.counters.find("count_seconds");
    if (g_engineSeconds > 0.0 && anchor != state.counters.end() && double(anchor->second) > 0.0)
    {
        state.counters["engine_ms"] = 1000.0 * g_engineSeconds;
        state.counters["ratio"] = g_engineSeconds / double(anchor->second);
    }
}
BENCHMARK(BM_ScipyCountAnchor)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
