// Converting a volume as the front end does, through the exports (`CSharp_OpenTIFFs`,
// `CSharp_CreateProject__SWIG_1`, `CSharp_ConversionDriver_SetInput`, `_SetOutput`, `_Start`,
// called by their dlsym pointers), beside the same conversion made with the engine's own
// calls. Both convert one TIFF series of 8-bit planes into a fresh project in every iteration,
// alternately; the counters give both throughputs in MB/s of source voxels and the ratio of
// the export's throughput to the engine's (the goal is at least 0.95), and "cpu_ratio", the
// same ratio by the processor time the process spent on each.

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <time.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "benchfolder.h"
#include "foundation/voxels/conversiondriver.h"
#include "foundation/voxels/dataprovider.h"
#include "foundation/voxels/readerfactory.h"
#include "foundation/voxels/tiffwriter.h"
#include "projectfileio/projectio.h"

#include "benchcsharp.h"

namespace {

constexpr int kWidth = 256, kHeight = 256, kDepth = 64;

using Bench::Export;
using Clock = std::chrono::steady_clock;

std::vector<std::string> WriteSeries(const std::filesystem::path& folder)
{
    std::vector<std::string> files;
    std::vector<uint8_t> plane(size_t(kWidth) * kHeight);
    for (int z = 0; z < kDepth; ++z)
    {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                plane[size_t(y) * kWidth + x] = uint8_t((x * 3 + y * 5 + z * 17) ^ (x * y >> 4));
        const auto path = folder / ("plane_" + std::to_string(1000 + z) + ".tif");
        WriteTiffImage(plane.data(), kWidth, kHeight, 1, 1, path);
        files.push_back(path.string());
    }
    return files;
}

void BM_ConversionThroughExports(benchmark::State& state)
{
    Bench::TempFolder folder("lv-csharp-conversion-", true);
    const auto files = WriteSeries(folder.path);

    auto newList = reinterpret_cast<void* (*)()>(Export("CSharp_new_StringList__SWIG_0"));
    auto addText = reinterpret_cast<void (*)(void*, const char*)>(Export("CSharp_StringList_Add"));
    auto deleteList = reinterpret_cast<void (*)(void*)>(Export("CSharp_delete_StringList"));
    auto openTIFFs = reinterpret_cast<void* (*)(void*, unsigned)>(Export("CSharp_OpenTIFFs"));
    auto deleteProvider = reinterpret_cast<void (*)(void*)>(Export("CSharp_delete_DataProvider"));
    auto newPath = reinterpret_cast<void* (*)(const char*)>(Export("CSharp_new_path"));
    auto deletePath = reinterpret_cast<void (*)(void*)>(Export("CSharp_delete_path"));
    auto createProject = reinterpret_cast<void* (*)(void*, const char*)>(Export("CSharp_CreateProject__SWIG_1"));
    auto deleteProject = reinterpret_cast<void (*)(void*)>(Export("CSharp_delete_Project"));
    auto newDriver = reinterpret_cast<void* (*)()>(Export("CSharp_new_ConversionDriver__SWIG_1"));
    auto setInput = reinterpret_cast<void (*)(void*, void*)>(Export("CSharp_ConversionDriver_SetInput"));
    auto setOutput = reinterpret_cast<void (*)(void*, void*)>(Export("CSharp_ConversionDriver_SetOutput"));
    auto start = reinterpret_cast<void (*)(void*)>(Export("CSharp_ConversionDriver_Start"));
    auto percentage = reinterpret_cast<float (*)(void*)>(Export("CSharp_ConversionDriver_GetPercentage"));
    auto deleteDriver = reinterpret_cast<void (*)(void*)>(Export("CSharp_delete_ConversionDriver"));
    if (!start || !openTIFFs)
    {
        state.SkipWithError("the library has no conversion exports");
        return;
    }

    Clock::duration exportTime{}, engineTime{};
    // The processor time of the whole process (the conversion's workers included) beside the
    // wall time, which also holds the waits for the disk that the other developers' work on
    // this machine lengthens at random.
    double exportCpu = 0, engineCpu = 0;
    const auto cpuNow = [] {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
    };
    auto throughExports = [&] {
        // Through the exports, as the front end calls them.
        const double cpu = cpuNow();
        const auto begin = Clock::now();
        void* list = newList();
        for (const auto& file : files)
            addText(list, file.c_str());
        void* provider = openTIFFs(list, 0u);
        void* where = newPath(folder.path.c_str());
        void* project = createProject(where, "exports");
        void* driver = newDriver();
        setInput(driver, provider);
        setOutput(driver, project);
        start(driver);
        benchmark::DoNotOptimize(percentage(driver));
        deleteDriver(driver);
        deleteProject(project);
        deletePath(where);
        deleteProvider(provider);
        deleteList(list);
        exportTime += Clock::now() - begin;
        exportCpu += cpuNow() - cpu;
    };
    auto throughEngine = [&] {
        // The same with the engine's own calls.
        const double cpu = cpuNow();
        const auto begin = Clock::now();
        {
            DataProvider source = OpenTIFFs(files, false);
            ProjectIO::Project target = ProjectIO::CreateProject(folder.path, "engine");
            ConversionDriver engine;
            engine.SetInput(source);
            engine.SetOutput(target);
            engine.Start();
            benchmark::DoNotOptimize(engine.GetPercentage());
        }
        engineTime += Clock::now() - begin;
        engineCpu += cpuNow() - cpu;
    };
    // Each goes first every other iteration, so neither always finds the other's caches.
    bool exportsFirst = true;
    for (auto _ : state)
    {
        if (exportsFirst)
        {
            throughExports();
            throughEngine();
        }
        else
        {
            throughEngine();
            throughExports();
        }
        exportsFirst = !exportsFirst;
    }
    const double megabytes = double(state.iterations()) * kWidth * kHeight * kDepth / 1e6;
    const double exportRate = megabytes / Bench::Seconds(exportTime);
    const double engineRate = megabytes / Bench::Seconds(engineTime);
    state.counters["export_MBps"] = exportRate;
    state.counters["engine_MBps"] = engineRate;
    state.counters["ratio"] = exportRate / engineRate;
    state.counters["cpu_ratio"] = engineCpu / exportCpu;
}
BENCHMARK(BM_ConversionThroughExports)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

BENCHMARK_MAIN();
