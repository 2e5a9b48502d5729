// Conversion of a 256 x 256 x 128 16-bit volume held in memory into a native project with a
// pyramid of height 2 (64 leaves of 64 x 64 x 32, 9 halved blocks): block by block from a
// source that reads any box, and plane by plane from one that reads whole planes.
//
// Anchors, measured in the same run: 73 blocks of the volume, made beforehand, handed straight
// to a new project and finished (the project's compression and writing, the floor that conversion
// adds its reads, reservations and halving to), and a plain copy of the volume's bytes.
//
// Flat against cube: one 8192 x 8192 plane and a 512 x 512 x 256 cube of the same 64 Mi 16-bit
// voxels, with blocks of a sixty-fourth of the voxels as the example host chooses them (the
// plane: 1024 x 1024 x 4 blocks, height 3, three quarters of the octree beyond its one plane;
// the cube: 128 x 128 x 64, height 2), both ways. The cube is the anchor: a flat source should
// cost about what its voxels cost ("ns_per_voxel"), and hold memory in proportion to them
// ("peak_MiB" less "rest_MiB", the resident memory before the run, source included).

#include <benchmark/benchmark.h>

#include "benchfolder.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/memorymanagement/memoryreservation.h"
#include "foundation/voxels/conversiondriver.h"
#include "foundation/voxels/dataprovider.h"
#include "foundation/voxels/ireader.h"
#include "foundation/voxels/raster.h"
#include "projectfileio/project.h"
#include "projectfileio/projectio.h"

namespace
{

namespace fs = std::filesystem;

const glm::ivec3 VolumeSize(256, 256, 128);
constexpr uint64_t BlockVoxels = 262144; // 64 x 64 x 32 blocks, height 2
const glm::ivec3 BlockSize(64, 64, 32);
constexpr int Nodes = 73;

// The next value of a xorshift generator: the noise of the volumes.
uint32_t NextNoise(uint32_t& state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// Smooth values with a little noise: LZ4 shrinks them somewhat, as it does real data.
std::vector<uint16_t> MakeVolume()
{
    std::vector<uint16_t> voxels(static_cast<size_t>(VolumeSize.x) * VolumeSize.y * VolumeSize.z);
    uint32_t state = 12345;
    for (size_t i = 0; i < voxels.size(); ++i)
        voxels[i] = static_cast<uint16_t>((i / 97) % 4096 + (NextNoise(state) & 0x7));
    return voxels;
}

const std::vector<uint16_t>& Volume()
{
    static const std::vector<uint16_t> volume = MakeVolume();
    return volume;
}

// 16-bit voxels in memory (the caller's, x fastest); boxes reaching past them read zeros. Safe
// for concurrent reads.
class MemoryReader : public IReader
{
public:
    MemoryReader(glm::ivec3 size, const std::vector<uint16_t>& voxels, bool arbitrary)
        : m_size(size), m_voxels(voxels), m_arbitrary(arbitrary)
    {
    }
    using IReader::ReadBlock;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int) override
    {
        Raster raster = Raster::ConstructEmpty(Raster::R16, size);
        const int width = std::max(0, std::min(size.x, m_size.x - offset.x));
        for (int z = 0; z < size.z && offset.z + z < m_size.z; ++z)
            for (int y = 0; y < size.y && offset.y + y < m_size.y; ++y)
                std::memcpy(
                    raster.GetScanLinePtr(y, z),
                    &m_voxels[(static_cast<size_t>(offset.z + z) * m_size.y + offset.y + y) * m_size.x + offset.x],
                    static_cast<size_t>(width) * 2);
        return raster;
    }
    glm::ivec3 GetSize() const override { return m_size; }
    int GetFrameCount() const override { return 1; }
    ProjectIO::DataType GetDataType() const override { return ProjectIO::UINT16; }
    ProjectIO::Channels GetChannelsCount() const override { return ProjectIO::SingleChannel; }
    bool HasSupportOfArbitraryReads() const override { return m_arbitrary; }

private:
    glm::ivec3 m_size;
    const std::vector<uint16_t>& m_voxels;
    bool m_arbitrary;
};

// A private folder for the projects (every known folder is redirected there too).
const fs::path& Root()
{
    static const Bench::TempFolder root("lumivox-conversion-", false);
    static const int redirected = setenv("LUMIVOX_ROOT", (root.path / "home").c_str(), 1);
    (void)redirected;
    return root.path;
}

void Convert(benchmark::State& state, bool arbitrary)
{
    const fs::path root = Root();
    DataProvider source(std::make_shared<MemoryReader>(VolumeSize, Volume(), arbitrary));
    for (auto _ : state)
    {
        ProjectIO::Project project = ProjectIO::CreateProject(root, "conversion");
        ConversionDriver driver;
        driver.SetMaxBlockSize(BlockVoxels);
        driver.SetInput(source);
        driver.SetOutput(project);
        driver.Start();
        if (!driver.GetError().empty())
            state.SkipWithError(driver.GetError().c_str());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(Volume().size() * 2));
    state.SetLabel(arbitrary ? "block by block, 73 blocks" : "plane by plane, 73 blocks");
}

void BM_ConvertBlockWise(benchmark::State& state)
{
    Convert(state, true);
}

void BM_ConvertPlaneWise(benchmark::State& state)
{
    Convert(state, false);
}

void BM_AddBlocksAnchor(benchmark::State& state)
{
    const fs::path root = Root();
    MemoryReader reader(VolumeSize, Volume(), true);
    std::vector<Raster> blocks;
    for (int p = 0; p < Nodes; ++p)
        blocks.push_back(reader.ReadBlock(glm::ivec3((p % 4) * 64, (p / 4 % 4) * 64, (p / 16 % 4) * 32), BlockSize, 0));
    for (auto _ : state)
    {
        ProjectIO::Project project = ProjectIO::CreateProject(root, "anchor");
        project.Init(ProjectIO::UINT16, ProjectIO::SingleChannel, BlockSize, 1, 2);
        for (int p = 0; p < Nodes; ++p)
            project.AddBlock(blocks[static_cast<size_t>(p)], 0, p, MemoryReservation(), false);
        project.FinilizeConversion();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(Volume().size() * 2));
    state.SetLabel("73 ready blocks: AddBlock + FinilizeConversion");
}

void BM_CopyAnchor(benchmark::State& state)
{
    const std::vector<uint16_t>& volume = Volume();
    std::vector<uint16_t> copy(volume.size());
    for (auto _ : state)
    {
        std::memcpy(copy.data(), volume.data(), volume.size() * 2);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(volume.size() * 2));
    state.SetLabel("memcpy of the volume");
}

// --- Flat against cube ---------------------------------------------------------------------------

constexpr uint64_t ShapeVoxels = uint64_t(64) << 20;

// A 16-bit volume of the given size, smooth with a little noise, x fastest.
std::vector<uint16_t> MakeShape(glm::ivec3 size)
{
    std::vector<uint16_t> voxels(static_cast<size_t>(size.x) * size.y * size.z);
    uint32_t state = 12345;
    for (size_t i = 0; i < voxels.size(); ++i)
    {
        const size_t x = i % static_cast<size_t>(size.x);
        const size_t y = i / static_cast<size_t>(size.x) % static_cast<size_t>(size.y);
        const size_t z = i / (static_cast<size_t>(size.x) * size.y);
        voxels[i] = static_cast<uint16_t>((x * 7 + y * 13 + z * 101) % 4096 + (NextNoise(state) & 0x7));
    }
    return voxels;
}

double ResidentMiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::strtod(line.c_str() + std::strlen(field), nullptr) / 1024.0;
    return 0.0;
}

