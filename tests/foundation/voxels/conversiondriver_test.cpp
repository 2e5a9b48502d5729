// Conversion of volume sources into projects: the block size rule, the plane-wise split and
// the path table; whole pyramids (block by block and plane by plane, 8/16/32-bit, several
// channels and frames, odd sizes) checked against a CPU reference after reopening; failures
// (a source that throws or gives nothing, a budget at its lowest bound, failed writes) that
// end with an error instead of a crash, a hang or a false success; appended time points, image
// fragments, and concurrent conversions.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat4x4.hpp>

#include "conversiontesthelpers.h"
#include "foundation/voxels/blockaccess.h"
#include "foundation/voxels/conversiondriver.h"
#include "foundation/voxels/dataprovider.h"
#include "foundation/voxels/readerfactory.h"
#include "projectfileio/projectimplstandard.h"
#include "projectfileio/projectio.h"
#include "sbframework/sbfilesystem/diskfile.h"
#include "scopedenv.h"
#include "testsupport.h"

using namespace ConversionTest;
using ProjectIO::Project;
namespace fs = std::filesystem;

namespace
{

class ConversionTestBase : public ::testing::Test
{
protected:
    fs::path Parent() const { return m_root.Path() / "projects"; }
    fs::path Folder(const std::string& name) const { return Parent() / name; }

    LvTest::ScopedLumivoxRoot m_root;
    LvTest::ScopedDialogRecorder m_recorder;
    LvTest::ScopedLogCapture m_log;
};

using ConversionDriverTest = ConversionTestBase;

DataProvider Synthetic(const Volume& volume, bool arbitrary)
{
    return DataProvider(std::make_shared<SyntheticReader>(volume, arbitrary));
}

struct Outcome
{
    std::string error;
    float percentage = 0.0f;
    ProjectIO::ProjectStatus status = ProjectIO::PS_INVALID;
};

// Converts the source into the new project <parent>/<name>, bounded in time; the driver and
// the project are released before returning, so the project can be reopened.
Outcome Convert(const fs::path& parent, const std::string& name, DataProvider source, uint64_t maxBlock,
                bool majority = false, const std::function<void(Project&, ConversionDriver&)>& prepare = {})
{
    Outcome outcome;
    Project project = ProjectIO::CreateProject(parent, name);
    ConversionDriver driver(majority);
    driver.SetMaxBlockSize(maxBlock);
    driver.SetInput(source);
    driver.SetOutput(project);
    if (prepare)
        prepare(project, driver);
    RunBounded(driver);
    outcome.error = driver.GetError();
    outcome.percentage = driver.GetPercentage();
    outcome.status = project.GetStatus();
    EXPECT_EQ(driver.GetRemainingTime(), 0.0f);
    return outcome;
}

// Reopens a converted project and checks every block of every frame against the reference.
void ExpectConverted(const fs::path& folder, const Volume& volume, uint64_t maxBlock, bool majority,
                     const std::string& label)
{
    Project project = ProjectIO::OpenProject(folder);
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID) << label;
    int height = 0;
    const glm::ivec3 blockSize = ConversionDriver::ComputeBlockSize(
        volume.size, maxBlock == 0 ? ConversionDriver::DefaultMaxBlockSize : maxBlock, height);
    EXPECT_EQ(project.GetBlockSize(), blockSize) << label;
    EXPECT_EQ(project.GetPyramidHeight(), height) << label;
    EXPECT_EQ(project.GetFrameCount(), volume.frames) << label;
    ProjectIO::DataType element;
    ProjectIO::Channels channels;
    ProjectIO::RasterTypeToDataTypeAndChannel(volume.type, element, channels);
    EXPECT_EQ(project.GetDataType(), element) << label;
    EXPECT_EQ(project.GetChannelCount(), channels) << label;
    for (int frame = 0; frame < volume.frames; ++frame)
        ExpectPyramid(project, frame, ReferencePyramid(volume, frame, blockSize, height, majority),
                      volume.ElementBytes(), label);
}

// A disk file whose writes fail once a number of bytes has been written.
class FailingDiskFile : public SB::DiskFile
{
public:
    FailingDiskFile(const fs::path& path, uint64_t budget) : SB::DiskFile(path, FILE_WRITE_UPDATE), m_budget(budget) {}
    using SB::DiskFile::Write;
    bool Write(const void* data, uint64_t count) override
    {
        if (m_written + count > m_budget)
            return false;
        m_written += count;
        return SB::DiskFile::Write(data, count);
    }

private:
    uint64_t m_budget;
    uint64_t m_written = 0;
};

// A disk file that notes the driver's percentage at every write. The project's last write,
// its block index, comes after all the conversion's work and before the driver ends the run.
class ProgressNotingDiskFile : public SB::DiskFile
{
public:
    explicit ProgressNotingDiskFile(const fs::path& path) : SB::DiskFile(path, FILE_WRITE_UPDATE) {}
    using SB::DiskFile::Write;
    bool Write(const void* data, uint64_t count) override
    {
        if (const ConversionDriver* driver = watched.load())
            lastSeen.store(driver->GetPercentage());
        return SB::DiskFile::Write(data, count);
    }

    std::atomic<const ConversionDriver*> watched{nullptr};
    std::atomic<float> lastSeen{-1.0f};
};

} // namespace

// --- Rules ------------------------------------------------------------------------------------------

