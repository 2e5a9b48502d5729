// Mutation fuzzing of the vendor container readers (LIF, CZI): valid files written by the
// tests' writers are damaged with fixed seeds; opening and reading every plane must return
// (failing is fine) without a crash, a sanitizer report or an allocation beyond what such
// small files could need.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/voxels/dataprovider.h"
#include "foundation/voxels/readerfactory.h"
#include "fuzzsupport.h"
#include "testsupport.h"
#include "../foundation/voxels/vendorfiles.h"
#include "../foundation/voxels/vendortesthelpers.h"

namespace
{

// Opens the bytes as a file and reads every plane of every frame.
bool ReadAll(const std::string& path, const std::string& bytes, DataProvider (*open)(std::string))
{
    // The readers are given a path rather than a buffer, so each variant is written to the one
    // scratch file first, replacing the variant before it.
    LvTest::WriteWholeFile(path, bytes);
    DataProvider provider = open(path);
    const glm::ivec3 size = provider.GetSize();
    // A refused file is an accepted outcome, told by false. The size and channel checks come
    // before the loops, since a damaged header may leave a provider that has no voxels to ask for.
    if (!provider.Valid() || glm::any(glm::lessThan(size, glm::ivec3(1))) || provider.GetChannelsCount() == 0)
        return false;
    // Each plane is asked for as a block one voxel deep, for z from 0 to size.z - 1. The voxels
    // are dropped, as damaged files have no expected values; what counts is that the calls return.
    for (int frame = 0; frame < provider.GetFrameCount(); ++frame)
        for (int z = 0; z < size.z; ++z)
            provider.ReadBlock({0, 0, z}, {size.x, size.y, 1}, frame);
    return true;
}

} // namespace

TEST(VendorFuzz, LifFiles)
{
    LvTest::ScopedLogCapture log;
    LvTest::TempDir dir;
    std::vector<std::string> files;
    VendorFiles::LifRecipe spec;
    // One recipe object is changed step by step, so a setting carries over until it is replaced:
    // the third file keeps version 1 and the RGB8 volume of the second.
    spec.volume = VendorTest::MakeVolume(Raster::RG16, {7, 5, 3}, 2);
    files.push_back(VendorFiles::WriteLif(spec));
    spec.version = 1;
    spec.layout = VendorFiles::LifLayout::ChannelStacks;
    spec.volume = VendorTest::MakeVolume(Raster::RGB8, {6, 4, 2}, 1);
    files.push_back(VendorFiles::WriteLif(spec));
    spec.layout = VendorFiles::LifLayout::Interleaved;
    files.push_back(VendorFiles::WriteLif(spec));
    const std::string path = (dir / "fuzz.lif").string();
    const auto read = [&](const std::string& bytes) { return ReadAll(path, bytes, OpenLIF); };
    // The undamaged files must read in full first. If one were refused, the damaged variants made
    // from it would mostly test the refusal and not the reading.
    for (const std::string& file : files)
        ASSERT_TRUE(read(file));
    // The header fields, then the first memory block's description, entry by entry.
    for (const std::string& file : files)
    {
        uint32_t headerLength = 0;
        // The four bytes are copied out because a uint32_t read straight through the char pointer
        // could be misaligned and would break the aliasing rules.
        std::memcpy(&headerLength, file.data() + 4, 4);
        Fuzz::SweepBoundaries(file, 0, 13, read);
        // The bounds follow from the length stored at offset 4: with a headerLength of 100, the
        // swept bytes run from 108 up to 138.
        Fuzz::SweepBoundaries(file, 8 + headerLength, 8 + headerLength + 30, read);
    }
    uint32_t seed = 310;
    int opened = 0;
    // Each file gets a seed of its own, 310, 311 and 312, so a failure comes back on the next run.
    // A variant read to its last plane adds one to the count.
    for (const std::string& file : files)
        Fuzz::FuzzBytes(file, seed++, 300, [&](const std::string& bytes) { opened += read(bytes); });
    EXPECT_GT(opened, 50) << "the mutated files should still reach the plane reads";
}

TEST(VendorFuzz, CziFiles)
{
    LvTest::ScopedLogCapture log;
    LvTest::TempDir dir;
    std::vector<std::string> files;
    VendorFiles::CziRecipe spec;
    spec.volume = VendorTest::MakeVolume(Raster::RG16, {7, 5, 3}, 2);
    spec.sizeC = 2;
    // The four pieces cover each pairing of time point and channel, with the channel running
    // fastest: (0,0), (0,1), (1,0), (1,1).
    for (int t = 0; t < 2; ++t)
        for (int c = 0; c < 2; ++c)
        {
            VendorFiles::CziPiece piece;
            piece.size = {7, 5, 3};
            piece.channel = c;
            piece.timePoint = t;
            spec.pieces.push_back(piece);
        }
    files.push_back(VendorFiles::WriteCzi(spec));
    VendorFiles::CziRecipe tiles;
    tiles.volume = VendorTest::MakeVolume(Raster::R8, {6, 6, 1}, 1);
    tiles.pixelType = "Gray8";
    for (int i = 0; i < 4; ++i)
    {
        VendorFiles::CziPiece piece;
        // The index is split into column and row: tile 3 gives i % 2 = 1 and i / 2 = 1, so it
        // starts at (3, 3). Together the four 3x3 tiles fill the 6x6 plane without overlap.
        piece.offset = {(i % 2) * 3, (i / 2) * 3, 0};
        piece.size = {3, 3, 1};
        // Odd tiles list their dimensions as XYC and even ones as CTZYX, so a single file holds
        // entries of different lengths and orders.
        piece.letters = i % 2 ? "XYC" : "CTZYX";
        tiles.pieces.push_back(piece);
    }
    files.push_back(VendorFiles::WriteCzi(tiles));
    const std::string path = (dir / "fuzz.czi").string();
    const auto read = [&](const std::string& bytes) { return ReadAll(path, bytes, OpenCZI); };
    for (const std::string& file : files)
        ASSERT_TRUE(read(file));
    for (const std::string& file : files)
    {
        int64_t directory = 0;
        // The directory's position is read from the valid file at byte 84, and the second and
        // third sweeps are placed relative to it. It must be taken per file, as the two files
        // differ in length.
        std::memcpy(&directory, file.data() + 32 + 52, 8);
        Fuzz::SweepBoundaries(file, 32 + 48, 32 + 72, read);
        Fuzz::SweepBoundaries(file, size_t(directory) + 32, size_t(directory) + 32 + 4, read);
        Fuzz::SweepBoundaries(file, size_t(directory) + 160, size_t(directory) + 160 + 32 + 100, read);
        Fuzz::SweepBoundaries(file, 32 + 512 + 32, 32 + 512 + 36, read);
    }
    uint32_t seed = 311;
    int opened = 0;
    for (const std::string& file : files)
        Fuzz::FuzzBytes(file, seed++, 300, [&](const std::string& bytes) { opened += read(bytes); });
    EXPECT_GT(opened, 50) << "the mutated files should still reach the plane reads";
}