// range(0): 1 the flat plane, 0 the cube; range(1): 1 block by block, 0 plane by plane.
void BM_ConvertShape(benchmark::State& state)
{
    const bool flat = state.range(0) != 0;
    const bool arbitrary = state.range(1) != 0;
    const glm::ivec3 size = flat ? glm::ivec3(8192, 8192, 1) : glm::ivec3(512, 512, 256);
    const fs::path root = Root();
    const std::vector<uint16_t> voxels = MakeShape(size);
    DataProvider source(std::make_shared<MemoryReader>(size, voxels, arbitrary));
    double rest = 0.0;
    double peak = 0.0;
    double seconds = 0.0;
    for (auto _ : state)
    {
        rest = ResidentMiB("VmRSS:");
        std::ofstream("/proc/self/clear_refs") << "5";
        const auto start = std::chrono::steady_clock::now();
        {
            ProjectIO::Project project = ProjectIO::CreateProject(root, flat ? "flat" : "cube");
            ConversionDriver driver;
            driver.SetMaxBlockSize(ShapeVoxels / 64);
            driver.SetInput(source);
            driver.SetOutput(project);
            driver.Start();
            if (!driver.GetError().empty())
                state.SkipWithError(driver.GetError().c_str());
            const glm::ivec3 block = project.GetBlockSize();
            state.SetLabel(std::string(flat ? "8192 x 8192 x 1" : "512 x 512 x 256 (anchor)") +
                           (arbitrary ? ", block by block" : ", plane by plane") + ": blocks " +
                           std::to_string(block.x) + "x" + std::to_string(block.y) + "x" + std::to_string(block.z) +
                           ", height " + std::to_string(project.GetPyramidHeight()));
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        peak = std::max(peak, ResidentMiB("VmHWM:"));
        std::error_code ignored;
        fs::remove_all(root / (flat ? "flat" : "cube"), ignored);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ShapeVoxels));
    state.counters["ns_per_voxel"] = seconds * 1e9 / (static_cast<double>(state.iterations()) * ShapeVoxels);
    state.counters["peak_MiB"] = peak;
    state.counters["rest_MiB"] = rest;
}

} // namespace

BENCHMARK(BM_ConvertBlockWise)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertPlaneWise)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AddBlocksAnchor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyAnchor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertShape)
    ->ArgNames({"flat", "blockwise"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