TEST(ConversionRules, BlockSizeAndPyramidHeight)
{
    struct Case
    {
        glm::ivec3 source;
        glm::ivec3 block;
        int height;
    };
    const uint64_t limit = ConversionDriver::DefaultMaxBlockSize;
    for (const Case& c : {Case{{2048, 2048, 1000}, {512, 512, 252}, 2}, Case{{1025, 1025, 65}, {516, 516, 36}, 1},
                          Case{{512, 512, 257}, {256, 256, 132}, 1}, Case{{512, 512, 256}, {512, 512, 256}, 0},
                          Case{{100, 100, 100}, {100, 100, 100}, 0}, Case{{2040, 2040, 1000}, {512, 512, 252}, 2},
                          Case{{5, 5, 5}, {8, 8, 8}, 0}})
    {
        int height = -1;
        EXPECT_EQ(ConversionDriver::ComputeBlockSize(c.source, limit, height), c.block)
            << c.source.x << " x " << c.source.y << " x " << c.source.z;
        EXPECT_EQ(height, c.height);
    }
    int height = -1;
    EXPECT_EQ(ConversionDriver::ComputeBlockSize({0, 4, 4}, limit, height), glm::ivec3(0));
    EXPECT_EQ(height, 0);
    // A smaller limit gives a taller pyramid of the same volume.
    EXPECT_EQ(ConversionDriver::ComputeBlockSize({256, 256, 128}, 262144, height), glm::ivec3(64, 64, 32));
    EXPECT_EQ(height, 2);
}

TEST(ConversionRules, MinimalNeededRamAndLimits)
{
    LvTest::ScopedLumivoxRoot root;
    ConversionDriver driver;
    EXPECT_EQ(driver.GetMinimalNeededRAM(), 0u);
    EXPECT_EQ(driver.GetRAMLimit(), 0u);
    driver.SetRAMLimit(12345); // no source: nothing happens
    EXPECT_EQ(driver.GetMaxBlockSize(), 67108864u);
    EXPECT_GT(driver.GetFreeRAM(), 0u);

    Volume big{Raster::R16, {1025, 1025, 65}, 1, Noise};
    driver.SetInput(Synthetic(big, true));
    EXPECT_EQ(driver.GetMinimalNeededRAM(), 402653184u);
    Volume cube{Raster::R16, {100, 100, 100}, 1, Noise};
    driver.SetInput(Synthetic(cube, true));
    EXPECT_EQ(driver.GetMinimalNeededRAM(), 6000000u);

    driver.SetFreeRAMSource([] { return uint64_t(777); });
    EXPECT_EQ(driver.GetFreeRAM(), 777u);
    driver.SetFreeRAMSource({});
    EXPECT_NE(driver.GetFreeRAM(), 777u);
    // Nothing ran: no progress, so the remaining time is the elapsed time blown up.
    EXPECT_EQ(driver.GetPercentage(), 0.0f);
    EXPECT_GT(driver.GetRemainingTime(), driver.GetElapsedTime());
}

TEST(ConversionRules, FillTableMapsGridPositionsToLeafPaths)
{
    PathTable single;
    FillTable(8, single, 0, 0, glm::ivec3(0), 1, 1);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single.at(glm::ivec3(0)), 0);

    PathTable one;
    FillTable(8, one, 0, 0, glm::ivec3(0), 9, 2);
    const std::vector<std::pair<glm::ivec3, int>> expected = {{{0, 0, 0}, 1}, {{1, 0, 0}, 2}, {{0, 1, 0}, 3},
                                                              {{1, 1, 0}, 4}, {{0, 0, 1}, 5}, {{1, 0, 1}, 6},
                                                              {{0, 1, 1}, 7}, {{1, 1, 1}, 8}};
    ASSERT_EQ(one.size(), expected.size());
    for (const auto& [position, path] : expected)
        EXPECT_EQ(one.at(position), path);

    // Height 2: every grid position's path lies where the pyramid numbering puts it.
    PathTable two;
    FillTable(8, two, 0, 0, glm::ivec3(0), 73, 4);
    ASSERT_EQ(two.size(), 64u);
    for (const auto& [position, path] : two)
    {
        int level = 0;
        EXPECT_EQ(NodeOffset(path, glm::ivec3(1), level), position) << path;
        EXPECT_EQ(level, 2);
    }
}

// The slab split: halving once more than needed, capped at one block row, and a limit that
// neither wraps around when memory is short nor makes the loop run for ever.
TEST(ConversionRules, PlaneWisePartsNeverWrapOrHang)
{
    const glm::ivec3 block(64, 64, 16);
    const int h = 3;
    const glm::ivec3 root = 8 * block; // 512 x 512 x 128
    const uint64_t layer = 512ull * 512 * 16 * 2;
    const uint64_t minimal = 1000;

    // Plenty of memory: one part as high as the root extent.
    PlaneWiseParts parts = ChoosePlaneWiseParts(minimal + 3 * layer, minimal, root, block, 2, h);
    EXPECT_EQ(parts.levels, 0);
    EXPECT_EQ(parts.rowsPerPart, 512);
    EXPECT_TRUE(parts.fits);

    // One halving would suffice (limit between half a layer and a layer): L is 2.
    parts = ChoosePlaneWiseParts(minimal + layer * 3 / 2 * 3 / 4, minimal, root, block, 2, h);
    EXPECT_EQ(parts.levels, 2);
    EXPECT_EQ(parts.rowsPerPart, 128);
    EXPECT_TRUE(parts.fits);

    // Less free memory than the minimal need: the smallest parts, not one huge slab.
    parts = ChoosePlaneWiseParts(minimal / 2, minimal, root, block, 2, h);
    EXPECT_EQ(parts.limitBytes, 0u);
    EXPECT_EQ(parts.levels, h);
    EXPECT_EQ(parts.rowsPerPart, 64);
    EXPECT_FALSE(parts.fits);

    // A limit below one block row stops at one block row.
    parts = ChoosePlaneWiseParts(minimal + 3, minimal, root, block, 2, h);
    EXPECT_EQ(parts.levels, h);
    EXPECT_FALSE(parts.fits);

    // Height 0 cannot be split at all.
    parts = ChoosePlaneWiseParts(0, minimal, block, block, 2, 0);
    EXPECT_EQ(parts.levels, 0);
    EXPECT_EQ(parts.rowsPerPart, 64);
    EXPECT_FALSE(parts.fits);
}

// --- Whole pyramids ------------------------------------------------------------------------------

struct PyramidCase
{
    const char* name;
    Raster::DataType type;
    glm::ivec3 size;
    int frames;
    uint64_t maxBlock;
    bool majority;
    ValueFunction value;
};

