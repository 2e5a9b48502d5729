/*
 * Tests the table that maps a block, given by frame and path, to its record's offset in the blocks
 * file. Resize sizes parallel arrays of offsets, cached rasters and stamps; LinearId turns the
 * pair into one slot of them, and the accessors go through that slot. WriteBlockIndex and
 * ReadBlockIndex carry the offsets through a file, while stamps are rebuilt on reading. The
 * failure cases check both the report and that the earlier table survives.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "projectfileio/blockindex.h"
#include "sbframework/sbfilesystem/filehandle.h"
#include "sbframework/sbfilesystem/memoryfile.h"
#include "testsupport.h"

using namespace ProjectIO;

TEST(BlockIndex, SizesFollowTheTree)
{
    LvTest::ScopedLogCapture log;
    struct Case
    {
        int height, frames, nodes, capacity;
    };
    // Nodes are the sum of 8^level up to the height, and capacity is the smallest power of two
    // holding frames * nodes: height 2 gives 1 + 8 + 64 = 73, so two frames need 146 slots and get
    // 256.
    const Case cases[] = {{0, 3, 1, 4}, {1, 1, 9, 16}, {2, 1, 73, 128}, {2, 2, 73, 256}, {3, 1, 585, 1024}};
    for (const Case& c : cases)
    {
        BlockIndex index;
        ASSERT_TRUE(index.Resize(8, c.frames, c.height));
        EXPECT_EQ(index.nodesPerFrame, c.nodes) << c.height;
        EXPECT_EQ(index.capacity, c.capacity) << c.height;
        EXPECT_EQ(index.offsets.size(), static_cast<size_t>(c.capacity));
        EXPECT_EQ(index.cachedRasters.size(), static_cast<size_t>(c.capacity));
        EXPECT_EQ(index.stamps.size(), static_cast<size_t>(c.capacity));
        EXPECT_EQ(index.stamps.back(), STAMP_NOT_IN_MEMORY);
    }
    EXPECT_NE(log.Text().find("Creating index table sized for 128 blocks."), std::string::npos);

    BlockIndex index;
    ASSERT_TRUE(index.Resize(8, 2, 2));
    // 1 * 73 + 5 = 78. After the shrink the same pair would map to 1 * 9 + 5 = 14, so the kept
    // offset is checked by its raw slot.
    EXPECT_EQ(index.LinearId(1, 5), 78);
    index.offsets[index.LinearId(1, 5)] = 4242;
    // Shrinking keeps the table and its offsets but takes the new nodes-per-frame value.
    ASSERT_TRUE(index.Resize(8, 1, 1));
    EXPECT_EQ(index.capacity, 256);
    EXPECT_EQ(index.nodesPerFrame, 9);
    EXPECT_EQ(index.offsets[78], 4242u);
}

TEST(BlockIndex, OutOfRangeAccessIsReportedAndHarmless)
{
    LvTest::ScopedDialogRecorder recorder;
    LvTest::ScopedLogCapture log;
    BlockIndex index;
    ASSERT_TRUE(index.Resize(8, 1, 1));
    EXPECT_EQ(index.GetOffset(0, 3), 0u);
    EXPECT_NE(log.Text().find("tried to get offset of block at path 3, but it was zero."), std::string::npos);

    index.StampAt(0, 2) = 17;
    EXPECT_EQ(index.stamps[2], 17);
    index.StampAt(1, 7) = 5; // entry 16 of 16
    index.CachedRasterAt(0, -1) = Raster::ConstructEmpty(Raster::R8, {2, 2, 2});
    EXPECT_EQ(index.GetOffset(3, 0), 0u);
    // Slots 16, -1 and 27 each assert; the zero offset read earlier is only logged.
    EXPECT_EQ(recorder->CountAssertions("Out of index."), 3u);
    for (const int64_t stamp : index.stamps)
        EXPECT_TRUE(stamp == STAMP_NOT_IN_MEMORY || stamp == 17);
}

TEST(BlockIndex, TooLargeATableIsRefused)
{
    LvTest::ScopedDialogRecorder recorder;
    BlockIndex index;
    ASSERT_TRUE(index.Resize(8, 1, 1));
    // Height 10 has 1,227,133,513 nodes per frame: more than 2^30 entries.
    EXPECT_FALSE(index.Resize(8, 1, 10));
    // 4681 nodes * 1,000,000 frames is 4,681,000,000, which wrapped to 32 bits would be
    // 386,032,704 and pass the limit.
    EXPECT_FALSE(index.Resize(8, 1000000, 4));
    EXPECT_EQ(recorder->CountAssertions("Something went wrong, index is too big."), 2u);
    EXPECT_EQ(index.capacity, 16);
    EXPECT_EQ(index.nodesPerFrame, 9);
}

TEST(BlockIndex, WrittenAndReadBack)
{
    BlockIndex index;
    ASSERT_TRUE(index.Resize(8, 1, 1));
    for (int p = 0; p < 9; ++p)
        index.offsets[p] = 36 + 100 * p;
    index.indexOffset = 1000;
    MemoryFileAppenable* memory = new MemoryFileAppenable();
    SB::FileHandle file(memory, "index");
    WriteBlockIndex(file, index);
    // Three 4-byte counts, the 8-byte index offset and the 4-byte magic word make 24; sixteen
    // 8-byte offsets follow the capacity, not the nine nodes in use.
    EXPECT_EQ(file.GetSize(), 24u + 8 * 16);

    const std::vector<uint8_t> bytes(static_cast<const uint8_t*>(file.GetPointerConst()),
                                     static_cast<const uint8_t*>(file.GetPointerConst()) + file.GetSize());
    BlockIndex back;
    SB::FileHandle reader(new MemoryFileNoCopy(bytes.data(), bytes.size()), "index");
    ASSERT_TRUE(back.offsets.empty());
    ASSERT_TRUE(ReadBlockIndex(reader, back));
    EXPECT_EQ(back.offsets, index.offsets);
    EXPECT_EQ(back.capacity, 16);
    EXPECT_EQ(back.nodesPerFrame, 9);
    EXPECT_EQ(back.indexOffset, 1000u);
    EXPECT_EQ(back.stamps.size(), 16u);

    // Damaged tables are refused without touching the index: a count that does not fit the
    // file, a count that differs from the capacity, a wrong magic word.
    auto refused = [&](std::vector<uint8_t> damaged)
    {
        BlockIndex target = back;
        SB::FileHandle damagedFile(new MemoryFileNoCopy(damaged.data(), damaged.size()), "index");
        EXPECT_FALSE(ReadBlockIndex(damagedFile, target));
        EXPECT_EQ(target.offsets, back.offsets);
    };
    std::vector<uint8_t> patched = bytes;
    const int32_t huge = 0x3FFFFFFF;
    // Capacity and count are patched alike, so they still agree and only the file's length can
    // expose them.
    std::memcpy(patched.data(), &huge, 4);
    std::memcpy(patched.data() + 8, &huge, 4);
    refused(patched);
    patched = bytes;
    // Fifteen offsets would fit the file, so only the mismatch with capacity 16 is left to refuse.
    const int32_t fewer = 15;
    std::memcpy(patched.data() + 8, &fewer, 4);
    refused(patched);
    patched = bytes;
    patched.back() ^= 1;
    refused(patched);
    refused(std::vector<uint8_t>(bytes.begin(), bytes.end() - 1));
}
