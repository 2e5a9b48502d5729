// What a conversion writes near the far faces of a volume whose size is not a multiple of the
// block grid, and what it leaves behind when it fails: every coarser voxel whose footprint
// lies inside the volume is the mean of its eight children (8/16-bit rounded, float and half
// float with their fractions), checked level against level without any reference pyramid; a
// conversion that fails half-way never reopens as a valid project.

#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/packing.hpp>
#include <glm/vec3.hpp>

#include "conversiontesthelpers.h"
#include "foundation/memorymanagement/memoryreserver.h"
#include "foundation/voxels/blockaccess.h"
#include "foundation/voxels/conversiondriver.h"
#include "foundation/voxels/dataprovider.h"
#include "foundation/voxels/readerfactory.h"
#include "projectfileio/projectio.h"
#include "scopedenv.h"
#include "testsupport.h"

using namespace ConversionTest;
using ProjectIO::Project;
namespace fs = std::filesystem;

namespace
{

class ConversionEdgesTest : public ::testing::Test
{
protected:
    fs::path Folder(const std::string& name) const { return m_root.Path() / "projects" / name; }

    // Converts the source into the new project `name`; returns the driver's error. The driver
    // and the project are gone when it returns.
    std::string Convert(const std::string& name, DataProvider source, uint64_t maxBlock,
                        const std::function<void(Project&, ConversionDriver&)>& prepare = {})
    {
        Project project = ProjectIO::CreateProject(m_root.Path() / "projects", name);
        ConversionDriver driver;
        driver.SetMaxBlockSize(maxBlock);
        driver.SetInput(source);
        driver.SetOutput(project);
        if (prepare)
            prepare(project, driver);
        RunBounded(driver);
        EXPECT_EQ(driver.GetPercentage(), 100.0f) << name;
        return driver.GetError();
    }