// Block-wise conversion of sources that read any box: every block of every level and frame
// equals the CPU reference, odd sizes (blocks reaching past the source) included. The majority
// driver converts through a copy of its handle, which keeps the flag.
TEST_F(ConversionDriverTest, BlockWisePyramidsMatchTheReference)
{
    const std::vector<PyramidCase> cases = {
        {"r8-odd", Raster::R8, {37, 29, 19}, 1, 2000, false, Noise},
        {"r16-two-frames", Raster::R16, {21, 13, 9}, 2, 300, false, Noise},
        {"rg16", Raster::RG16, {9, 11, 7}, 1, 200, false, Noise},
        {"rgb8", Raster::RGB8, {10, 7, 6}, 1, 100, false, Noise},
        {"r32", Raster::R32, {13, 5, 6}, 1, 100, false, Noise},
        {"r16-labels-majority", Raster::R16, {23, 17, 11}, 1, 500, true, Labels},
        {"r8-one-block", Raster::R8, {5, 5, 5}, 1, 0, false, Noise},
    };
    for (const PyramidCase& c : cases)
    {
        const Volume volume{c.type, c.size, c.frames, c.value};
        Outcome outcome;
        if (c.majority)
        {
            Project project = ProjectIO::CreateProject(Parent(), c.name);
            ConversionDriver original(true);
            ConversionDriver driver(original);
            driver.SetMaxBlockSize(c.maxBlock);
            driver.SetInput(Synthetic(volume, true));
            driver.SetOutput(project);
            RunBounded(driver);
            outcome.error = driver.GetError();
            outcome.percentage = driver.GetPercentage();
            outcome.status = project.GetStatus();
        }
        else
        {
            outcome = Convert(Parent(), c.name, Synthetic(volume, true), c.maxBlock);
        }
        EXPECT_EQ(outcome.error, "") << c.name;
        EXPECT_EQ(outcome.percentage, 100.0f) << c.name;
        EXPECT_EQ(outcome.status, ProjectIO::PS_CONVERSION_DONE) << c.name;
        ExpectConverted(Folder(c.name), volume, c.maxBlock, c.majority, c.name);
    }
    EXPECT_EQ(m_recorder->AssertionCount(), 0u);
    // One barrier per frame before the root (height 2), none for a single block.
    EXPECT_NE(m_log.Text().find("Passing level barrier with path of 0."), std::string::npos);
}

// TIFF stacks are read plane by plane (8-bit, 16-bit, RGB; odd widths give padded rows in the
// planes); a series of stack files converts its files as frames.
TEST_F(ConversionDriverTest, TiffStacksConvertPlaneByPlane)
{
    const std::vector<PyramidCase> cases = {
        {"tiff8", Raster::R8, {33, 17, 11}, 1, 800, false, Noise},
        {"tiff16", Raster::R16, {20, 24, 9}, 1, 500, false, Noise},
        {"tiffrgb", Raster::RGB8, {15, 10, 7}, 1, 200, false, Noise},
    };
    for (const PyramidCase& c : cases)
    {
        const Volume volume{c.type, c.size, c.frames, c.value};
        const fs::path tiff = m_root.Path() / (std::string(c.name) + ".tif");
        ASSERT_TRUE(WriteTiffStack(tiff, volume)) << c.name;
        DataProvider source = OpenTIFF(tiff.string());
        ASSERT_EQ(source.GetSize(), c.size) << c.name;
        ASSERT_FALSE(source.HasSupportOfArbitraryReads());
        const Outcome outcome = Convert(Parent(), c.name, source, c.maxBlock);
        EXPECT_EQ(outcome.error, "") << c.name;
        EXPECT_EQ(outcome.status, ProjectIO::PS_CONVERSION_DONE) << c.name;
        ExpectConverted(Folder(c.name), volume, c.maxBlock, false, c.name);
    }

    const Volume series{Raster::R16, {14, 9, 6}, 2, Noise};
    std::vector<std::string> files;
    for (int frame = 0; frame < 2; ++frame)
    {
        files.push_back((m_root.Path() / ("series" + std::to_string(frame) + ".tif")).string());
        ASSERT_TRUE(WriteTiffStack(files.back(), series, frame));
    }
    const Outcome outcome = Convert(Parent(), "series", OpenTIFFs(files, true), 100);
    EXPECT_EQ(outcome.error, "");
    ExpectConverted(Folder("series"), series, 100, false, "series");
    EXPECT_EQ(m_recorder->AssertionCount(), 0u);
}

// When free memory is short the slab is split along y; parts beyond the source's rows stay
// cleared. With less free memory than the minimal need the limit does not wrap around into
// "unlimited": the split is the finest one. Either way the pyramid is unchanged.
TEST_F(ConversionDriverTest, SplitSlabsGiveTheSamePyramid)
{
    const Volume volume{Raster::R16, {20, 24, 9}, 1, Noise};
    const uint64_t maxBlock = 500;
    ConversionDriver probe;
    probe.SetMaxBlockSize(maxBlock);
    probe.SetInput(Synthetic(volume, false));
    const uint64_t minimal = probe.GetMinimalNeededRAM();
    int height = 0;
    const glm::ivec3 block = ConversionDriver::ComputeBlockSize(volume.size, maxBlock, height);
    ASSERT_EQ(height, 2);
    const glm::ivec3 root = 4 * block;
    const uint64_t layer = uint64_t(root.x) * root.y * block.z * 2;

    const std::vector<std::pair<const char*, uint64_t>> memories = {{"split", minimal + layer}, {"short", minimal / 2}};
    for (const auto& [name, freeRam] : memories)
    {
        const PlaneWiseParts parts = ChoosePlaneWiseParts(freeRam, minimal, root, block, 2, height);
        ASSERT_GT(parts.levels, 0) << name;
        const Outcome outcome = Convert(Parent(), name, Synthetic(volume, false), maxBlock, false,
                                        [freeRam = freeRam](Project&, ConversionDriver& driver)
                                        { driver.SetFreeRAMSource([freeRam] { return freeRam; }); });
        EXPECT_EQ(outcome.error, "") << name;
        ExpectConverted(Folder(name), volume, maxBlock, false, name);
    }
}

