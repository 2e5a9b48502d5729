/*
 * Tests the block cache's expiry, eviction and byte count without a server, on a clock that moves
 * only when a test changes it. Store stamps an entry with the current second; Lookup compares that
 * stamp with the expiry, and passing the size bound evicts by the median stamp.
 */
#include <gtest/gtest.h>

#include <string>

#include "libs/libdvid-cpp/binarydata.h"
#include "libs/lowtis/sliceblockcache.h"

using lowtis::BlockCoords;
using lowtis::SliceBlockCache;

namespace
{

libdvid::CompressedBlock Block(int x, size_t bytes)
{
    return libdvid::CompressedBlock(bytes ? libdvid::BinaryData::create(std::string(bytes, 'v')) : nullptr,
                                    {x, 0, 0}, 64, 1, libdvid::UNCOMPRESSED);
}

// The cache's clock reads now through the captured this, so an instance must stay where it was
// built: a copy's clock would still read the original.
struct ClockedCache
{
    SliceBlockCache cache;
    int64_t now = 1000;
    ClockedCache()
    {
        cache.SetClock([this] { return now; });
    }
    bool Has(int x, int scale = 0)
    {
        // Starts at offset -1, so a hit counts only if Lookup really replaced the block.
        libdvid::CompressedBlock out = Block(-1, 0);
        return cache.Lookup(BlockCoords{x, 0, 0, scale}, out) && out.get_offset()[0] == x;
    }
};

} // namespace

TEST(SliceBlockCache, ExpiryCountsWholeSecondsSinceTheStore)
{
    ClockedCache c;
    c.cache.Store(Block(0, 10), 0);
    c.cache.Store(Block(64, 0), 0); // a block the server does not have is kept too
    EXPECT_TRUE(c.Has(0));
    EXPECT_TRUE(c.Has(64));
    EXPECT_FALSE(c.Has(0, 1)); // another level is another entry
    c.now += 100000;
    EXPECT_TRUE(c.Has(0)); // expiry 0: never

    c.cache.SetExpirySeconds(120);
    c.cache.Store(Block(0, 10), 0);
    c.now += 119;
    EXPECT_TRUE(c.Has(0));
    c.now += 1;
    EXPECT_FALSE(c.Has(0));
    EXPECT_EQ(c.cache.Count(), 2u); // expired, not removed
}

TEST(SliceBlockCache, PassingTheBoundEvictsWhatIsOlderThanTheMedian)
{
    ClockedCache c;
    c.cache.SetMaxMegabytes(1);
    for (int i = 0; i < 3; ++i)
    {
        c.cache.Store(Block(64 * i, 600000), 0);
        ++c.now;
    }
    EXPECT_EQ(c.cache.Count(), 3u); // 1.8 MB: 1 whole megabyte, not above the bound
    // 2.4 MB makes two whole megabytes, which passes the bound of 1.
    c.cache.Store(Block(192, 600000), 0);
    // Stamps 1000 to 1003: the median 1002 keeps the two newest.
    EXPECT_EQ(c.cache.Count(), 2u);
    EXPECT_FALSE(c.Has(0));
    EXPECT_FALSE(c.Has(64));
    EXPECT_TRUE(c.Has(128));
    EXPECT_TRUE(c.Has(192));
    EXPECT_EQ(c.cache.ByteTotal(), 1200000u);
}

TEST(SliceBlockCache, EntriesOfOneSecondAreNeverSplit)
{
    ClockedCache c;
    c.cache.SetMaxMegabytes(1);
    for (int i = 0; i < 5; ++i)
        c.cache.Store(Block(64 * i, 600000), 0);
    EXPECT_EQ(c.cache.Count(), 5u);
    EXPECT_EQ(c.cache.ByteTotal(), 3000000u);
    ++c.now;
    c.cache.Store(Block(320, 600000), 0); // median is the old second: nothing older
    EXPECT_EQ(c.cache.Count(), 6u);
    ++c.now;
    // The first three small stores remove nothing: with nine entries the middle one, index 4, is
    // still stamped 1000. The tenth moves the middle to index 5, stamped 1001, and the five older
    // blocks go.
    c.cache.Store(Block(384, 10), 0);
    c.cache.Store(Block(448, 10), 0);
    c.cache.Store(Block(512, 10), 0);
    c.cache.Store(Block(576, 10), 0);
    // Stamps: five at 1000, one at 1001, four at 1002: the median is 1001.
    EXPECT_EQ(c.cache.Count(), 5u);
    EXPECT_EQ(c.cache.ByteTotal(), 600040u);
}

TEST(SliceBlockCache, StoringAgainReplacesTheBytesCounted)
{
    ClockedCache c;
    c.cache.Store(Block(0, 100), 0);
    c.cache.Store(Block(0, 30), 0);
    c.cache.Store(Block(0, 0), 1);
    EXPECT_EQ(c.cache.ByteTotal(), 30u);
    c.cache.Store(Block(0, 0), 0);
    EXPECT_EQ(c.cache.ByteTotal(), 0u);
    c.cache.Store(Block(64, 7), 0);
    c.now += 5;
    // The stamps are 1000 and the limit is 1005, so all three entries go, those without data
    // included.
    c.cache.EvictOlderThan(c.now);
    EXPECT_EQ(c.cache.Count(), 0u);
    EXPECT_EQ(c.cache.ByteTotal(), 0u);
}
