// Reading every block of a project the way the C# front end does, through
// `CSharp_Project_GetBlockSynchronous` (by its dlsym pointer, with a reservation handle and a
// new Raster handle per block that the front end then deletes), beside the facade's own
// `Project::GetBlockSynchronous` of the same blocks. Both passes run alternately in every
// iteration; the ratio counter is the export's blocks per second over the anchor's.

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstring>

#include "benchproject.h"
#include "foundation/memorymanagement/memoryreservation.h"
#include "foundation/memorymanagement/memoryreserver.h"
#include "foundation/voxels/raster.h"
#include "projectfileio/project.h"
#include "projectfileio/projectio.h"

#include "benchcsharp.h"

namespace {

using Bench::Export;
using Clock = std::chrono::steady_clock;

constexpr int kHeight = 2;
constexpr int kNodes = 1 + 8 + 64;
const glm::ivec3 kBlockSize(32);

Raster MakeBlock(uint32_t seed)
{
    Raster block = Raster::ConstructEmpty(Raster::R16, kBlockSize);
    std::memset(block.GetData(), int(seed & 0xff), block.GetDataSize());
    return block;
}

void BM_ProjectBlocksThroughTheExport(benchmark::State& state)
{
    static BenchProject data("/tmp/lumivox-csproject-XXXXXX", kBlockSize, kHeight, kNodes, MakeBlock);
    ProjectIO::Project project = ProjectIO::OpenProject(data.folder);
    MemoryReserver reserver = project.GetReserver();
    auto read = reinterpret_cast<Raster* (*)(void*, int, int, void*, unsigned)>(
        Export("CSharp_Project_GetBlockSynchronous"));
    auto deleteRaster = reinterpret_cast<void (*)(void*)>(Export("CSharp_delete_Raster"));
    if (!read || !deleteRaster) {
        state.SkipWithError("the library does not export the block read");
        return;
    }
    const uint64_t blockBytes = uint64_t(kBlockSize.x) * kBlockSize.y * kBlockSize.z * 2;

    Clock::duration exportTime{}, anchorTime{};
    uint64_t checksum = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int p = 0; p < kNodes; ++p) {
            MemoryReservation reservation = reserver.Reserve(blockBytes);
            Raster* block = read(&project, 0, p, &reservation, 0u);
            checksum += block->GetData()[0];
            deleteRaster(block);
        }
        const auto middle = Clock::now();
        for (int p = 0; p < kNodes; ++p) {
            MemoryReservation reservation = reserver.Reserve(blockBytes);
            Raster block = project.GetBlockSynchronous(0, p, reservation, false);
            checksum += block.GetData()[0];
        }
        anchorTime += Clock::now() - middle;
        exportTime += middle - start;
    }
    benchmark::DoNotOptimize(checksum);
    const double blocks = double(state.iterations()) * kNodes;
    const double exportRate = blocks / std::chrono::duration<double>(exportTime).count();
    const double anchorRate = blocks / std::chrono::duration<double>(anchorTime).count();
    state.counters["export_blocks_per_s"] = exportRate;
    state.counters["anchor_blocks_per_s"] = anchorRate;
    state.counters["ratio"] = exportRate / anchorRate;
    project.Close();
}
BENCHMARK(BM_ProjectBlocksThroughTheExport)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
