// Block access over a project octree, on a finished project whose blocks hold values that tell
// their node and voxel: block offsets from level indices, locating the block of a point
// (synchronously and through the cache), boxes assembled across blocks and past the volume,
// and the byte maximum of a region.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "conversiontesthelpers.h"
#include "foundation/voxels/blockaccess.h"
#include "projectfileio/projectio.h"
#include "scopedenv.h"
#include "testsupport.h"

using ProjectIO::Project;
namespace fs = std::filesystem;

namespace
{

const glm::ivec3 BlockSize(8, 4, 4);
constexpr int Height = 2;
constexpr int Nodes = 73;

// Value of voxel (x, y, z) of the level in the test project: blocks of a level tile the level's
// volume, so the value depends on the level position only.
uint16_t LevelValue(int level, glm::ivec3 p)
{
    return static_cast<uint16_t>(1000 * level + p.x + 40 * p.y + 700 * p.z);
}

class BlockAccessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        {
            Project project = ProjectIO::CreateProject(Parent(), "tree");
            project.Init(ProjectIO::UINT16, ProjectIO::SingleChannel, BlockSize, 1, Height);
            for (int path = 0; path < Nodes; ++path)
            {
                int level = 0;
                const glm::ivec3 offset = ConversionTest::NodeOffset(path, BlockSize, level);
                Raster block = Raster::ConstructEmpty(Raster::R16, BlockSize);
                for (int z = 0; z < BlockSize.z; ++z)
                    for (int y = 0; y < BlockSize.y; ++y)
                        for (int x = 0; x < BlockSize.x; ++x)
                            ConversionTest::Store(block.GetScanLinePtr(y, z) + 2 * x,
                                                  LevelValue(level, offset + glm::ivec3(x, y, z)), 2);
                ASSERT_TRUE(project.AddBlock(block, 0, path, MemoryReservation(), false));
            }
            project.FinilizeConversion();
            ASSERT_EQ(project.GetStatus(), ProjectIO::PS_CONVERSION_DONE);
        }
        m_project = ProjectIO::OpenProject(Parent() / "tree");
        ASSERT_EQ(m_project.GetStatus(), ProjectIO::PS_VALID);
    }

    fs::path Parent() const { return m_root.Path() / "projects"; }

    // Every voxel of the raster against the level's values, zero outside the level's volume.
    void ExpectBox(const Raster& box, int level, glm::ivec3 position)
    {
        ASSERT_TRUE(box.Valid());
        const glm::ivec3 extent = (1 << level) * BlockSize;
        int wrong = 0;
        for (int z = 0; z < box.GetSize().z; ++z)
            for (int y = 0; y < box.GetSize().y; ++y)
                for (int x = 0; x < box.GetSize().x; ++x)
                {
                    const glm::ivec3 p = position + glm::ivec3(x, y, z);
                    const bool inside = glm::all(glm::lessThan(p, extent));
                    const uint32_t want = inside ? LevelValue(level, p) : 0;
                    wrong += ConversionTest::Load(box.GetScanLinePtr(y, z) + 2 * x, 2) != want ? 1 : 0;
                }
        EXPECT_EQ(wrong, 0) << "level " << level << " box at " << position.x << ", " << position.y << ", "
                            << position.z;
    }

    LvTest::ScopedLumivoxRoot m_root;
    LvTest::ScopedDialogRecorder m_recorder;
    LvTest::ScopedLogCapture m_log;
    Project m_project;
};

} // namespace

// Offsets follow the base-8 digits of the index, most significant first; level 0 is always
// the origin; and every node's offset agrees with the project numbering.
TEST_F(BlockAccessTest, BlockOffsets)
{
    LvTest::ScopedLumivoxRoot root;
    Project wide = ProjectIO::CreateProject(root.Path(), "wide");
    wide.Init(ProjectIO::UINT8, ProjectIO::SingleChannel, glm::ivec3(64), 1, 2);
    // Digits 5 (x and z) then 3 (x and y).
    EXPECT_EQ(GetBlockOffset(wide, 0, 2, 8 * 5 + 3), glm::vec3(192, 64, 128));
    EXPECT_EQ(GetBlockOffset(wide, 0, 0, 17), glm::vec3(0));
    EXPECT_EQ(GetBlockOffset(wide, 0, -1, 5), glm::vec3(0));

    for (int path = 0; path < Nodes; ++path)
    {
        int level = 0;
        const glm::ivec3 offset = ConversionTest::NodeOffset(path, BlockSize, level);
        const int first = (1 << (3 * level)) / 7; // (8^L - 1) / 7
        EXPECT_EQ(GetBlockOffset(m_project, 0, level, path - first), glm::vec3(offset)) << path;
    }
}

// The block holding a point: the first node of the level for the origin, the right node for
// points inside other blocks, the same block whether read synchronously or through the cache.
TEST_F(BlockAccessTest, BlockByPoint)
{
    for (int level = 0; level <= Height; ++level)
    {
        for (const bool synchronous : {true, false})
        {
            const Block origin = GetBlockByPoint(m_project, 0, level, glm::vec3(0), synchronous);
            ASSERT_TRUE(origin.raster.Valid());
            EXPECT_EQ(origin.offset, glm::vec3(0));
            EXPECT_EQ(ConversionTest::Load(origin.raster.GetData(), 2), LevelValue(level, glm::ivec3(0)));
        }
    }
    const glm::vec3 point(19.5f, 6.0f, 13.0f); // level 2: block (2, 1, 3)
    for (const bool synchronous : {true, false})
    {
        const Block block = GetBlockByPoint(m_project, 0, 2, point, synchronous);
        ASSERT_TRUE(block.raster.Valid());
        EXPECT_EQ(block.offset, glm::vec3(16, 4, 12));
        const glm::ivec3 local = glm::ivec3(point) - glm::ivec3(block.offset);
        EXPECT_EQ(ConversionTest::Load(block.raster.GetScanLinePtr(local.y, local.z) + 2 * local.x, 2),
                  LevelValue(2, glm::ivec3(point)));
    }
    // A level outside the pyramid gives nothing, at once.
    EXPECT_FALSE(GetBlockByPoint(m_project, 0, 3, glm::vec3(0), false).raster.Valid());
}

