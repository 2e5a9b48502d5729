// Reading volumes in place: boxes of an Imaris file through HDF5Reader beside H5Dread of the
// same hyperslab (the library's own limit), and MouseLight tiles read on the project's pool
// beside Raster::Import of the same tiles on one thread.
//
// The Imaris file (256 x 256 x 128 16-bit voxels, three levels, chunked as h5py chooses) is
// written once per run by tests/support/make_ims.py with Debian's python3-h5py.

#include <benchmark/benchmark.h>

#include "benchfolder.h"

#include <hdf5.h>

#include <chrono>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/voxels/dataprovider.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/readerfactory.h"
#include "projectfileio/project.h"
#include "projectfileio/projectio.h"

namespace
{

namespace fs = std::filesystem;

constexpr int Box = 64;
const glm::ivec3 LevelSizes[3] = {{256, 256, 128}, {128, 128, 64}, {64, 64, 32}};

const fs::path& WorkFolder()
{
    static const fs::path folder = []
    {
        static const Bench::TempFolder temporary("lumivox-imaris-bench-", false);
        return temporary.path;
    }();
    return folder;
}

const std::string& ImsPath()
{
    static const std::string path = []
    {
        const std::string file = (WorkFolder() / "bench.ims").string();
        const std::string command = std::string("/usr/bin/python3 ") + LUMIVOX_MAKE_IMS + " '" + file + "' bench u2";
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "imaris_bench: could not write %s\n", file.c_str());
        return file;
    }();
    return path;
}

// The box offsets of a level, cycled through by the iterations.
glm::ivec3 BoxOffset(int level, int64_t i)
{
    const glm::ivec3 grid = glm::max(LevelSizes[level] / Box, glm::ivec3(1));
    const int64_t n = i % (grid.x * grid.y * grid.z);
    return glm::ivec3(n % grid.x, (n / grid.x) % grid.y, n / (grid.x * grid.y)) * Box;
}

void BM_HDF5ReaderReadBlock(benchmark::State& state)
{
    const int level = static_cast<int>(state.range(0));
    DataProvider provider = OpenHDF5(ImsPath());
    const glm::ivec3 size = glm::min(glm::ivec3(Box), LevelSizes[level]);
    int64_t i = 0;
    for (auto _ : state)
    {
        Raster raster = provider.ReadBlockAtResolution(BoxOffset(level, i++), size, 0, level);
        benchmark::DoNotOptimize(raster.GetData());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(size.x) * size.y * size.z * 2);
}
BENCHMARK(BM_HDF5ReaderReadBlock)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The anchor: the same hyperslab with the HDF5 library alone, the file and data set kept open.
void BM_H5DreadSameHyperslab(benchmark::State& state)
{
    const int level = static_cast<int>(state.range(0));
    const hid_t file = H5Fopen(ImsPath().c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    const std::string name = "DataSet/ResolutionLevel " + std::to_string(level) + "/TimePoint 0/Channel 0/Data";
    const hid_t data = H5Dopen2(file, name.c_str(), H5P_DEFAULT);
    const glm::ivec3 size = glm::min(glm::ivec3(Box), LevelSizes[level]);
    const hsize_t count[3] = {hsize_t(size.z), hsize_t(size.y), hsize_t(size.x)};
    std::vector<uint16_t> buffer(size_t(size.x) * size.y * size.z);
    int64_t i = 0;
    for (auto _ : state)
    {
        const glm::ivec3 offset = BoxOffset(level, i++);
        const hsize_t start[3] = {hsize_t(offset.z), hsize_t(offset.y), hsize_t(offset.x)};
        const hid_t fileSpace = H5Dget_space(data);
        const hid_t memorySpace = H5Screate_simple(3, count, nullptr);
        H5Sselect_hyperslab(fileSpace, H5S_SELECT_SET, start, nullptr, count, nullptr);
        H5Dread(data, H5T_NATIVE_USHORT, memorySpace, fileSpace, H5P_DEFAULT, buffer.data());
        H5Sclose(memorySpace);
        H5Sclose(fileSpace);
        benchmark::DoNotOptimize(buffer.data());
    }
    H5Dclose(data);
    H5Fclose(file);
    state.SetBytesProcessed(state.iterations() * int64_t(size.x) * size.y * size.z * 2);
}
BENCHMARK(BM_H5DreadSameHyperslab)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// A MouseLight dataset of height 1 with 64^3 16-bit tiles: the root and its eight children.
const fs::path& MouselightDescription()
{
    static const fs::path description = []
    {
        const fs::path folder = WorkFolder() / "octree";
        Raster tile = Raster::ConstructEmpty(Raster::R16, glm::ivec3(Box));
        for (uint64_t b = 0; b < tile.GetDataSize(); ++b)
            tile.GetData()[b] = static_cast<uint8_t>(b * 2654435761u >> 13);
        for (int p = 0; p <= 8; ++p)
        {
            const fs::path tileFolder = p == 0 ? folder : folder / std::to_string(p);
            fs::create_directories(tileFolder);
            tile.Export((tileFolder / "default.tif.raw").string());
        }
        const fs::path path = folder / "transform.json";
        FILE* file = std::fopen(path.c_str(), "w");
        std::fputs("{\"voxelsize_used_um\": [1, 1, 1], \"origin_um\": [0, 0, 0], \"swc_offset_um\": [0, 0, 0], "
                   "\"levels\": 1, \"block_filename\": \"default.tif.raw\"}",
                   file);
        std::fclose(file);
        return path;
    }();
    return description;
}

void BM_MouselightTilesOnThePool(benchmark::State& state)
{
    const fs::path description = MouselightDescription();
    for (auto _ : state)
    {
        // Opening (the metadata store) and closing are not what is measured.
        state.PauseTiming();
        ProjectIO::Project project = OpenMouselight(description);
        // A fresh pool's workers are still starting; they are not what is measured either.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        state.ResumeTiming();
        for (int p = 0; p <= 8; ++p)
            project.GetBlock(0, p, true);
        project.Wait();
        benchmark::DoNotOptimize(project.GetBlock(0, 8, false).GetData());
        state.PauseTiming();
        project.Close();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 9);
}
BENCHMARK(BM_MouselightTilesOnThePool)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: the same tiles with Raster::Import on one thread.
void BM_RasterImportOneThread(benchmark::State& state)
{
    const fs::path folder = MouselightDescription().parent_path();
    for (auto _ : state)
    {
        for (int p = 0; p <= 8; ++p)
        {
            Raster tile;
            tile.Import(((p == 0 ? folder : folder / std::to_string(p)) / "default.tif.raw").string());
            benchmark::DoNotOptimize(tile.GetData());
        }
    }
    state.SetItemsProcessed(state.iterations() * 9);
}
BENCHMARK(BM_RasterImportOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
