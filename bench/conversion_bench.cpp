// Conversion of a 256 x 256 x 128 16-bit volume held in memory into a native project with a
// pyramid of height 2 (64 leaves of 64 x 64 x 32, 9 halved blocks): block by block from a
// source that reads any box, and plane by plane from one that reads whole planes.
//
// Anchors, measured in the same run: 73 blocks of the volume, made beforehand, handed straight
// to a new project and finished (the project's compression and writing, the floor that conversion
// adds its reads, reservations and halving to), and a plain copy of the volume's bytes.

#include <benchmark/benchmark.h>

#include "benchfolder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

// Smooth values with a little noise: LZ4 shrinks them somewhat, as it does real data.
std::vector<uint16_t> MakeVolume()
{
    std::vector<uint16_t> voxels(static_cast<size_t>(VolumeSize.x) * VolumeSize.y * VolumeSize.z);
    uint32_t state = 12345;
    for (size_t i = 0; i < voxels.size(); ++i)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        voxels[i] = static_cast<uint16_t>((i / 97) % 4096 + (state & 0x7));
    }
    return voxels;
}

const std::vector<uint16_t>& Volume()
{
    static const std::vector<uint16_t> volume = MakeVolume();
    return volume;
}

// The volume in memory; boxes reaching past it read zeros. Safe for concurrent reads.
class MemoryReader : public IReader
{
public:
    explicit MemoryReader(bool arbitrary) : m_arbitrary(arbitrary) {}
    using IReader::ReadBlock;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int) override
    {
        Raster raster = Raster::ConstructEmpty(Raster::R16, size);
        const std::vector<uint16_t>& volume = Volume();
        const int width = std::max(0, std::min(size.x, VolumeSize.x - offset.x));
        for (int z = 0; z < size.z && offset.z + z < VolumeSize.z; ++z)
            for (int y = 0; y < size.y && offset.y + y < VolumeSize.y; ++y)
                std::memcpy(raster.GetScanLinePtr(y, z),
                            &volume[(static_cast<size_t>(offset.z + z) * VolumeSize.y + offset.y + y) * VolumeSize.x +
                                    offset.x],
                            static_cast<size_t>(width) * 2);
        return raster;
    }
    glm::ivec3 GetSize() const override { return VolumeSize; }
    int GetFrameCount() const override { return 1; }
    ProjectIO::DataType GetDataType() const override { return ProjectIO::UINT16; }
    ProjectIO::Channels GetChannelsCount() const override { return ProjectIO::SingleChannel; }
    bool HasSupportOfArbitraryReads() const override { return m_arbitrary; }

private:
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
    DataProvider source(std::make_shared<MemoryReader>(arbitrary));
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
    MemoryReader reader(true);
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

} // namespace

BENCHMARK(BM_ConvertBlockWise)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertPlaneWise)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AddBlocksAnchor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyAnchor)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
