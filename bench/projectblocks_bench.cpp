// Block reads of a native project: GetBlock of a block in memory (warm), GetBlockSynchronous
// of a block not in memory (cold, synchronous), GetBlock polled until a queued read arrives
// (cold, polled), and random polled reads over a project four times the cache budget, which
// reports the budget's peak and the process's resident growth against the budget.
//
// Anchors, measured in the same run: a mutex-guarded lookup that copies a shared buffer
// handle (the floor of a warm GetBlock), and the same record read with pread and decoded with
// LZ4 by hand (the floor of a cold read).

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <lz4.h>

#include "benchproject.h"
#include "foundation/memorymanagement/memoryreserver.h"
#include "foundation/voxels/raster.h"
#include "misc/systeminfo.h"
#include "projectfileio/blockindex.h"
#include "projectfileio/blocksfile.h"
#include "projectfileio/project.h"
#include "projectfileio/projectio.h"
#include "sbframework/sbfilesystem/filesystem.h"

namespace
{

namespace fs = std::filesystem;

const glm::ivec3 BlockSize(64, 64, 32); // 256 KiB of R16
constexpr int Height = 2;
constexpr int Nodes = 73;

Raster MakeBlock(uint32_t seed)
{
    Raster raster = Raster::ConstructEmpty(Raster::R16, BlockSize);
    auto* voxels = reinterpret_cast<uint16_t*>(raster.GetData());
    const uint64_t count = raster.GetDataSize() / 2;
    uint32_t state = seed * 2654435761u + 1;
    for (uint64_t i = 0; i < count; ++i)
    {
        // Smooth values with a little noise: LZ4 shrinks them somewhat, as it does real data.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        voxels[i] = static_cast<uint16_t>((i / 64) % 4096 + (state & 0x7));
    }
    return raster;
}

BenchProject& Files()
{
    static BenchProject files("/tmp/lumivox-projectblocks-XXXXXX", BlockSize, Height, Nodes, MakeBlock);
    return files;
}

uint64_t BlockBytes()
{
    return Raster::GetPaddedDataSize(Raster::R16, BlockSize);
}

// Asks until the block is there, as the renderer does once per frame: with loading on, so
// that a block evicted between its arrival and the next request is read again.
Raster Poll(ProjectIO::Project& project, int p)
{
    Raster block = project.GetBlock(0, p, true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!block.Valid() && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::yield();
        block = project.GetBlock(0, p, true);
    }
    return block;
}

void BM_WarmLookupAnchor(benchmark::State& state)
{
    std::mutex mutex;
    std::vector<std::shared_ptr<uint8_t[]>> cache(Nodes, std::shared_ptr<uint8_t[]>(new uint8_t[16]));
    int p = 0;
    for (auto _ : state)
    {
        std::shared_ptr<uint8_t[]> copy;
        {
            std::lock_guard<std::mutex> lock(mutex);
            copy = cache[static_cast<size_t>(p)];
        }
        benchmark::DoNotOptimize(copy);
        p = (p + 1) % Nodes;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("anchor: locked lookup of a shared buffer");
}

void BM_GetBlockWarm(benchmark::State& state)
{
    ProjectIO::Project project = ProjectIO::OpenProject(Files().folder);
    for (int p = 0; p < 8; ++p)
        Poll(project, p);
    int p = 0;
    for (auto _ : state)
    {
        Raster block = project.GetBlock(0, p, true);
        benchmark::DoNotOptimize(block);
        p = (p + 1) % 8;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("GetBlock of a block in memory");
}

void BM_ColdReadAnchor(benchmark::State& state)
{
    const fs::path lvg = Files().folder / "bench.lvg";
    // Record positions from the stored index.
    SB::FileHandle file = SB::FileSystem::OpenFile(lvg, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    ProjectIO::FirstHeader first;
    ProjectIO::ReadFirstHeader(file, first);
    ProjectIO::BlocksFileTail tail;
    ProjectIO::FindBlockIndex(file, first.version, tail);
    file.Seek(tail.indexOffset);
    ProjectIO::BlockIndex index;
    ProjectIO::ReadBlockIndex(file, index);
    file = SB::FileHandle();

    const int fd = open(lvg.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<uint8_t> payload;
    std::vector<uint8_t> voxels(BlockBytes());
    int p = 0;
    for (auto _ : state)
    {
        const uint64_t offset = index.offsets[static_cast<size_t>(p)];
        int32_t size = 0;
        pread(fd, &size, 4, static_cast<off_t>(offset + 4));
        payload.resize(static_cast<size_t>(size));
        pread(fd, payload.data(), payload.size(), static_cast<off_t>(offset + 20));
        int32_t c = 0;
        std::memcpy(&c, payload.data(), 4);
        if (c == -1)
            std::memcpy(voxels.data(), payload.data() + 8, voxels.size());
        else
            LZ4_decompress_safe(reinterpret_cast<const char*>(payload.data() + 8),
                                reinterpret_cast<char*>(voxels.data()), c, static_cast<int>(voxels.size()));
        benchmark::DoNotOptimize(voxels.data());
        p = (p + 1) % Nodes;
    }
    close(fd);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(BlockBytes()));
    state.SetLabel("anchor: pread + LZ4 of the same records");
}

void BM_GetBlockSynchronousCold(benchmark::State& state)
{
    ProjectIO::Project project = ProjectIO::OpenProject(Files().folder);
    int p = 0;
    for (auto _ : state)
    {
        Raster block = project.GetBlockSynchronous(0, p, MemoryReservation(), false);
        benchmark::DoNotOptimize(block);
        p = (p + 1) % Nodes;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(BlockBytes()));
    state.SetLabel("GetBlockSynchronous, not cached");
}

void BM_GetBlockPolledCold(benchmark::State& state)
{
    ProjectIO::Project project = ProjectIO::OpenProject(Files().folder);
    // Room for a few blocks only: every request finds its block evicted and reads it again.
    project.SetMaxCacheSize(BlockBytes() * 6);
    int p = 0;
    int missing = 0;
    for (auto _ : state)
    {
        Raster block = Poll(project, p);
        missing += block.Valid() ? 0 : 1;
        benchmark::DoNotOptimize(block);
        p = (p + 9) % Nodes;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(BlockBytes()));
    state.counters["missing"] = missing;
    state.SetLabel("GetBlock polled until the queued read arrives");
}

// Random polled reads from 4 threads over a project four times the cache budget.
void BM_RandomReadsOverBudget(benchmark::State& state)
{
    ProjectIO::Project project = ProjectIO::OpenProject(Files().folder);
    const uint64_t budget = BlockBytes() * Nodes / 4;
    project.SetMaxCacheSize(budget);
    const uint64_t residentBefore = GetProcessMemoryUsage();
    uint64_t peakReserved = 0;
    uint64_t peakResident = residentBefore;
    int64_t blocks = 0;
    for (auto _ : state)
    {
        std::vector<std::thread> readers;
        std::atomic<int> running{4};
        for (int r = 0; r < 4; ++r)
        {
            readers.emplace_back(
                [&project, &running, r, &state]
                {
                    std::mt19937 random(static_cast<uint32_t>(r + 4 * state.iterations()));
                    for (int i = 0; i < 32; ++i)
                        benchmark::DoNotOptimize(Poll(project, static_cast<int>(random() % Nodes)));
                    --running;
                });
        }
        while (running.load() > 0)
        {
            peakReserved = std::max(peakReserved, project.GetReserver().GetUsed());
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        for (std::thread& reader : readers)
            reader.join();
        peakResident = std::max(peakResident, GetProcessMemoryUsage());
        blocks += 4 * 32;
    }
    state.SetItemsProcessed(blocks);
    state.SetBytesProcessed(blocks * static_cast<int64_t>(BlockBytes()));
    const double MiB = 1024.0 * 1024.0;
    state.counters["budget_MiB"] = static_cast<double>(budget) / MiB;
    state.counters["project_MiB"] = static_cast<double>(BlockBytes() * Nodes) / MiB;
    state.counters["peak_reserved_MiB"] = static_cast<double>(peakReserved) / MiB;
    state.counters["resident_growth_MiB"] = static_cast<double>(peakResident - residentBefore) / MiB;
    state.SetLabel("4 readers, project = 4 x budget");
}

} // namespace

BENCHMARK(BM_WarmLookupAnchor);
BENCHMARK(BM_GetBlockWarm);
BENCHMARK(BM_ColdReadAnchor)->UseRealTime();
BENCHMARK(BM_GetBlockSynchronousCold)->UseRealTime();
BENCHMARK(BM_GetBlockPolledCold)->UseRealTime();
BENCHMARK(BM_RandomReadsOverBudget)->UseRealTime()->Iterations(20);

BENCHMARK_MAIN();
