// The mask octree reader over ".lvk" files written by the blocks-file writer in mask mode:
// point, path and offset arithmetic, boxes assembled across blocks, time points kept apart,
// and broken files refused.

#include <gtest/gtest.h>

#include <cstring>

#include "blocktesting.h"
#include "projectfileio/maskoctreereader.h"
#include "projectfileio/projectio.h"

using namespace ProjectIO;
namespace fs = std::filesystem;

namespace
{

const glm::ivec3 Block(8, 8, 4);
const int Height = 2;

// Mask voxel (x, y, z) of block (t, p): a region id that tells them apart.
uint16_t MaskVoxel(int t, int p, int x, int y, int z)
{
    return static_cast<uint16_t>(1 + x + 8 * y + 64 * z + 300 * p + 30000 * t);
}

Raster MakeMaskBlock(int t, int p)
{
    Raster block = Raster::ConstructEmpty(Raster::R16, Block);
    for (int z = 0; z < Block.z; ++z)
        for (int y = 0; y < Block.y; ++y)
        {
            auto* row = reinterpret_cast<uint16_t*>(block.GetScanLinePtr(y, z));
            for (int x = 0; x < Block.x; ++x)
                row[x] = MaskVoxel(t, p, x, y, z);
        }
    return block;
}

// Paths of level 2 that get a block at time point 0; time point 1 has only path 9.
bool Stored(int t, int p)
{
    if (t == 1)
        return p == 9;
    return p == 0 || p == 1 || (p >= 9 && p <= 20 && p != 12);
}

class MaskOctreeReaderTest : public LvTest::ProjectFolderTest
{
protected:
    void SetUp() override
    {
        m_lvg = LvTest::CreateFinishedProject(Parent(), "p", Raster::R8, Block, 1, Height);
        m_project = OpenProject(m_lvg);
        Project mask = CreateProject(m_lvg.parent_path(), "p.lvk", true);
        mask.Init(UINT16, SingleChannel, Block, 2, Height);
        for (int t = 0; t < 2; ++t)
            for (int p = 0; p < 73; ++p)
            {
                if (Stored(t, p))
                {
                    EXPECT_TRUE(mask.AddBlock(MakeMaskBlock(t, p), t, p, MemoryReservation(), false));
                }
            }
        mask.FinilizeConversion();
    }

    void InitReader(MaskOctreeReader& reader)
    {
        reader.Init(m_project, UINT16, SingleChannel, Block, 0, Height);
    }

    fs::path m_lvg;
    Project m_project;
};

// The mask voxel at a point of level 2, from the blocks as written.
uint16_t Expected(int t, glm::ivec3 q)
{
    if (q.x < 0 || q.y < 0 || q.z < 0 || q.x >= 32 || q.y >= 32 || q.z >= 16)
        return 0;
    const glm::ivec3 c = q / Block;
    // Level 2 digits: the high bit of each coordinate picks the root's child, the low bit the
    // grandchild.
    const int high = ((c.x >> 1) & 1) | (((c.y >> 1) & 1) << 1) | (((c.z >> 1) & 1) << 2);
    const int low = (c.x & 1) | ((c.y & 1) << 1) | ((c.z & 1) << 2);
    const int p = 9 + high * 8 + low;
    if (!Stored(t, p))
        return 0;
    const glm::ivec3 v = q - c * Block;
    return MaskVoxel(t, p, v.x, v.y, v.z);
}

} // namespace

TEST_F(MaskOctreeReaderTest, PointsPathsAndOffsets)
{
    MaskOctreeReader reader;
    InitReader(reader);
    ASSERT_TRUE(reader.HasIndex());

    // Level 0: path 0 and offset 0 for any point.
    MaskBlock block = reader.GetBlockByPoint(0, 0, glm::vec3(500, 3, 7));
    EXPECT_EQ(block.offset, glm::vec3(0));
    EXPECT_TRUE(LvTest::SameBytes(block.raster, MakeMaskBlock(0, 0)));

    struct Case
    {
        int level;
        glm::vec3 point;
        int path;
        glm::vec3 offset;
    };
    const Case cases[] = {
        {1, {9, 1, 5}, 1 + 5, {8, 0, 4}},         // x and z upper halves: child 5
        {2, {0, 0, 0}, 9, {0, 0, 0}},
        {2, {8, 0, 0}, 10, {8, 0, 0}},
        {2, {16, 0, 0}, 9 + 8, {16, 0, 0}},
        {2, {17, 9, 5}, 9 + 8 + 6, {16, 8, 4}},
        {2, {1000, 1, 1}, 9 + 8 + 1, {24, 0, 0}}, // beyond the grid on x: the last block on x
        {2, {-5, 9, 1}, 9 + 2, {0, 8, 0}},        // negative x: the first block on x
    };
    for (const Case& c : cases)
    {
        block = reader.GetBlockByPoint(0, c.level, c.point);
        EXPECT_EQ(block.offset, c.offset) << c.path;
        if (Stored(0, c.path))
        {
            EXPECT_TRUE(LvTest::SameBytes(block.raster, MakeMaskBlock(0, c.path))) << c.path;
        }
        else
        {
            EXPECT_FALSE(block.raster.Valid()) << c.path;
        }
        const int first = c.level == 1 ? 1 : 9;
        EXPECT_EQ(reader.GetBlockOffset(c.level, c.path - first), c.offset) << c.path;
    }
    EXPECT_EQ(reader.GetBlockOffset(0, 5), glm::vec3(0));
    EXPECT_EQ(reader.GetBlockOffset(-1, 5), glm::vec3(0));

    // Time points are kept apart.
    EXPECT_TRUE(reader.GetBlockByPoint(1, 2, {0, 0, 0}).raster.Valid());
    EXPECT_FALSE(reader.GetBlockByPoint(1, 2, {8, 0, 0}).raster.Valid());
    EXPECT_TRUE(LvTest::SameBytes(reader.GetBlockByPoint(1, 2, {0, 0, 0}).raster, MakeMaskBlock(1, 9)));
}

