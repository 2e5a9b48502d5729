// Wall time of one registration (reference and one moved series, written, registered and
// written again) through ElastixRegistration, beside the bare elastix program run on the same
// files with the same parameter files, measured in the same run. The registration should take
// at most 1.25 times the bare run (ratio counter).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "benchfolder.h"
#include "foundation/voxels/imageprocessing/registration/elastixregistration.h"
#include "sbframework/sbfilesystem/filesystem.h"

namespace
{

const Bench::TempFolder& Folder()
{
    static const Bench::TempFolder folder("lumivox-registration-bench-", false);
    static const bool made = [] {
        SB::FileSystem::AddResourcesSearchPath(LUMIVOX_RESOURCES_DIR);
        const std::string command = std::string("/usr/bin/python3 ") + REGISTRATION_DATA_SCRIPT + " make '" +
                                    folder.path.string() + "' uint8 1,2,-2";
        return std::system(command.c_str()) == 0;
    }();
    (void)made;
    return folder;
}

double BareSeconds()
{
    const std::string dir = Folder().path.string();
    const std::string command = "elastix -f " + dir + "/reference.tif -m " + dir + "/moving0.tif -p " +
                                LUMIVOX_RESOURCES_DIR + "/registration/Translation.txt -p " + LUMIVOX_RESOURCES_DIR +
                                "/registration/Affine.txt -out " + dir + " > /dev/null 2>&1";
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0)
        return 0.0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Registration(benchmark::State& state)
{
    const std::string dir = Folder().path.string();
    double ours = 0.0, bare = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        ElastixRegistration registration;
        registration.AddImageSeries({dir + "/reference.tif"});
        registration.AddImageSeries({dir + "/moving0.tif"});
        registration.WriteRegisteredFiles({dir + "/r0.tif", dir + "/r1.tif"});
        while (registration.GetProgress() < 1.0f)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        bare += BareSeconds();
    }
    state.counters["bare_elastix_s"] = bare / double(state.iterations());
    state.counters["ratio"] = bare > 0.0 ? ours / bare : 0.0;
    state.counters["limit"] = 1.25;
}
BENCHMARK(BM_Registration)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