// A source thinner than its pyramid (one plane, or fewer planes than a block) or narrower than
// it leaves blocks wholly beyond it: those are stored empty, never read from the source, halved
// or compressed, and every block of every level is still the reference's. The counts: source
// reads (leaves with data block by block, every plane once plane by plane), rasters the project
// compressed (nodes with data) and records written (every node). A flat time point appended to
// the project stores its empty blocks the same way, also in blocks of odd edges.
TEST_F(ConversionDriverTest, BlocksBeyondTheSourceAreStoredEmpty)
{
    struct Case
    {
        const char* name;
        Raster::DataType type;
        glm::ivec3 size;
        uint64_t maxBlock;
        bool arbitrary;
        int dataNodes; // nodes whose first voxel lies inside the source
    };
    // 64 x 48 x 1: blocks 16 x 12 x 4, height 2, the leaves of z 0 hold data (16 + 4 + 1 nodes);
    // 40 x 30 x 3: blocks 12 x 8 x 4, the three planes fill part of the first block row;
    // 9 x 70 x 2: blocks 4 x 20 x 4, the last block column and row lie beyond it as well.
    const std::vector<Case> cases = {
        {"plane-blocks", Raster::R16, {64, 48, 1}, 200, true, 21},
        {"plane-planes", Raster::RGB8, {64, 48, 1}, 200, false, 21},
        {"thin-planes", Raster::R8, {40, 30, 3}, 100, false, 21},
        {"narrow-blocks", Raster::R16, {9, 70, 2}, 100, true, 12 + 4 + 1},
        {"narrow-planes", Raster::RG16, {9, 70, 2}, 100, false, 12 + 4 + 1},
    };
    for (const Case& c : cases)
    {
        const Volume volume{c.type, c.size, 1, Noise};
        int height = 0;
        const glm::ivec3 block = ConversionDriver::ComputeBlockSize(c.size, c.maxBlock, height);
        ASSERT_EQ(height, 2) << c.name;
        const int nodes = 73;
        int dataNodes = 0;
        int dataLeaves = 0;
        for (int path = 0; path < nodes; ++path)
        {
            int level = 0;
            const glm::ivec3 offset = NodeOffset(path, block, level);
            const glm::ivec3 first = offset * (1 << (height - level));
            const bool inside = glm::all(glm::lessThan(first, c.size));
            dataNodes += inside ? 1 : 0;
            dataLeaves += inside && level == height ? 1 : 0;
        }
        ASSERT_EQ(dataNodes, c.dataNodes) << c.name;

        const auto reader = std::make_shared<SyntheticReader>(volume, c.arbitrary);
        uint64_t compressed = 0;
        uint64_t written = 0;
        {
            Project project = ProjectIO::CreateProject(Parent(), c.name);
            ConversionDriver driver;
            driver.SetMaxBlockSize(c.maxBlock);
            driver.SetInput(DataProvider(reader));
            driver.SetOutput(project);
            RunBounded(driver);
            EXPECT_EQ(driver.GetError(), "") << c.name;
            EXPECT_EQ(project.GetStatus(), ProjectIO::PS_CONVERSION_DONE) << c.name;
            const auto native = std::dynamic_pointer_cast<ProjectIO::ProjectImplStandard>(project.GetImplementation());
            ASSERT_NE(native, nullptr);
            compressed = native->GetBlocksAdded();
            written = native->GetBlocksWritten();
        }
        EXPECT_EQ(reader->Reads(), c.arbitrary ? dataLeaves : c.size.z) << c.name;
        EXPECT_EQ(compressed, uint64_t(dataNodes)) << c.name;
        EXPECT_EQ(written, uint64_t(nodes)) << c.name;
        ExpectConverted(Folder(c.name), volume, c.maxBlock, false, c.name);
    }

    // One more flat frame, appended to an opened project: its empty blocks grow the index too.
    const ValueFunction shifted = [](int x, int y, int z, int c, int f) { return Noise(x + 3, y, z, c, f + 1); };
    const Volume second{Raster::R16, {64, 48, 1}, 1, shifted};
    for (const bool arbitrary : {true, false})
    {
        {
            Project project = ProjectIO::OpenProject(Folder("plane-blocks"));
            ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
            ConversionDriver driver;
            driver.SetInput(Synthetic(second, arbitrary));
            driver.SetOutput(project);
            Bounded([&] { driver.AddTimepoint(); });
            EXPECT_EQ(driver.GetError(), "");
        }
        Project project = ProjectIO::OpenProject(Folder("plane-blocks"));
        ASSERT_EQ(project.GetFrameCount(), arbitrary ? 2 : 3);
        int height = 0;
        const glm::ivec3 block = ConversionDriver::ComputeBlockSize(second.size, 200, height);
        ExpectPyramid(project, project.GetFrameCount() - 1, ReferencePyramid(second, 0, block, height, false), 2,
                      arbitrary ? "appended by blocks" : "appended by planes");
    }

    // A project another program laid out in blocks of odd edges, whose halving pairs voxels
    // of neighbouring children, takes a thin time point too.
    const glm::ivec3 odd(5, 3, 3);
    {
        Project project = ProjectIO::CreateProject(Parent(), "odd");
        project.Init(ProjectIO::UINT16, ProjectIO::SingleChannel, odd, 1, 2);
        for (int path = 0; path < 73; ++path)
            ASSERT_TRUE(project.AddEmptyBlock(0, path));
        project.FinilizeConversion();
        ASSERT_EQ(project.GetStatus(), ProjectIO::PS_CONVERSION_DONE);
    }
    const Volume thin{Raster::R16, {17, 9, 2}, 1, Noise};
    {
        Project project = ProjectIO::OpenProject(Folder("odd"));
        ConversionDriver driver;
        driver.SetInput(Synthetic(thin, true));
        driver.SetOutput(project);
        Bounded([&] { driver.AddTimepoint(); });
        EXPECT_EQ(driver.GetError(), "");
    }
    Project project = ProjectIO::OpenProject(Folder("odd"));
    ASSERT_EQ(project.GetFrameCount(), 2);
    ExpectPyramid(project, 1, ReferencePyramid(thin, 0, odd, 2, false), 2, "odd blocks");
    EXPECT_EQ(m_recorder->AssertionCount(), 0u);
}