TEST_F(MaskOctreeReaderTest, CustomBoxesEqualAnAssemblyOfTheWrittenBlocks)
{
    MaskOctreeReader reader;
    InitReader(reader);
    struct Box
    {
        glm::ivec3 origin;
        glm::ivec3 size;
    };
    const Box boxes[] = {{{0, 0, 0}, {32, 32, 16}}, {{5, 3, 2}, {13, 11, 7}}, {{20, 20, 10}, {20, 20, 10}},
                         {{-4, -4, -2}, {10, 10, 5}}};
    for (int t = 0; t < 2; ++t)
        for (const Box& box : boxes)
        {
            const Raster raster = reader.GetCustomBlock(t, 2, glm::vec3(box.origin), glm::vec3(box.size));
            ASSERT_TRUE(raster.Valid());
            ASSERT_EQ(raster.GetSize(), box.size);
            int wrong = 0;
            for (int z = 0; z < box.size.z; ++z)
                for (int y = 0; y < box.size.y; ++y)
                {
                    const auto* row = reinterpret_cast<const uint16_t*>(const_cast<Raster&>(raster).GetScanLinePtr(y, z));
                    for (int x = 0; x < box.size.x; ++x)
                        wrong += row[x] != Expected(t, box.origin + glm::ivec3(x, y, z));
                }
            EXPECT_EQ(wrong, 0) << "t " << t << " origin " << box.origin.x;
        }
}

TEST_F(MaskOctreeReaderTest, BrokenAndMissingFilesAreRefused)
{
    const fs::path lvk = m_lvg.parent_path() / "p.lvk";
    const std::string good = LvTest::ReadWholeFile(lvk);

    // Cut short: no index trailer.
    LvTest::WriteWholeFile(lvk, good.substr(0, good.size() - 3));
    {
        MaskOctreeReader reader;
        InitReader(reader);
        EXPECT_FALSE(reader.HasIndex());
        EXPECT_EQ(m_recorder->CountAssertions("Lvk file is broken."), 1u);
        EXPECT_FALSE(reader.GetBlockByPoint(0, 2, {0, 0, 0}).raster.Valid());
        // Without an index there is nothing to place blocks by: zero offsets.
        EXPECT_EQ(reader.GetBlockByPoint(0, 2, {9, 0, 0}).offset, glm::vec3(0, 0, 0));
        EXPECT_FALSE(reader.GetBlock(0, 9, MemoryReservation()).Valid());
    }

    // Another magic.
    std::string other = good;
    other[0] = 'x';
    LvTest::WriteWholeFile(lvk, other);
    {
        MaskOctreeReader reader;
        InitReader(reader);
        EXPECT_FALSE(reader.HasIndex());
    }

    // A record whose payload size is not one block's: refused, not wrapped as a block.
    std::string resized = good;
    const uint64_t record = LvTest::ReadStoredIndex(lvk).offsets[0]; // the record of (0, 0)
    ASSERT_NE(record, 0u);
    const uint32_t smaller = 16;
    std::memcpy(&resized[record + 4], &smaller, 4);
    LvTest::WriteWholeFile(lvk, resized);
    {
        MaskOctreeReader reader;
        InitReader(reader);
        ASSERT_TRUE(reader.HasIndex());
        EXPECT_FALSE(reader.GetBlockByPoint(0, 0, {0, 0, 0}).raster.Valid());
        EXPECT_GE(m_recorder->CountAssertions("Failed to read block"), 1u);
        EXPECT_TRUE(reader.GetBlockByPoint(0, 1, {0, 0, 0}).raster.Valid());
    }

    // No file at all.
    fs::remove(lvk);
    MaskOctreeReader reader;
    InitReader(reader);
    EXPECT_FALSE(reader.HasIndex());
    EXPECT_FALSE(reader.GetCustomBlock(0, 2, {0, 0, 0}, {4, 4, 4}).GetData()[0]);
    EXPECT_FALSE(fs::exists(lvk));
}
