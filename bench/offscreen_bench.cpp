// The stereo panorama against its own faces: one 4096-wide panorama (twelve 1024 x 1024
// face renders, read back, then the sampling table and the per-pixel copies) beside the
// twelve 1024 x 1024 OffScreenRenders alone, in the same run on the headless context
// (Mesa's llvmpipe here, so the figures include the software rasteriser). The difference is
// what the panorama adds over rendering its faces; the sampling table alone is timed too.

#include <benchmark/benchmark.h>

#include <memory>

#include "benchapp.h"

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/voxels/raster.h"
#include "lvapplication/lvapplication.h"
#include "lvapplication/panoramasampling.h"
#include "sbframework/camera.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgl/glloader.h"
#include "sbframework/sbgl/headlesscontext.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbtexture/texturemanager.h"

namespace
{

// The context and an initialised application with the sunny sky, made once for the program.
struct World : BenchApp
{
    World()
        : BenchApp(
              []
              {
                  ConfigManager::SetIntVariable("skyboxID", 1);
                  ConfigManager::SetIntVariable("videoCaptureResolution", 0);
                  ConfigManager::SetBoolVariable("useMSAA", false);
              })
    {
    }

    void Place()
    {
        SB::Camera* camera = app->GetCore().GetCamera();
        camera->SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
        camera->SetPosition(glm::vec3(0.0f, 0.0f, 1.5f));
        camera->SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
    }
};

World& GetWorld()
{
    static World world;
    return world;
}

// The shared world, or null (the benchmark marked skipped) without a GL context.
World* ReadyWorld(benchmark::State& state)
{
    World& world = GetWorld();
    if (world.ready)
        return &world;
    state.SkipWithError("no headless OpenGL context");
    return nullptr;
}

void BM_Panorama4096(benchmark::State& state)
{
    World* ready = ReadyWorld(state);
    if (ready == nullptr)
        return;
    World& world = *ready;
    for (auto _ : state)
    {
        world.Place();
        Raster panorama = world.app->OffScreenRenderStereoVR(glm::ivec2(4096, 4096), false);
        benchmark::DoNotOptimize(panorama.GetData());
    }
    state.counters["Mpixel/s"] =
        benchmark::Counter(4096.0 * 4096.0 / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_TwelveFaceRenders1024(benchmark::State& state)
{
    World* ready = ReadyWorld(state);
    if (ready == nullptr)
        return;
    World& world = *ready;
    for (auto _ : state)
    {
        world.Place();
        SB::Camera* camera = world.app->GetCore().GetCamera();
        const glm::vec3 targets[6] = {{-1, 0, 1.5f}, {1, 0, 1.5f}, {0, 1, 1.5f}, {0, -1, 1.5f}, {0, 1e-5f, 2.5f}, {0, 1e-5f, 0.5f}};
        for (int eye = 0; eye < 2; ++eye)
            for (const glm::vec3& target : targets)
            {
                camera->LookAt(target);
                Raster face = world.app->OffScreenRender(glm::ivec2(1024, 1024), false, 90.0f);
                benchmark::DoNotOptimize(face.GetData());
            }
    }
}

// The sampling table alone, for faces of 1024 (the 4096-wide panorama's).
void BM_PanoramaTable1024(benchmark::State& state)
{
    for (auto _ : state)
    {
        PanoramaTable table = BuildPanoramaTable(1024, false);
        benchmark::DoNotOptimize(table.samples.data());
    }
}

} // namespace

BENCHMARK(BM_PanoramaTable1024)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Panorama4096)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TwelveFaceRenders1024)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