// --- Failures -----------------------------------------------------------------------------------------

// A source that throws inside a task, or gives no block, ends the conversion with the cause
// recorded; the process goes on, the percentage reaches 100 so pollers stop, and the project
// is not finished.
TEST_F(ConversionDriverTest, AFailingSourceEndsTheConversionWithAnError)
{
    const Volume volume{Raster::R8, {37, 29, 19}, 1, Noise};
    struct Case
    {
        const char* name;
        bool arbitrary;
        bool throws;
        const char* expected;
    };
    for (const Case& c :
         {Case{"throw-blocks", true, true, "the disk went away"},
          Case{"throw-planes", false, true, "the disk went away"}, Case{"empty-blocks", true, false, "no usable block"},
          Case{"empty-planes", false, false, "no usable plane"}})
    {
        auto reader = std::make_shared<SyntheticReader>(volume, c.arbitrary);
        (c.throws ? reader->throwAtRead : reader->invalidAtRead) = 3;
        const Outcome outcome = Convert(Parent(), c.name, DataProvider(reader), 2000);
        EXPECT_NE(outcome.error.find(c.expected), std::string::npos) << c.name << ": " << outcome.error;
        EXPECT_EQ(outcome.percentage, 100.0f) << c.name;
        EXPECT_EQ(outcome.status, ProjectIO::PS_CONVERTING) << c.name;
    }

    // A stack file that loses its pages after it was opened.
    const fs::path tiff = m_root.Path() / "truncated.tif";
    const Volume stack{Raster::R16, {30, 20, 8}, 1, Noise};
    ASSERT_TRUE(WriteTiffStack(tiff, stack));
    DataProvider source = OpenTIFF(tiff.string());
    fs::resize_file(tiff, fs::file_size(tiff) / 3);
    const Outcome outcome = Convert(Parent(), "truncated", source, 1000);
    EXPECT_NE(outcome.error.find("no usable plane"), std::string::npos) << outcome.error;
    EXPECT_EQ(outcome.percentage, 100.0f);

    // The next operation of a driver starts without the old error.
    Project project = ProjectIO::CreateProject(Parent(), "again");
    auto reader = std::make_shared<SyntheticReader>(volume, true);
    reader->throwAtRead = 1;
    ConversionDriver driver;
    driver.SetMaxBlockSize(2000);
    driver.SetInput(DataProvider(reader));
    driver.SetOutput(project);
    RunBounded(driver);
    EXPECT_FALSE(driver.GetError().empty());
    driver.SetInput(Synthetic(volume, true));
    RunBounded(driver);
    EXPECT_EQ(driver.GetError(), "");
    EXPECT_EQ(project.GetStatus(), ProjectIO::PS_CONVERSION_DONE);
}

// Budgets at their floor: the conversion raises the project's lower bound so that its largest
// reservation can always be granted, even where the minimal-need estimate is smaller than one
// block (tiny volumes, a single plane in a block four planes deep), and finishes correctly
// while its tasks take turns.
TEST_F(ConversionDriverTest, TinyBudgetsConvertWithoutHanging)
{
    const auto tiny = [](Project& project, ConversionDriver&) { project.SetMaxCacheSize(1); };

    const Volume cube{Raster::R8, {5, 5, 5}, 1, Noise};
    Outcome outcome = Convert(Parent(), "cube", Synthetic(cube, true), 0, false, tiny);
    EXPECT_EQ(outcome.error, "");
    ExpectConverted(Folder("cube"), cube, 0, false, "cube");

    const Volume odd{Raster::R8, {37, 29, 19}, 1, Noise};
    outcome = Convert(Parent(), "odd", Synthetic(odd, true), 2000, false, tiny);
    EXPECT_EQ(outcome.error, "");
    ExpectConverted(Folder("odd"), odd, 2000, false, "odd");

    const Volume image{Raster::R16, {64, 48, 1}, 1, Noise};
    const fs::path tiff = m_root.Path() / "image.tif";
    ASSERT_TRUE(WriteTiffStack(tiff, image));
    outcome = Convert(Parent(), "image", OpenTIFF(tiff.string()), 0, false, tiny);
    EXPECT_EQ(outcome.error, "");
    ExpectConverted(Folder("image"), image, 0, false, "image");
    EXPECT_EQ(m_recorder->AssertionCount(), 0u);
}

// The percentage counts the work the conversion really does: just before the run ends (the
// project writing its block index) it stands at the last stretch, not far below 100.
TEST_F(ConversionDriverTest, PercentageNearlyFullBeforeTheEnd)
{
    const Volume volume{Raster::R8, {37, 29, 19}, 2, Noise};
    for (const bool arbitrary : {true, false})
    {
        const std::string name = arbitrary ? "progress-blocks" : "progress-planes";
        const fs::path folder = Folder(name);
        fs::create_directories(folder);
        const fs::path lvg = folder / (name + ".lvg");
        auto* file = new ProgressNotingDiskFile(lvg);
        auto implementation = ProjectIO::ProjectImplStandard::Create();
        implementation->Open(folder, name);
        implementation->SetBlocksFile(SB::FileHandle(file, lvg));
        Project project(implementation);
        ConversionDriver driver;
        driver.SetMaxBlockSize(2000);
        driver.SetInput(Synthetic(volume, arbitrary));
        driver.SetOutput(project);
        file->watched.store(&driver);
        RunBounded(driver);
        file->watched.store(nullptr);
        EXPECT_EQ(driver.GetError(), "") << name;
        EXPECT_EQ(project.GetStatus(), ProjectIO::PS_CONVERSION_DONE) << name;
        EXPECT_GE(file->lastSeen.load(), 97.0f) << name;
        EXPECT_LT(file->lastSeen.load(), 100.0f) << name;
        EXPECT_EQ(driver.GetPercentage(), 100.0f) << name;
    }
}

