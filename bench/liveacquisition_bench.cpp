// Live acquisition latency: the time from the last file of a group being written to its time
// point being in the project (LiveProjectBuilder::Update polled every millisecond until the
// frame count grows and the builder is idle), beside the anchor, ConversionDriver::AddTimepoint
// of the same two files combined, called directly. The difference is what polling, listing
// the folder and queueing cost.
//
// Each time point is two 16-bit 1024 x 1024 single-page TIFF files (one per channel).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "foundation/voxels/conversiondriver.h"
#include "foundation/voxels/dataprovider.h"
#include "foundation/voxels/liveprojectbuilder.h"
#include "foundation/voxels/readerdecorators.h"
#include "foundation/voxels/readerfactory.h"
#include "foundation/voxels/tiffwriter.h"
#include "projectfileio/project.h"
#include "projectfileio/projectio.h"

namespace
{

namespace fs = std::filesystem;

constexpr int Side = 1024;

const fs::path& Root()
{
    static const fs::path root = [] {
        fs::path path = fs::temp_directory_path() / ("lumivox-live-bench-" + std::to_string(getpid()));
        fs::create_directories(path / "home");
        setenv("LUMIVOX_ROOT", (path / "home").c_str(), 1);
        return path;
    }();
    return root;
}

std::string WriteFile(const fs::path& folder, int number)
{
    std::vector<uint16_t> plane(static_cast<size_t>(Side) * Side);
    for (size_t i = 0; i < plane.size(); ++i)
        plane[i] = static_cast<uint16_t>(i * 7 + number * 131);
    char name[32];
    std::snprintf(name, sizeof name, "img_%05d.tif", number);
    const fs::path path = folder / name;
    WriteTiffImage(reinterpret_cast<const uint8_t*>(plane.data()), Side, Side, 2, 1, path);
    return path.string();
}

// A project whose frame 0 is the group of files 0 and 1 of the folder.
ProjectIO::Project MakeProject(const std::string& name, const fs::path& folder)
{
    fs::create_directories(folder);
    const std::string a = WriteFile(folder, 0), b = WriteFile(folder, 1);
    {
        ProjectIO::Project project = ProjectIO::CreateProject(Root() / "projects", name);
        ConversionDriver driver;
        driver.SetInput(Combine2(OpenTIFF(a), OpenTIFF(b)));
        driver.SetOutput(project);
        driver.Start();
    }
    return ProjectIO::OpenProject(Root() / "projects" / name);
}

void BM_LiveGroupToTimepoint(benchmark::State& state)
{
    const fs::path folder = Root() / "live";
    ProjectIO::Project project = MakeProject("live", folder);
    project.SetLiveAcquisitionDirectory(folder.string());
    project.SetLiveFilesPerImage(2);
    LiveProjectBuilder builder(project, nullptr);
    int next = 2;
    for (auto _ : state)
    {
        state.PauseTiming();
        const int frames = project.GetFrameCount();
        WriteFile(folder, next++);
        state.ResumeTiming();
        WriteFile(folder, next++); // the group's last file
        while (project.GetFrameCount() == frames || builder.IsBusy())
        {
            builder.Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    state.counters["dropped"] = builder.GetDroppedFramesCount();
}
BENCHMARK(BM_LiveGroupToTimepoint)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_AddTimepointAnchor(benchmark::State& state)
{
    const fs::path folder = Root() / "anchor";
    ProjectIO::Project project = MakeProject("anchor", folder);
    int next = 2;
    for (auto _ : state)
    {
        state.PauseTiming();
        const std::string a = WriteFile(folder, next++);
        state.ResumeTiming();
        const std::string b = WriteFile(folder, next++);
        ConversionDriver driver;
        driver.SetInput(Combine2(OpenTIFF(a), OpenTIFF(b)));
        driver.SetOutput(project);
        driver.AddTimepoint();
    }
}
BENCHMARK(BM_AddTimepointAnchor)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    Root();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code error;
    fs::remove_all(Root(), error);
    return 0;
}