    LvTest::ScopedLumivoxRoot m_root;
    LvTest::ScopedDialogRecorder m_recorder;
    LvTest::ScopedLogCapture m_log;
};

// Reads channel 0 of every voxel of a level as a double, given how an element is decoded.
using Decode = double (*)(const uint8_t*);
double DecodeU8(const uint8_t* p) { return *p; }
double DecodeU16(const uint8_t* p) { return Load(p, 2); }
double DecodeFloat(const uint8_t* p)
{
    float v;
    std::memcpy(&v, p, 4);
    return v;
}
double DecodeHalf(const uint8_t* p) { return glm::unpackHalf1x16(static_cast<uint16_t>(Load(p, 2))); }

struct LevelValues
{
    glm::ivec3 size;
    std::vector<double> v;
    double At(int x, int y, int z) const { return v[(static_cast<size_t>(z) * size.y + y) * size.x + x]; }
};

LevelValues ReadLevel(Project& project, int level, Decode decode, int bytes)
{
    const glm::ivec3 size = project.GetBlockSize() * (1 << level);
    const Raster raster = GetCustomBlock(project, 0, level, glm::vec3(0), glm::vec3(size), true);
    LevelValues values{size, {}};
    EXPECT_TRUE(raster.Valid());
    if (!raster.Valid())
        return values;
    values.v.reserve(static_cast<size_t>(size.x) * size.y * size.z);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                values.v.push_back(decode(raster.GetScanLinePtr(y, z) + x * bytes));
    return values;
}

// Every voxel of every coarser level whose footprint at the finest level lies inside the
// volume must be the mean of its eight children at the next finer level; `expected` turns
// the exact mean into what the element type stores. Returns the number of voxels checked.
uint64_t ExpectMeansInside(const fs::path& folder, glm::ivec3 volume, Decode decode, int bytes,
                           const std::function<double(double)>& expected, double tolerance, const std::string& label)
{
    Project project = ProjectIO::OpenProject(folder);
    EXPECT_EQ(project.GetStatus(), ProjectIO::PS_VALID) << label;
    const int height = project.GetPyramidHeight();
    uint64_t checked = 0;
    LevelValues finer = ReadLevel(project, height, decode, bytes);
    for (int level = height - 1; level >= 0; --level)
    {
        const LevelValues coarse = ReadLevel(project, level, decode, bytes);
        const int footprint = 1 << (height - level);
        const glm::ivec3 inside = volume / footprint; // voxels whose whole footprint is inside
        int wrong = 0;
        for (int z = 0; z < inside.z; ++z)
            for (int y = 0; y < inside.y; ++y)
                for (int x = 0; x < inside.x; ++x)
                {
                    double sum = 0;
                    for (int i = 0; i < 8; ++i)
                        sum += finer.At(2 * x + (i & 1), 2 * y + ((i >> 1) & 1), 2 * z + ((i >> 2) & 1));
                    const double want = expected(sum / 8.0);
                    const double got = coarse.At(x, y, z);
                    ++checked;
                    if (std::fabs(got - want) > tolerance && wrong++ == 0)
                        ADD_FAILURE() << label << ": level " << level << " voxel (" << x << ", " << y << ", " << z
                                      << ") is " << got << ", the mean of its children is " << want;
                }
        EXPECT_EQ(wrong, 0) << label << ": level " << level;
        finer = coarse;
    }
    return checked;
}

uint32_t FloatBits(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

// Values in 0..1 with fractions, as normalised data hold them.
float Unit(int x, int y, int z)
{
    return static_cast<float>(Noise(x, y, z, 0, 0) % 1000) / 1000.0f;
}

} // namespace

// A volume of 301 x 217 x 45 voxels leaves a different overhang at every level for each block
// size; block by block and plane by plane, 8-bit and 16-bit, the coarser levels average all
// the way to the far faces.
TEST_F(ConversionEdgesTest, CoarserLevelsAverageUpToTheFarFaces)
{
    const glm::ivec3 size(301, 217, 45);
    struct Case
    {
        Raster::DataType type;
        uint64_t maxBlock; // heights 1, 2 and 3
        bool arbitrary;
    };
    for (const Case& c : {Case{Raster::R8, 2000000, true}, Case{Raster::R16, 100000, true},
                          Case{Raster::R16, 8000, false}, Case{Raster::R8, 100000, false},
                          Case{Raster::R8, 8000, true}})
    {
        const Volume volume{c.type, size, 1, Noise};
        const std::string name = std::to_string(static_cast<int>(c.type)) + "-" + std::to_string(c.maxBlock) +
                                 (c.arbitrary ? "-blocks" : "-planes");
        ASSERT_EQ(Convert(name, DataProvider(std::make_shared<SyntheticReader>(volume, c.arbitrary)), c.maxBlock), "");
        const bool eight = c.type == Raster::R8;
        const uint64_t checked =
            ExpectMeansInside(Folder(name), size, eight ? DecodeU8 : DecodeU16, eight ? 1 : 2,
                              [](double mean) { return std::floor(mean + 0.5); }, 0.0, name);
        EXPECT_GT(checked, 301u * 217u * 45u / 8u / 2u) << name;
    }
    EXPECT_EQ(m_recorder->AssertionCount(), 0u);
}

// Float volumes scaled to 0..1 keep their fractions at every level; half floats are averaged
// in single precision and stored as the nearest half. Neither raises an assertion.
TEST_F(ConversionEdgesTest, FloatAndHalfFloatLevelsKeepTheirFractions)
{
    const glm::ivec3 size(61, 37, 19);
    const Volume floats{Raster::RF, size, 1,
                        [](int x, int y, int z, int, int) { return FloatBits(Unit(x, y, z)); }};
    ASSERT_EQ(Convert("float", DataProvider(std::make_shared<SyntheticReader>(floats, true)), 4000), "");
    // The sum of eight floats is rounded to single precision on the way.
    EXPECT_GT(ExpectMeansInside(Folder("float"), size, DecodeFloat, 4, [](double mean) { return mean; }, 1e-6,
                                "float"),
              0u);

    const Volume halves{Raster::RHF, size, 1,
                        [](int x, int y, int z, int, int) { return uint32_t(glm::packHalf1x16(Unit(x, y, z))); }};
    ASSERT_EQ(Convert("half", DataProvider(std::make_shared<SyntheticReader>(halves, false)), 4000), "");
    EXPECT_GT(ExpectMeansInside(Folder("half"), size, DecodeHalf, 2,
                                [](double mean) { return glm::unpackHalf1x16(glm::packHalf1x16(float(mean))); },
                                1e-3, "half"),
              0u);
    EXPECT_EQ(m_recorder->AssertionCount(), 0u);

    // Eight voxels of 0.4 give 0.4 one level up, not 0.
    const Volume constant{Raster::RF, {8, 8, 8}, 1, [](int, int, int, int, int) { return FloatBits(0.4f); }};
    ASSERT_EQ(Convert("constant", DataProvider(std::make_shared<SyntheticReader>(constant, true)), 64), "");
    Project project = ProjectIO::OpenProject(Folder("constant"));
    const Raster root = GetCustomBlock(project, 0, 0, glm::vec3(0), glm::vec3(project.GetBlockSize()), true);
    ASSERT_TRUE(root.Valid());
    EXPECT_NEAR(DecodeFloat(root.GetScanLinePtr(0, 0)), 0.4, 1e-6);
}

// A source that takes the project's whole budget away at one of its reads, so that every
// later reservation of the conversion is refused.
class BudgetTakingReader : public SyntheticReader
{
public:
    BudgetTakingReader(Volume volume, bool arbitrary, int atRead)
        : SyntheticReader(std::move(volume), arbitrary), m_atRead(atRead)
    {
    }
    using IReader::ReadBlock;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override
    {
        if (++m_reads == m_atRead)
        {
            project.SetMaxCacheSize(1);
            project.SetMinCacheSize(1);
        }
        return SyntheticReader::ReadBlock(offset, size, frame);
    }
    Project project;

private:
    int m_atRead;
    std::atomic<int> m_reads{0};
};

// A conversion that stops half-way, whatever the cause, leaves a project that reopens as an
// interrupted conversion, never as a valid one with missing blocks.
TEST_F(ConversionEdgesTest, AFailedConversionNeverReopensAsValid)
{
    const Volume volume{Raster::R16, {45, 33, 21}, 1, Noise};
    for (const bool arbitrary : {true, false})
    {
        const std::string kind = arbitrary ? "-blocks" : "-planes";
        auto throwing = std::make_shared<SyntheticReader>(volume, arbitrary);
        throwing->throwAtRead = 5;
        const std::string thrown = Convert("throws" + kind, DataProvider(throwing), 2000);
        EXPECT_NE(thrown.find("the disk went away"), std::string::npos) << thrown;

        auto taking = std::make_shared<BudgetTakingReader>(volume, arbitrary, 5);
        const std::string refused = Convert("refused" + kind, DataProvider(taking), 2000,
                                            [&](Project& project, ConversionDriver&) { taking->project = project; });
        taking->project = Project();
        EXPECT_NE(refused.find("Not enough memory"), std::string::npos) << refused;

        for (const std::string& name : {"throws" + kind, "refused" + kind})
        {
            Project project = ProjectIO::OpenProject(Folder(name));
            EXPECT_EQ(project.GetStatus(), ProjectIO::PS_CONVERSION_WAS_INTERRUPTED) << name;
        }
    }
}

// A source that records the most the project's budget had granted, and its limit, at every
// read.
class BudgetWatchingReader : public SyntheticReader
{
public:
    using SyntheticReader::SyntheticReader;
    using IReader::ReadBlock;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override
    {
        const MemoryReserver reserver = project.GetReserver();
        uint64_t used = reserver.GetUsed();
        for (uint64_t seen = mostUsed.load(); used > seen && !mostUsed.compare_exchange_weak(seen, used);)
            ;
        const uint64_t limit = reserver.GetLimit();
        for (uint64_t seen = highestLimit.load(); limit > seen && !highestLimit.compare_exchange_weak(seen, limit);)
            ;
        return SyntheticReader::ReadBlock(offset, size, frame);
    }
    Project project;
    std::atomic<uint64_t> mostUsed{0};
    std::atomic<uint64_t> highestLimit{0};
};

// Under a RAM limit the project's budget stays at the limit, block by block and plane by
// plane: blocks shrink and the slab is split so that the conversion fits, and its result is
// the same pyramid. A limit below what one step needs is an error that says so.
TEST_F(ConversionEdgesTest, ARamLimitBoundsTheBudget)
{
    const Volume volume{Raster::R16, {160, 120, 96}, 1, Noise}; // 3.5 MiB
    const uint64_t limit = 1u << 20;
    for (const bool arbitrary : {true, false})
    {
        const std::string name = arbitrary ? "limited-blocks" : "limited-planes";
        auto reader = std::make_shared<BudgetWatchingReader>(volume, arbitrary);
        const std::string error = Convert(name, DataProvider(reader), 0,
                                          [&](Project& project, ConversionDriver& driver)
                                          {
                                              reader->project = project;
                                              driver.SetRAMLimit(limit);
                                              EXPECT_EQ(driver.GetRAMLimit(), limit);
                                          });
        reader->project = Project();
        ASSERT_EQ(error, "") << name;
        EXPECT_GT(reader->mostUsed.load(), 0u) << name;
        EXPECT_LE(reader->mostUsed.load(), limit) << name;
        EXPECT_EQ(reader->highestLimit.load(), limit) << name;
        Project project = ProjectIO::OpenProject(Folder(name));
        ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID) << name;
        EXPECT_GE(project.GetPyramidHeight(), 2) << name;
        const uint64_t blockBytes = uint64_t(project.GetBlockSize().x) * project.GetBlockSize().y *
                                    project.GetBlockSize().z * 2;
        EXPECT_LE(blockBytes * 24, limit) << name;
        ExpectPyramid(project, 0,
                      ReferencePyramid(volume, 0, project.GetBlockSize(), project.GetPyramidHeight(), false), 2, name);
    }

    // A plane of 2 MiB cannot be read under a limit of 1 MiB.
    const Volume wide{Raster::R16, {1024, 1024, 2}, 1, Noise};
    const std::string error = Convert("too-small", DataProvider(std::make_shared<SyntheticReader>(wide, false)), 0,
                                      [&](Project&, ConversionDriver& driver) { driver.SetRAMLimit(limit); });
    EXPECT_NE(error.find("The RAM limit of 1.0 MiB is below"), std::string::npos) << error;
    EXPECT_EQ(m_recorder->AssertionCount(), 0u);
}