// A write the project fails is the conversion's failure: it is reported, the project is not
// finished, and it reopens as an interrupted conversion.
TEST_F(ConversionDriverTest, FailedWritesAreNotASuccess)
{
    const fs::path folder = Folder("failing");
    fs::create_directories(folder);
    const fs::path lvg = folder / "failing.lvg";
    const Volume volume{Raster::R8, {37, 29, 19}, 1, Noise};
    {
        auto implementation = ProjectIO::ProjectImplStandard::Create();
        implementation->Open(folder, "failing");
        implementation->SetBlocksFile(SB::FileHandle(new FailingDiskFile(lvg, 36 + 3 * 800), lvg));
        Project project(implementation);
        ConversionDriver driver;
        driver.SetMaxBlockSize(2000);
        driver.SetInput(Synthetic(volume, true));
        driver.SetOutput(project);
        RunBounded(driver);
        EXPECT_NE(driver.GetError().find("Failed to append block"), std::string::npos) << driver.GetError();
        EXPECT_EQ(driver.GetPercentage(), 100.0f);
        EXPECT_NE(project.GetStatus(), ProjectIO::PS_CONVERSION_DONE);
    }
    Project reopened = ProjectIO::OpenProject(folder);
    EXPECT_EQ(reopened.GetStatus(), ProjectIO::PS_CONVERSION_WAS_INTERRUPTED);
}

// --- Time points and fragments ------------------------------------------------------------------

// A second source becomes frame 1 of a finished project, read as its own frame 0, block by
// block and plane by plane; frame 0 is untouched.
TEST_F(ConversionDriverTest, AddTimepointAppendsAFrame)
{
    const Volume first{Raster::R16, {21, 13, 9}, 1, Noise};
    const ValueFunction shifted = [](int x, int y, int z, int c, int f) { return Noise(x + 5, y, z + 1, c, f + 3); };
    const Volume second{Raster::R16, {21, 13, 9}, 1, shifted};
    const uint64_t maxBlock = 300;
    int height = 0;
    const glm::ivec3 block = ConversionDriver::ComputeBlockSize(first.size, maxBlock, height);

    for (const bool arbitrary : {true, false})
    {
        const std::string name = arbitrary ? "timepoint-blocks" : "timepoint-planes";
        ASSERT_EQ(Convert(Parent(), name, Synthetic(first, true), maxBlock).error, "");
        DataProvider source = Synthetic(second, true);
        if (!arbitrary)
        {
            const fs::path tiff = m_root.Path() / (name + ".tif");
            ASSERT_TRUE(WriteTiffStack(tiff, second));
            source = OpenTIFF(tiff.string());
        }
        {
            Project project = ProjectIO::OpenProject(Folder(name));
            ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
            ConversionDriver driver(true); // the new frame is averaged whatever the flag says
            driver.SetInput(source);
            driver.SetOutput(project);
            Bounded([&] { driver.AddTimepoint(); });
            EXPECT_EQ(driver.GetError(), "") << name;
            EXPECT_EQ(driver.GetPercentage(), 100.0f);
            EXPECT_EQ(project.GetFrameCount(), 2) << name;
            EXPECT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
        }
        Project project = ProjectIO::OpenProject(Folder(name));
        ASSERT_EQ(project.GetFrameCount(), 2);
        ExpectPyramid(project, 0, ReferencePyramid(first, 0, block, height, false), 2, name + " frame 0");
        ExpectPyramid(project, 1, ReferencePyramid(second, 0, block, height, false), 2, name + " frame 1");
    }

    // A source whose voxels differ from the project's is refused up front.
    Project project = ProjectIO::OpenProject(Folder("timepoint-blocks"));
    ConversionDriver driver;
    driver.SetInput(Synthetic(Volume{Raster::R8, {21, 13, 9}, 1, Noise}, true));
    driver.SetOutput(project);
    Bounded([&] { driver.AddTimepoint(); });
    EXPECT_NE(driver.GetError().find("differ"), std::string::npos) << driver.GetError();
    EXPECT_EQ(project.GetFrameCount(), 2);
}

