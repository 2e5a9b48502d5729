// Reading the combined volume of two 128^3 16-bit projects, the attached one turned a quarter
// turn about z in the main one's place (so the grid is 128^3, one voxel per point): blocks of
// 16 planes through CombinedVolumeReader::ReadBlock, every project block resident after the
// first pass; grid points (voxels) per second. The anchor, from a script run by the benchmark
// (bench/combinedvolume_anchor.py): scipy.ndimage.affine_transform (order 0) of two arrays of
// the same size onto the same 16 planes, per output voxel. Goal: at least half of scipy's
// rate.

#include <benchmark/benchmark.h>

#include "benchfixture.h"
#include "benchengine.h"
#include "benchvolume.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/vec3.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/voxels/combinedvolumereader.h"
#include "foundation/voxels/conversiondriver.h"
#include "foundation/voxels/dataprovider.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "projectfileio/project.h"
#include "projectfileio/projectio.h"
#include "projects/voxelproject/voxelproject.h"

namespace
{

constexpr int Edge = 128;
constexpr int Planes = 16;

// Hash noise of the voxel position and a seed, different in every voxel.
uint16_t Noise(glm::ivec3 p, uint32_t seed)
{
    return uint16_t((uint32_t(p.x) * 73856093u ^ uint32_t(p.y) * 19349663u ^ uint32_t(p.z) * 83492791u ^ seed) >> 7);
}

struct Fixture
{
    BenchEngine engine{"combined"};
    std::filesystem::path& folder = engine.folder;
    std::unique_ptr<Core> core;
    std::unique_ptr<CombinedVolumeReader> reader;
    bool ready = false;

    Fixture()
    {
        if (!engine.graphics)
            return;
        core = std::make_unique<Core>();
        for (int i = 0; i < 2; ++i)
        {
            const std::string name = i == 0 ? "main" : "attached";
            Bench::ConvertProject(folder, name, 32 * 32 * 32,
                                  std::make_shared<Bench::FunctionReader>(
                                      Edge, [seed = uint32_t(i + 1)](glm::ivec3 p) { return Noise(p, seed); }));
            auto* volume = new VoxelProject(core.get(), i == 1);
            volume->Init();
            if (!volume->OpenProjectFile((folder / name / (name + ".lvg")).string(), i == 1, false))
                return;
            volume->GetTransformation()->SetUniformScale(1.0f);
            volume->GetTransformation()->SetPosition(glm::vec3(0.0f));
            volume->GetTransformation()->SetRotation(
                glm::rotate(glm::mat4(1.0f), glm::radians(i == 1 ? 90.0f : 0.0f), glm::vec3(0.0f, 0.0f, 1.0f)));
            if (i == 0)
                core->SetProject(volume);
            else
                core->SetAttachedProject(volume);
        }
        reader = std::make_unique<CombinedVolumeReader>(core.get());
        // One pass brings every block into the projects' caches.
        reader->ReadBlock(glm::ivec3(0), glm::ivec3(Edge, Edge, Planes), 0);
        ready = reader->GetSize() == glm::ivec3(Edge);
    }
    ~Fixture()
    {
        reader.reset();
        core.reset();
    }
};

void BM_CombinedVolumeReadBlock(benchmark::State& state)
{
    Fixture* f = SharedFixture<Fixture>(state, "no OpenGL context or no projects");
    if (f == nullptr)
        return;
    for (auto _ : state)
    {
        Raster block = f->reader->ReadBlock(glm::ivec3(0), glm::ivec3(Edge, Edge, Planes), 0);
        benchmark::DoNotOptimize(block.GetData());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(Edge) * Edge * Planes);
}
BENCHMARK(BM_CombinedVolumeReadBlock)->Unit(benchmark::kMillisecond)->UseRealTime();

// One run of the anchor script per iteration; its own figure is the counter to compare.
void BM_AnchorScipyAffineTransform(benchmark::State& state)
{
    double rate = 0.0;
    for (auto _ : state)
    {
        const std::string command = std::string("/usr/bin/python3 ") + LUMIVOX_BENCH_DIR +
                                    "/combinedvolume_anchor.py " + std::to_string(Edge) + " " + std::to_string(Planes);
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr)
            break;
        char line[256];
        while (std::fgets(line, sizeof line, pipe))
            std::sscanf(line, "voxels_per_second %lf", &rate);
        pclose(pipe);
    }
    if (rate <= 0.0)
        state.SkipWithError("the scipy anchor did not run");
    state.counters["scipy_voxels_per_second"] = rate;
}
BENCHMARK(BM_AnchorScipyAffineTransform)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
