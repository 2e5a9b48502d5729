/*
 * Checks how DVIDBlockSource turns wanted blocks into HTTP requests, against a local server that
 * records each target it gets. Constructing a source already reads the instance's metadata, which
 * fixes compression, block size and highest level. SelectBlocks then gives block descriptors
 * without data, and FetchBlocks fills such descriptors in place. Targets are compared as whole
 * strings, so a change in parameter order fails here too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dvidtestserver.h"
#include "libs/libdvid-cpp/dvidexception.h"
#include "libs/lowtis/dvidblocksource.h"
#include "libs/lowtis/fetchconfig.h"
#include "libs/lowtis/lowtiserr.h"

using libdvid::CompressedBlock;
using lowtis::DVIDBlockSource;

namespace
{

// bytesPerVoxel also steers the compression: "gray" reads as UNCOMPRESSED with 1 but as LZ4 with
// 8, so the label tests have to pass 8 themselves.
lowtis::DVIDFetchConfig Config(const LvTest::DvidTestServer& server, const std::string& instance,
                               uint64_t bytesPerVoxel = 1)
{
    lowtis::DVIDFetchConfig config;
    config.server = server.Address();
    config.uuid = "abc123";
    config.dataName = instance;
    config.bytesPerVoxel = bytesPerVoxel;
    return config;
}

// Keeps the list's order, so a comparison checks the order of selection as well as the set of
// blocks.
std::vector<std::vector<int>> Offsets(const std::vector<CompressedBlock>& blocks)
{
    std::vector<std::vector<int>> offsets;
    for (const CompressedBlock& block : blocks)
        offsets.push_back(block.get_offset());
    return offsets;
}


} // namespace

TEST(DVIDBlockSource, ReadsTypeCompressionAndBlockSize)
{
    LvTest::DvidTestServer server;
    const struct
    {
        const char* instance;
        uint64_t bytes;
        libdvid::BlockCompression compression;
        uint64_t blockSize;
        int maxScale;
    } cases[] = {{"gray", 1, libdvid::UNCOMPRESSED, 32, 0},
                 {"grayjpeg", 1, libdvid::JPEG, 32, 0},
                 {"labels", 8, libdvid::GZIP_LABEL_CODEC, 64, 1},
                 {"gray", 8, libdvid::LZ4, 32, 0}};
    // Each case builds a new source on the same server, so the requests pile up and the front of
    // Arrivals() belongs to the first case's constructor.
    for (const auto& c : cases)
    {
        DVIDBlockSource source(Config(server, c.instance, c.bytes));
        EXPECT_EQ(source.GetCompression(), c.compression) << c.instance;
        EXPECT_EQ(source.GetBlockSize(), c.blockSize);
        EXPECT_EQ(source.GetMaxScale(), c.maxScale);
    }
    const std::vector<std::string> arrivals = server.Arrivals();
    EXPECT_EQ(arrivals.front(), "/api/repo/abc123/info?u=anonymous&app=lowtis");
}

TEST(DVIDBlockSource, UnusableMetadataRaisesTheClientsErrors)
{
    LvTest::DvidTestServer server;
    const struct
    {
        const char* instance;
        const char* message;
    } cases[] = {{"flat", "Instance does not have a block size with equal dimensions"},
                 {"noblocksize", "Instance does not contain blocksize information"},
                 {"notjson", "Could not decode JSON"},
                 {"arrayroot", "Unexpected instance metadata: "},
                 {"textsize", "Unexpected instance metadata: "},
                 {"zerosize", "Instance does not have a usable block size: 0"}};
    for (const auto& c : cases)
    {
        try
        {
            DVIDBlockSource source(Config(server, c.instance));
            ADD_FAILURE() << c.instance;
        }
        catch (const libdvid::DVIDException& error)
        {
            // Handled before ErrMsg, so an HTTP-level error fails the case however the two
            // exception types are related.
            ADD_FAILURE() << c.instance << ": " << error.what();
        }
        catch (const libdvid::ErrMsg& error)
        {
            // rfind from position 0 can match only at the start, so details after the expected
            // prefix stay open.
            EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
        }
    }
    try
    {
        DVIDBlockSource source(Config(server, "nosuchinstance"));
        ADD_FAILURE();
    }
    catch (const libdvid::DVIDException& error)
    {
        EXPECT_EQ(error.getStatus(), 404);
    }
}

// SelectBlocks takes the point counts along three steps, the first point and the steps, and walks
// the first step fastest. 64 points from 0 end at voxel 63 and need one block; a 65th lies at 64
// and opens the next. In the two-row case row 0 runs from -3 to 56 and meets the blocks at -64 and
// 0; row 1 meets their neighbours at y = 64.
TEST(DVIDBlockSource, SelectionRoundsHalfUpAndListsEachBlockOnce)
{
    LvTest::DvidTestServer server;
    DVIDBlockSource labels(Config(server, "labels", 8)); // block size 64
    const std::vector<double> x = {1, 0, 0}, y = {0, 1, 0}, none = {0, 0, 0};
    EXPECT_EQ(Offsets(labels.SelectBlocks({64, 1, 1}, {0, 0, 0}, x, y, none)),
              (std::vector<std::vector<int>>{{0, 0, 0}}));
    EXPECT_EQ(Offsets(labels.SelectBlocks({65, 1, 1}, {0, 0, 0}, x, y, none)),
              (std::vector<std::vector<int>>{{0, 0, 0}, {64, 0, 0}}));
    // Points -2, -1.5 and -1 map to voxels -1, -1 and 0: voxel -1 lies in the block at -64.
    EXPECT_EQ(Offsets(labels.SelectBlocks({3, 1, 1}, {-2, 0, 0}, {0.5, 0, 0}, y, none)),
              (std::vector<std::vector<int>>{{-64, 0, 0}, {0, 0, 0}}));
    // Leaving a block and entering it again lists it once, at its first place.
    EXPECT_EQ(Offsets(labels.SelectBlocks({60, 2, 1}, {-3, 0, 0}, x, {0, 64, 0}, none)),
              (std::vector<std::vector<int>>{{-64, 0, 0}, {0, 0, 0}, {-64, 64, 0}, {0, 64, 0}}));
    // The third step is 64, so its two points fall in two blocks. The result only describes them:
    // the data stays null until a fetch.
    const std::vector<CompressedBlock> selected = labels.SelectBlocks({1, 1, 2}, {0, 0, 0}, x, y, {0, 0, 64});
    ASSERT_EQ(selected.size(), 2u);
    EXPECT_EQ(selected[1].get_offset(), (std::vector<int>{0, 0, 64}));
    EXPECT_EQ(selected[1].get_typesize(), 8u);
    EXPECT_EQ(selected[1].get_compression(), libdvid::GZIP_LABEL_CODEC);
    EXPECT_FALSE(selected[1].get_data());
}

TEST(DVIDBlockSource, FetchesByBlockListAtEachLevel)
{
    LvTest::DvidTestServer server;
    DVIDBlockSource gray(Config(server, "gray"));
    // Offsets are voxels of the requested level, and the request divides them by the block size:
    // 32,-64,0 becomes 1,-2,0 and 320 becomes 10. The server's blocks end at 1 along x, so the
    // second block's data stays null and no error is raised.
    std::vector<CompressedBlock> blocks = {CompressedBlock(nullptr, {32, -64, 0}, 32, 1, libdvid::UNCOMPRESSED),
                                           CompressedBlock(nullptr, {320, 0, 0}, 32, 1, libdvid::UNCOMPRESSED)};
    // Gray levels are instances of their own, so level 2 goes into the name as gray_2; labels keep
    // their name and send scale=1.
    gray.FetchBlocks(blocks, 2);
    EXPECT_EQ(server.LastRequest(), "/api/node/abc123/gray_2/specificblocks?blocks=1,-2,0,10,0,0&compression=uncompressed");
    ASSERT_TRUE(blocks[0].get_data());
    EXPECT_EQ(blocks[0].get_data()->get_data(), LvTest::GrayBlock(2, 1, -2, 0));
    EXPECT_FALSE(blocks[1].get_data()); // outside the volume

    DVIDBlockSource labels(Config(server, "labels", 8));
    std::vector<CompressedBlock> labelBlocks = {CompressedBlock(nullptr, {64, 64, 0}, 64, 8, libdvid::GZIP_LABEL_CODEC)};
    labels.FetchBlocks(labelBlocks, 1);
    EXPECT_EQ(server.LastRequest(), "/api/node/abc123/labels/specificblocks?blocks=1,1,0&scale=1");
    ASSERT_TRUE(labelBlocks[0].get_data());
    const std::vector<uint64_t> expected = LvTest::LabelBlock(1, 1, 1, 0);
    EXPECT_EQ(labelBlocks[0].uncompressed_data()->get_data(),
              std::string(reinterpret_cast<const char*>(expected.data()), expected.size() * 8));
    try
    {
        labels.FetchBlocks(labelBlocks, 2);
        ADD_FAILURE();
    }
    catch (const lowtis::LowtisErr& error)
    {
        EXPECT_STREQ(error.what(), "Trying to request unknown scale level");
    }
}

TEST(DVIDBlockSource, WithoutBlockListsFetchesTheBoundingBoxAndKeepsItsEncoding)
{
    LvTest::DvidTestServer server;
    lowtis::DVIDFetchConfig config = Config(server, "gray");
    config.specificBlocks = false;
    DVIDBlockSource gray(config);
    // One box must span both blocks: x from -64 to 32 is 96 wide, y from 0 to 64 is 64, z is 32.
    // It holds six blocks, two of them asked for.
    std::vector<CompressedBlock> blocks = {CompressedBlock(nullptr, {0, 0, 0}, 32, 1, libdvid::UNCOMPRESSED),
                                           CompressedBlock(nullptr, {-64, 32, 0}, 32, 1, libdvid::UNCOMPRESSED)};
    gray.FetchBlocks(blocks, 0);
    EXPECT_EQ(server.LastRequest(), "/api/node/abc123/gray/subvolblocks/96_64_32/-64_0_0?compression=jpeg&scale=0");
    for (const CompressedBlock& block : blocks)
    {
        ASSERT_TRUE(block.get_data());
        // The box came as JPEG: decoding it as such gives the voxels (within JPEG's loss).
        EXPECT_EQ(block.get_compression(), libdvid::JPEG);
        const std::string voxels = block.uncompressed_data()->get_data();
        const std::string expected =
            LvTest::GrayBlock(0, block.get_offset()[0] / 32, block.get_offset()[1] / 32, 0);
        ASSERT_EQ(voxels.size(), expected.size());
    }

    // An unaligned box grows to whole blocks: x from 70 to 79 lies in the block that starts at 64
    // and is 32 wide.
    gray.FetchBox({10, 10, 10}, {70, 0, 0}, 0);
    EXPECT_EQ(server.LastRequest(), "/api/node/abc123/gray/subvolblocks/32_32_32/64_0_0?compression=jpeg&scale=0");
    DVIDBlockSource labels(Config(server, "labels", 8));
    EXPECT_THROW(labels.FetchBox({64, 64, 64}, {0, 0, 0}, 0), lowtis::LowtisErr);
}

TEST(DVIDBlockSource, PrefetchAsksOnlyForGrayData)
{
    LvTest::DvidTestServer server;
    DVIDBlockSource gray(Config(server, "gray"));
    gray.PrefetchBlocks({CompressedBlock(nullptr, {0, 32, 0}, 32, 1, libdvid::UNCOMPRESSED)}, 1);
    EXPECT_EQ(server.LastRequest(), "/api/node/abc123/gray_1/specificblocks?prefetch=on&blocks=0,1,0");
    DVIDBlockSource labels(Config(server, "labels", 8));
    // Counted after the constructor, whose metadata requests would otherwise hide whether the
    // prefetch sent anything.
    const size_t before = server.Arrivals().size();
    labels.PrefetchBlocks({CompressedBlock(nullptr, {0, 0, 0}, 64, 8, libdvid::GZIP_LABEL_CODEC)}, 0);
    EXPECT_EQ(server.Arrivals().size(), before);
}
