// What the C# exports add to running the engine: frames through `CSharp_ExecutionDriver_Update`
// (by its dlsym pointer, as the front end calls it) beside `ExecutionDriver::Update` on the same
// driver and scene, and a 512 by 512 off-screen picture through
// `CSharp_lvApplication_OffScreenRender__SWIG_2` beside the direct call. The engine draws into
// its window: run under an X server (xvfb-run). The "speed_ratio" counters are the export's rate over
// its anchor's, measured alternately in the same run (1 means no cost; the goals are 0.97 for
// frames and 0.95 for pictures).

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "executiondriver/executiondriver.h"
#include "foundation/voxels/raster.h"
#include "lvapplication/lvapplication.h"

#include "benchcsharp.h"
#include "benchfolder.h"

namespace {

using Bench::Export;

// Keeps the engine's settings out of the user's folders for the run.
void UsePrivateRoot()
{
    static const Bench::TempFolder root("lumivox-csdriver-", false);
    setenv("LUMIVOX_ROOT", root.path.c_str(), 1);
}

// One driver in manual mode, in the foreground, for the whole run.
ExecutionDriver* Driver()
{
    static std::unique_ptr<ExecutionDriver> driver = [] {
        UsePrivateRoot();
        auto made = std::make_unique<ExecutionDriver>();
        if (made->Initialize(false) != 0)
            return std::unique_ptr<ExecutionDriver>();
        made->BringForeground();
        made->Update();
        return made;
    }();
    return driver.get();
}


void BM_DriverFrames(benchmark::State& state)
{
    ExecutionDriver* driver = Driver();
    auto update = reinterpret_cast<void (*)(void*)>(Export("CSharp_ExecutionDriver_Update"));
    if (driver == nullptr || update == nullptr) {
        state.SkipWithError("the engine did not start (no X server?)");
        return;
    }
    Bench::TimePair(state, 1, [&] { update(driver); }, [&] { driver->Update(); });
}
BENCHMARK(BM_DriverFrames)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_OffScreenRender512(benchmark::State& state)
{
    ExecutionDriver* driver = Driver();
    auto render = reinterpret_cast<void* (*)(void*, glm::ivec2*)>(Export("CSharp_lvApplication_OffScreenRender__SWIG_2"));
    auto release = reinterpret_cast<void (*)(void*)>(Export("CSharp_delete_Raster"));
    if (driver == nullptr || render == nullptr || release == nullptr) {
        state.SkipWithError("the engine did not start (no X server?)");
        return;
    }
    lvApplication* app = driver->GetApp();
    glm::ivec2 size(512, 512);
    Bench::TimePair(
        state, 1, [&] { release(render(app, &size)); },
        [&] {
            Raster picture = app->OffScreenRender(size);
            benchmark::DoNotOptimize(picture.GetData());
        });
}
BENCHMARK(BM_OffScreenRender512)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
