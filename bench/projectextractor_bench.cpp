// Reading the main project's region box through ProjectExtractorReader with the channels
// [2, 0] of a three-channel 16-bit project (128^3 in blocks of 32^3, the box 96 x 96 x 64
// from voxel (16, 16, 32)), every block resident after the first pass. The anchor, measured in
// the same run: GetCustomBlock of the same box, then the two channels copied out by hand into
// a two-channel raster. Goal: the reader within 1.2 times the anchor.

#include <benchmark/benchmark.h>

#include "benchfixture.h"
#include "benchengine.h"
#include "benchvolume.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include <glm/vec3.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/blockaccess.h"
#include "foundation/voxels/conversiondriver.h"
#include "foundation/voxels/dataprovider.h"
#include "foundation/voxels/projectextractorreader.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "projectfileio/project.h"
#include "projectfileio/projectio.h"
#include "projects/voxelproject/voxelproject.h"

namespace
{

// Blocks are 32 voxels on a side, so the box covers x and y 16 to 111, cutting through blocks 0
// and 3 and covering 1 and 2 whole. In z it runs from 32 to 95, exactly blocks 1 and 2. A read
// therefore assembles 4 x 4 x 2 = 32 blocks, some of them partial.
constexpr int Edge = 128;
const glm::ivec3 BoxStart(16, 16, 32);
const glm::ivec3 BoxSize(96, 96, 64);

// Synthetic source for the conversion. Each sample depends only on its absolute position and
// channel, so the volume comes out the same however the converter splits its requests. The frame
// argument is ignored, as there is one frame.
class ThreeChannelReader : public IReader
{
public:
    using IReader::ReadBlock;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int) override
    {
        Raster raster = Raster::ConstructEmpty(Raster::RGB16, size);
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
            {
                // The row pointer is fetched per (y, z), so nothing here assumes that rows follow
                // each other without padding.
                auto* row = reinterpret_cast<uint16_t*>(raster.GetScanLinePtr(y, z));
                for (int x = 0; x < size.x; ++x)
                    for (int c = 0; c < 3; ++c)
                        row[3 * x + c] = uint16_t((offset.x + x) * (c + 1) + (offset.y + y) * 7 + (offset.z + z) * 13);
            }
        return raster;
    }
    glm::ivec3 GetSize() const override { return glm::ivec3(Edge); }
    int GetFrameCount() const override { return 1; }
    // Type and channel count must describe the RGB16 rasters that ReadBlock builds.
    ProjectIO::DataType GetDataType() const override { return ProjectIO::UINT16; }
    ProjectIO::Channels GetChannelsCount() const override { return ProjectIO::ThreeChannels; }
};

struct Fixture
{
    BenchEngine engine{"extractor"};
    // Bound to a member of engine, so engine has to stay declared above it.
    std::filesystem::path& folder = engine.folder;
    std::unique_ptr<Core> core;
    VoxelProject* volume = nullptr;
    // Set only at the end of the constructor; either early return leaves it false.
    bool ready = false;

    Fixture()
    {
        if (!engine.graphics)
            return;
        Bench::ConvertProject(folder, "three", 32 * 32 * 32, std::make_shared<ThreeChannelReader>());
        core = std::make_unique<Core>();
        volume = new VoxelProject(core.get(), false);
        volume->Init();
        if (!volume->OpenProjectFile((folder / "three" / "three.lvg").string(), false, false))
            return;
        core->SetProject(volume);
        // The box in model units (voxel size 1, origin at the volume's centre).
        const glm::vec3 half(Edge / 2.0f);
        // With half = 64 the box runs from (-48, -48, -32) to (48, 48, 32) in model units.
        volume->GetROIManager()->SetRoiBB(glm::vec3(BoxStart) - half, glm::vec3(BoxStart + BoxSize) - half, true);
        // One pass brings every block of the box into the project's cache.
        ProjectIO::Project project = volume->GetProjectFile();
        // The result is dropped; the call matters for the blocks it loads, and its arguments match
        // the anchor's.
        GetCustomBlock(project, 0, project.GetPyramidHeight(), glm::vec3(BoxStart), glm::vec3(BoxSize), false);
        ready = true;
    }
    ~Fixture()
    {
        // The core goes here, while engine is still alive; members are destroyed only after this
        // body.
        core.reset();
    }
};

void BM_ProjectExtractorReadBlock(benchmark::State& state)
{
    Fixture* f = SharedFixture<Fixture>(state, "no OpenGL context or no project");
    if (f == nullptr)
        return;
    ProjectExtractorReader reader(f->core.get());
    // Order matters: output channel 0 is source channel 2, and output channel 1 is source channel
    // 0, as in the anchor's copies.
    reader.SetIncludedChannels({2, 0});
    for (auto _ : state)
    {
        // The offset counts from the corner of the region box, not of the volume, so zero with
        // BoxSize reads the whole box.
        Raster block = reader.ReadBlock(glm::ivec3(0), BoxSize, 0);
        benchmark::DoNotOptimize(block.GetData());
    }
    // Items are voxels, 589,824 per iteration, not samples; the anchor counts alike, so the two
    // rates compare directly.
    state.SetItemsProcessed(state.iterations() * int64_t(BoxSize.x) * BoxSize.y * BoxSize.z);
}
BENCHMARK(BM_ProjectExtractorReadBlock)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AnchorCustomBlockAndChannelCopies(benchmark::State& state)
{
    Fixture* f = SharedFixture<Fixture>(state, "no OpenGL context or no project");
    if (f == nullptr)
        return;
    ProjectIO::Project project = f->volume->GetProjectFile();
    for (auto _ : state)
    {
        const Raster box = GetCustomBlock(project, 0, project.GetPyramidHeight(), glm::vec3(BoxStart),
                                          glm::vec3(BoxSize), false);
        Raster two = Raster::ConstructEmpty(Raster::RG16, BoxSize);
        for (int z = 0; z < BoxSize.z; ++z)
            for (int y = 0; y < BoxSize.y; ++y)
            {
                const auto* in = reinterpret_cast<const uint16_t*>(box.GetScanLinePtr(y, z));
                auto* out = reinterpret_cast<uint16_t*>(two.GetScanLinePtr(y, z));
                // One pass per channel over each row: for x = 5, in[17] goes to out[10] here and
                // in[15] to out[11] in the next loop.
                for (int x = 0; x < BoxSize.x; ++x)
                    out[2 * x] = in[3 * x + 2];
                for (int x = 0; x < BoxSize.x; ++x)
                    out[2 * x + 1] = in[3 * x];
            }
        benchmark::DoNotOptimize(two.GetData());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(BoxSize.x) * BoxSize.y * BoxSize.z);
}
BENCHMARK(BM_AnchorCustomBlockAndChannelCopies)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