// Fragments placed by a translation or a scaling rewrite the leaves they overlap and every
// ancestor; a fragment of another voxel type and a budget that cannot hold one leaf are
// errors, not silent no-ops or hangs.
TEST_F(ConversionDriverTest, ImageFragmentsRewriteLeavesAndAncestors)
{
    const Volume base{Raster::R16, {32, 16, 16}, 1, Noise};
    const uint64_t maxBlock = 200;
    int height = 0;
    const glm::ivec3 block = ConversionDriver::ComputeBlockSize(base.size, maxBlock, height);
    ASSERT_EQ(block, glm::ivec3(8, 4, 4));
    ASSERT_EQ(height, 2);

    const Volume fragmentVolume{Raster::R16, {7, 5, 3}, 1, [](int x, int y, int z, int, int) {
                                    return uint32_t(60000 + x + 10 * y + 100 * z);
                                }};
    const Raster fragment = ReadVolume(fragmentVolume, glm::ivec3(0), fragmentVolume.size, 0);

    struct Case
    {
        const char* name;
        glm::mat4 transform;
        ValueFunction expected;
    };
    const auto translated = [&](int x, int y, int z, int c, int f) -> uint32_t
    {
        const glm::ivec3 q = glm::ivec3(x, y, z) - glm::ivec3(3, 2, 1);
        if (glm::all(glm::greaterThanEqual(q, glm::ivec3(0))) && glm::all(glm::lessThan(q, fragmentVolume.size)))
            return fragmentVolume.At(q.x, q.y, q.z, c, 0);
        return base.At(x, y, z, c, f);
    };
    const auto scaled = [&](int x, int y, int z, int c, int f) -> uint32_t
    {
        const glm::ivec3 d = glm::ivec3(x, y, z) - glm::ivec3(2, 0, 4);
        const glm::ivec3 q = d / 2;
        if (glm::all(glm::greaterThanEqual(d, glm::ivec3(0))) && glm::all(glm::lessThan(q, fragmentVolume.size)))
            return fragmentVolume.At(q.x, q.y, q.z, c, 0);
        return base.At(x, y, z, c, f);
    };
    const std::vector<Case> cases = {
        {"translated", glm::translate(glm::mat4(1.0f), glm::vec3(3, 2, 1)), translated},
        {"scaled", glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(2, 0, 4)), glm::vec3(2.0f)), scaled},
    };
    for (const Case& c : cases)
    {
        ASSERT_EQ(Convert(Parent(), c.name, Synthetic(base, true), maxBlock).error, "");
        {
            Project project = ProjectIO::OpenProject(Folder(c.name));
            ConversionDriver driver;
            driver.SetOutput(project);
            Bounded([&] { driver.AddImageFragment(fragment, c.transform, 0); });
            EXPECT_EQ(driver.GetError(), "") << c.name;
            EXPECT_EQ(driver.GetPercentage(), 100.0f);
            // The rewritten blocks are served at once, from the cache.
            const Volume expected{Raster::R16, base.size, 1, c.expected};
            ExpectPyramid(project, 0, ReferencePyramid(expected, 0, block, height, false, false), 2,
                          std::string(c.name) + " (open)");
        }
        Project project = ProjectIO::OpenProject(Folder(c.name));
        const Volume expected{Raster::R16, base.size, 1, c.expected};
        ExpectPyramid(project, 0, ReferencePyramid(expected, 0, block, height, false, false), 2, c.name);
    }

    // Half-voxel offsets are truncated per leaf: voxels 4..6 take fragment columns 0..2, the
    // next leaf (from x = 8) columns 3..5; voxel 7 keeps the project's value.
    ASSERT_EQ(Convert(Parent(), "half", Synthetic(base, true), maxBlock).error, "");
    {
        Project project = ProjectIO::OpenProject(Folder("half"));
        ConversionDriver driver;
        driver.SetOutput(project);
        Bounded([&] { driver.AddImageFragment(fragment, glm::translate(glm::mat4(1.0f), glm::vec3(4.5f, 0, 0)), 0); });
        EXPECT_EQ(driver.GetError(), "");
        const Raster row = GetCustomBlock(project, 0, height, glm::vec3(0), glm::vec3(16, 1, 1), true);
        ASSERT_TRUE(row.Valid());
        const auto at = [&](int x) { return Load(row.GetData() + 2 * x, 2); };
        for (int x = 4; x <= 6; ++x)
            EXPECT_EQ(at(x), fragmentVolume.At(x - 4, 0, 0, 0, 0)) << x;
        EXPECT_EQ(at(7), base.At(7, 0, 0, 0, 0));
        for (int x = 8; x <= 10; ++x)
            EXPECT_EQ(at(x), fragmentVolume.At(x - 5, 0, 0, 0, 0)) << x;
        EXPECT_EQ(at(11), base.At(11, 0, 0, 0, 0));
    }

    // A project of one block: the block is rewritten and nothing above it exists.
    const Volume cube{Raster::R16, {5, 5, 5}, 1, Noise};
    ASSERT_EQ(Convert(Parent(), "single", Synthetic(cube, true), 0).error, "");
    {
        Project project = ProjectIO::OpenProject(Folder("single"));
        ConversionDriver driver;
        driver.SetOutput(project);
        const Raster small = ReadVolume(fragmentVolume, glm::ivec3(0), glm::ivec3(2), 0);
        Bounded([&] { driver.AddImageFragment(small, glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)), 0); });
        EXPECT_EQ(driver.GetError(), "");
        const Raster whole = GetCustomBlock(project, 0, 0, glm::vec3(0), glm::vec3(8), true);
        ASSERT_TRUE(whole.Valid());
        const auto at = [&](int x, int y, int z) { return Load(whole.GetScanLinePtr(y, z) + 2 * x, 2); };
        EXPECT_EQ(at(1, 2, 3), fragmentVolume.At(0, 0, 0, 0, 0));
        EXPECT_EQ(at(2, 3, 4), fragmentVolume.At(1, 1, 1, 0, 0));
        EXPECT_EQ(at(0, 0, 0), cube.At(0, 0, 0, 0, 0));
        EXPECT_EQ(at(3, 3, 3), cube.At(3, 3, 3, 0, 0));
    }

    // Wrong voxel type, and a project whose budget cannot hold a leaf: errors, nothing written.
    {
        Project project = ProjectIO::OpenProject(Folder("translated"));
        ConversionDriver driver;
        driver.SetOutput(project);
        const Raster bytes = Raster::ConstructEmpty(Raster::R8, glm::ivec3(4));
        Bounded([&] { driver.AddImageFragment(bytes, glm::mat4(1.0f), 0); });
        EXPECT_NE(driver.GetError().find("does not match"), std::string::npos) << driver.GetError();
        project.SetMaxCacheSize(1);
        Bounded([&] { driver.AddImageFragment(fragment, glm::mat4(1.0f), 0); });
        EXPECT_NE(driver.GetError().find("Not enough memory"), std::string::npos) << driver.GetError();
        EXPECT_EQ(driver.GetPercentage(), 100.0f);
    }
    Project project = ProjectIO::OpenProject(Folder("translated"));
    const Volume unchanged{Raster::R16, base.size, 1, translated};
    ExpectPyramid(project, 0, ReferencePyramid(unchanged, 0, block, height, false, false), 2, "unchanged");
}

// --- Life cycle ----------------------------------------------------------------------------------------

// A source without frames gives a finished project without frames; a second asynchronous start
// waits for the first run and converts again.
TEST_F(ConversionDriverTest, EmptySourcesAndRepeatedStarts)
{
    const Volume none{Raster::R8, {8, 8, 8}, 0, Noise};
    const Outcome empty = Convert(Parent(), "none", Synthetic(none, true), 0);
    EXPECT_EQ(empty.error, "");
    EXPECT_EQ(empty.percentage, 100.0f);

    ConversionDriver idle;
    idle.SetOutput(ProjectIO::CreateProject(Parent(), "nosource"));
    RunBounded(idle);
    EXPECT_NE(idle.GetError().find("No source"), std::string::npos);

    const Volume volume{Raster::R16, {21, 13, 9}, 1, Noise};
    {
        Project project = ProjectIO::CreateProject(Parent(), "twice");
        ConversionDriver driver;
        driver.SetMaxBlockSize(300);
        driver.SetInput(Synthetic(volume, true));
        driver.SetOutput(project);
        driver.StartAsynchronous();
        RunBounded(driver); // joins the first run, then converts again
        EXPECT_EQ(driver.GetError(), "");
        EXPECT_EQ(project.GetStatus(), ProjectIO::PS_CONVERSION_DONE);
    }
    ExpectConverted(Folder("twice"), volume, 300, false, "twice");
}