// Boxes across blocks, inside one block, reaching past the volume's far side, at a coarser
// level and starting below 0; the visitor sees each overlapping block once and can stop the
// walk.
TEST_F(BlockAccessTest, CustomBlocks)
{
    struct Case
    {
        int level;
        glm::ivec3 position;
        glm::ivec3 size;
    };
    for (const Case& c :
         {Case{2, {5, 3, 2}, {13, 7, 9}}, Case{2, {9, 1, 1}, {5, 2, 2}}, Case{2, {25, 13, 13}, {12, 6, 6}},
          Case{1, {3, 2, 1}, {11, 5, 6}}, Case{0, {0, 0, 0}, {8, 4, 4}}})
    {
        for (const bool synchronous : {true, false})
        {
            const Raster box =
                GetCustomBlock(m_project, 0, c.level, glm::vec3(c.position), glm::vec3(c.size), synchronous);
            ASSERT_EQ(box.GetSize(), c.size);
            ExpectBox(box, c.level, c.position);
        }
    }

    // Below 0 the box's outside part stays zero and block 0 is placed once, at the offset.
    const Raster shifted = GetCustomBlock(m_project, 0, 2, glm::vec3(-3, 0, 0), glm::vec3(12, 2, 2), true);
    ASSERT_TRUE(shifted.Valid());
    for (int x = 0; x < 12; ++x)
        EXPECT_EQ(ConversionTest::Load(shifted.GetData() + 2 * x, 2), x < 3 ? 0u : LevelValue(2, {x - 3, 0, 0})) << x;

    int pieces = 0;
    EXPECT_TRUE(ReadBoxFromBlocks(m_project, 0, 2, glm::vec3(5, 3, 2), glm::vec3(13, 7, 9), true,
                                  [&](Block&, Raster& piece, glm::vec3& start, glm::vec3& end, glm::vec3&)
                                  {
                                      EXPECT_EQ(piece.GetSize(), glm::ivec3(end - start));
                                      ++pieces;
                                      return true;
                                  }));
    EXPECT_EQ(pieces, 3 * 3 * 3); // x 5..17, y 3..9, z 2..10: three blocks each
    pieces = 0;
    EXPECT_FALSE(ReadBoxFromBlocks(m_project, 0, 2, glm::vec3(0), glm::vec3(32, 16, 16), true,
                                   [&](Block&, Raster&, glm::vec3&, glm::vec3&, glm::vec3&) { return ++pieces < 2; }));
    EXPECT_EQ(pieces, 2);

    EXPECT_FALSE(GetCustomBlock(m_project, 0, 2, glm::vec3(0), glm::vec3(0, 4, 4), true).Valid());
    EXPECT_EQ(m_recorder->AssertionCount(), 0u);
}

// A project that serves no blocks (a finished conversion before it is reopened) gives an
// empty block at once instead of waiting for one that never comes.
TEST_F(BlockAccessTest, NoWaitForAProjectThatServesNothing)
{
    Project done = ProjectIO::CreateProject(Parent(), "done");
    done.Init(ProjectIO::UINT8, ProjectIO::SingleChannel, glm::ivec3(4), 1, 0);
    ASSERT_TRUE(done.AddBlock(Raster::ConstructEmpty(Raster::R8, glm::ivec3(4)), 0, 0, MemoryReservation(), false));
    done.FinilizeConversion();
    ASSERT_EQ(done.GetStatus(), ProjectIO::PS_CONVERSION_DONE);
    ConversionTest::Bounded([&] { EXPECT_FALSE(GetBlockByPoint(done, 0, 0, glm::vec3(1), false).raster.Valid()); },
                            std::chrono::seconds(10));
}

TEST(BlockAccess, MaxValueOfARegion)
{
    Raster raster = Raster::ConstructEmpty(Raster::R8, glm::ivec3(5, 3, 2)); // rows of 8 bytes
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                raster.GetScanLinePtr(y, z)[x] = static_cast<uint8_t>(10 * x + 3 * y + 50 * z);
    EXPECT_EQ(GetMaxValue(raster, glm::ivec3(0), glm::ivec3(5, 3, 2)), 40 + 6 + 50);
    EXPECT_EQ(GetMaxValue(raster, glm::ivec3(1, 1, 0), glm::ivec3(3, 2, 1)), 20 + 3);
    EXPECT_EQ(GetMaxValue(raster, glm::ivec3(2, 1, 1), glm::ivec3(2, 1, 1)), 0);
    // A region reaching past the raster is limited to it.
    EXPECT_EQ(GetMaxValue(raster, glm::ivec3(-4), glm::ivec3(100)), 96);
    EXPECT_EQ(GetMaxValue(Raster(), glm::ivec3(0), glm::ivec3(1)), 0);
}