// A project closed before it was given, closed through the handle given, or closed through
// another handle of it ends every operation at once with the reason: nothing reaches the
// project (a closed facade holds no implementation at all), and the RAM queries answer 0.
TEST_F(ConversionDriverTest, AClosedProjectEndsEveryOperationWithTheReason)
{
    const Volume volume{Raster::R8, {8, 8, 4}, 1, Noise};
    ASSERT_EQ(Convert(Parent(), "done", Synthetic(volume, true), 0).error, "");
    const Raster fragment = Raster::ConstructEmpty(Raster::R8, glm::ivec3(4, 4, 1));
    const std::pair<const char*, std::function<void(ConversionDriver&)>> operations[] = {
        {"Start", [](ConversionDriver& driver) { Bounded([&] { driver.Start(); }); }},
        {"StartAsynchronous", [](ConversionDriver& driver) { RunBounded(driver); }},
        {"AddTimepoint", [](ConversionDriver& driver) { Bounded([&] { driver.AddTimepoint(); }); }},
        {"AddImageFragment",
         [&fragment](ConversionDriver& driver)
         { Bounded([&] { driver.AddImageFragment(fragment, glm::mat4(1.0f), 0); }); }},
    };
    const std::pair<const char*, std::function<void(ConversionDriver&)>> closings[] = {
        {"closed before it was given",
         [this](ConversionDriver& driver)
         {
             Project project = ProjectIO::OpenProject(Folder("done"));
             project.Close();
             driver.SetOutput(project);
         }},
        {"closed through the handle given",
         [this](ConversionDriver& driver)
         {
             Project project = ProjectIO::OpenProject(Folder("done"));
             driver.SetOutput(project);
             project.Close();
         }},
        {"closed through another handle",
         [this](ConversionDriver& driver)
         {
             driver.SetOutput(ProjectIO::OpenProject(Folder("done")));
             ProjectIO::OpenProject(Folder("done")).Close();
         }},
    };
    const std::string blocks = LvTest::ReadWholeFile(Folder("done") / "done.lvg");
    for (const auto& [closing, close] : closings)
        for (const auto& [operation, run] : operations)
        {
            SCOPED_TRACE(std::string(operation) + ", " + closing);
            ConversionDriver driver;
            driver.SetInput(Synthetic(volume, true));
            close(driver);
            EXPECT_TRUE(driver.GetOutput().IsClosed());
            driver.SetRAMLimit(1 << 20);
            EXPECT_EQ(driver.GetRAMLimit(), 0u);
            run(driver);
            EXPECT_EQ(driver.GetError(), "The project to convert into is closed.");
            EXPECT_EQ(driver.GetPercentage(), 100.0f);
        }
    EXPECT_EQ(LvTest::ReadWholeFile(Folder("done") / "done.lvg"), blocks);
    EXPECT_EQ(m_recorder->AssertionCount(), 0u);
}

// The handle that started an asynchronous run may go while a copy of it is still polled: the
// run keeps working on the shared state, and the copy sees it end.
TEST_F(ConversionDriverTest, TheStartingHandleMayGoWhileACopyPolls)
{
    const Volume volume{Raster::R16, {21, 13, 9}, 2, Noise};
    {
        Project project = ProjectIO::CreateProject(Parent(), "handoff");
        auto starter = std::make_unique<ConversionDriver>();
        starter->SetMaxBlockSize(300);
        starter->SetInput(Synthetic(volume, true));
        starter->SetOutput(project);
        const ConversionDriver copy(*starter);
        starter->StartAsynchronous();
        starter.reset();
        WaitBounded(copy);
        EXPECT_EQ(copy.GetError(), "");
        EXPECT_EQ(project.GetStatus(), ProjectIO::PS_CONVERSION_DONE);
    }
    ExpectConverted(Folder("handoff"), volume, 300, false, "handoff");
}

// Several conversions at once (block-wise, plane-wise, majority), each polled from another
// thread, over a shared source; every result is complete and correct.
TEST_F(ConversionDriverTest, ConcurrentConversionsStress)
{
    const Volume volume{Raster::R16, {23, 17, 11}, 2, Noise};
    const uint64_t maxBlock = 500;
    DataProvider shared = Synthetic(volume, true);
    std::vector<std::string> errors(4);
    std::vector<std::thread> threads;
    std::atomic<bool> running{true};
    std::vector<ConversionDriver> drivers;
    for (int i = 0; i < 4; ++i)
        drivers.emplace_back(i == 3);
    std::thread poller(
        [&]
        {
            while (running.load())
            {
                for (const ConversionDriver& driver : drivers)
                {
                    const float p = driver.GetPercentage();
                    EXPECT_GE(p, 0.0f);
                    EXPECT_LE(p, 100.0f);
                    (void)driver.GetElapsedTime();
                    (void)driver.GetRemainingTime();
                    (void)driver.GetError();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    for (int i = 0; i < 4; ++i)
    {
        threads.emplace_back(
            [&, i]
            {
                Project project = ProjectIO::CreateProject(Parent(), "stress" + std::to_string(i));
                ConversionDriver& driver = drivers[static_cast<size_t>(i)];
                driver.SetMaxBlockSize(maxBlock);
                driver.SetInput(i == 1 ? Synthetic(volume, false) : shared);
                driver.SetOutput(project);
                RunBounded(driver);
                errors[static_cast<size_t>(i)] = driver.GetError();
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    running.store(false);
    poller.join();
    drivers.clear();
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(errors[static_cast<size_t>(i)], "") << i;
        ExpectConverted(Folder("stress" + std::to_string(i)), volume, maxBlock, i == 3, "stress" + std::to_string(i));
    }
}
