// CZI files written after the segment layout (channels, Z stacks, tiles, partial overlaps,
// time points, a compressed sub-block, dimension entries in any order) open with their
// metadata and read back equal to the written voxels; damaged files are refused before their
// counts are trusted.

#include <gtest/gtest.h>

#include <thread>

#include <pugixml.hpp>

#include "foundation/voxels/czireader.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "foundation/voxels/readerfactory.h"
#include "scopedenv.h"
#include "testsupport.h"
#include "vendorfiles.h"
#include "vendortesthelpers.h"

namespace fs = std::filesystem;
using VendorFiles::CziPiece;
using VendorFiles::CziRecipe;

namespace
{

using VendorTest::MakeVolume;

using VendorFiles::Whole;

// Tiles of at most `tile` pixels covering every plane of every channel.
std::vector<CziPiece> Tiled(const ConversionTest::Volume& volume, glm::ivec2 tile)
{
    std::vector<CziPiece> pieces;
    for (int c = 0; c < volume.Channels(); ++c)
        for (int z = 0; z < volume.size.z; ++z)
            for (int y = 0; y < volume.size.y; y += tile.y)
                for (int x = 0; x < volume.size.x; x += tile.x)
                {
                    CziPiece piece;
                    piece.offset = {x, y, z};
                    piece.size = {std::min(tile.x, volume.size.x - x), std::min(tile.y, volume.size.y - y), 1};
                    piece.channel = c;
                    pieces.push_back(piece);
                }
    return pieces;
}

std::shared_ptr<CZIReader> OpenReader(const fs::path& path, const std::string& bytes, bool* opened = nullptr)
{
    LvTest::WriteWholeFile(path, bytes);
    auto reader = std::make_shared<CZIReader>();
    const bool result = reader->OpenFile(path.string());
    if (opened)
        *opened = result;
    return reader;
}

} // namespace

TEST(CZIReader, SegmentKinds)
{
    struct Case
    {
        const char id[16];
        int kind;
    };
    const Case cases[] = {
        {"ZISRAWFILE", 0},     {"ZISRAWDIRECTORY", 1}, {"ZISRAWSUBBLOCK", 2}, {"ZISRAWMETADATA", 3},
        {"ZISRAWATTACH", 4},   {"ZISRAWATTDIR", 5},    {"DELETED", 6},        {"DELETEDX", 7},
        {"ZISRAWFIL", 7},      {"", 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetCZISegmentType(c.id), c.kind) << c.id;
}

TEST(CZIReader, MetadataSegment)
{
    LvTest::TempDir dir;
    CziRecipe spec;
    spec.volume = MakeVolume(Raster::R16, {8, 6, 2}, 1);
    spec.pieces = Whole(spec.volume, 2);
    const std::string bytes = VendorFiles::WriteCzi(spec);
    LvTest::WriteWholeFile(dir / "m.czi", bytes);
    SB::FileHandle file = SB::FileSystem::OpenFile((dir / "m.czi").string(), SB::IFile::FILE_READ, SB::Location::WorkingDir);
    int64_t metadata = 0;
    std::memcpy(&metadata, &bytes[32 + 60], 8);

    testing::internal::CaptureStdout();
    auto document = ReadCZIMetadata(file, metadata);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(document);
    EXPECT_STREQ(document->child("ImageDocument").child("Metadata").child("Information").child("Image").child_value("SizeX"),
                 "8");
    // From the first sub-block's position: one warning, whatever parses.
    testing::internal::CaptureStdout();
    ReadCZIMetadata(file, metadata + 32 + 256 + int64_t(VendorFiles::CziMetadata(spec).size()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "WARNING: wrong metadata position.");
    // An XML size beyond the file, and a position beyond it: no document.
    std::string huge = bytes;
    const uint32_t big = 0x7fffffff;
    std::memcpy(&huge[metadata + 32], &big, 4);
    LvTest::WriteWholeFile(dir / "huge.czi", huge);
    SB::FileHandle hugeFile = SB::FileSystem::OpenFile((dir / "huge.czi").string(), SB::IFile::FILE_READ, SB::Location::WorkingDir);
    EXPECT_FALSE(ReadCZIMetadata(hugeFile, metadata));
    EXPECT_FALSE(ReadCZIMetadata(file, int64_t(bytes.size()) + 100));
    // XML size 0: an empty document, no warning.
    std::string empty = bytes;
    const uint32_t zero = 0;
    std::memcpy(&empty[metadata + 32], &zero, 4);
    LvTest::WriteWholeFile(dir / "empty.czi", empty);
    SB::FileHandle emptyFile = SB::FileSystem::OpenFile((dir / "empty.czi").string(), SB::IFile::FILE_READ, SB::Location::WorkingDir);
    testing::internal::CaptureStdout();
    auto none = ReadCZIMetadata(emptyFile, metadata);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->first_child());
}

TEST(CZIReader, WrittenFilesReadBackEqual)
{
    LvTest::TempDir dir;
    LvTest::ScopedLogCapture log;
    struct Case
    {
        const char* name;
        Raster::DataType type;
        glm::ivec3 size;
        int frames;
        int depthPerPiece; // 0: tiles of 5 x 4
        std::string letters;
    };
    const Case cases[] = {
        {"grey 8-bit, one sub-block per plane", Raster::R8, {9, 7, 3}, 1, 1, "XYZCT"},
        {"two channels 16-bit, a Z stack per sub-block", Raster::RG16, {8, 6, 5}, 1, 5, "XYZCT"},
        {"three channels 32-bit, three slices per sub-block", Raster::RGB32, {6, 5, 7}, 1, 3, "XYZCT"},
        {"two time points, two channels", Raster::RG8, {7, 5, 2}, 2, 2, "XYZCT"},
        {"tiles", Raster::RG16, {13, 11, 2}, 1, 0, "XYZCT"},
        {"entries in another order with others", Raster::RG16, {6, 9, 4}, 2, 2, "TSCMZYX"},
        {"no Z and no T entry", Raster::R16, {10, 4, 1}, 1, 1, "YXC"},
    };
    for (const Case& c : cases)
    {
        CziRecipe spec;
        spec.volume = MakeVolume(c.type, c.size, c.frames);
        spec.sizeC = spec.volume.Channels();
        spec.pixelType = VendorFiles::CziPixelType(spec.volume.ElementBytes());
        spec.pieces = c.depthPerPiece > 0 ? Whole(spec.volume, c.depthPerPiece) : Tiled(spec.volume, {5, 4});
        for (CziPiece& piece : spec.pieces)
            piece.letters = c.letters;
        if (c.depthPerPiece == 0)
            spec.extraMetadata = "<TileAcquisitionMode>1</TileAcquisitionMode>";
        bool opened = false;
        auto reader = OpenReader(dir / "case.czi", VendorFiles::WriteCzi(spec), &opened);
        ASSERT_TRUE(opened) << c.name;
        EXPECT_EQ(reader->IsTiled(), c.depthPerPiece == 0) << c.name;
        DataProvider provider(reader);
        VendorTest::ExpectPlanes(provider, spec.volume, c.name);
        const glm::ivec3 box = glm::max(c.size - 2, glm::ivec3(1));
        EXPECT_EQ(VendorTest::Mismatches(provider.ReadBlock({1, 1, 0}, box, 0), spec.volume, {1, 1, 0}, 0), 0) << c.name;
    }
    EXPECT_EQ(log.Text().find("E: "), std::string::npos) << log.Text();
}

TEST(CZIReader, OverlapsAndSkippedSubBlocks)
{
    LvTest::TempDir dir;
    LvTest::ScopedLogCapture log;
    CziRecipe spec;
    spec.volume = MakeVolume(Raster::R16, {12, 10, 1}, 1);
    spec.pieces = Whole(spec.volume, 1);
    // A later piece that partly overlaps the plane and carries other values wins where it lies.
    CziPiece over;
    over.offset = {8, 6, 0};
    over.size = {6, 6, 1}; // reaches beyond the plane on x and y
    over.valueFrame = 5;
    spec.pieces.push_back(over);
    // A compressed piece is skipped, whatever its bytes.
    CziPiece compressed;
    compressed.offset = {0, 0, 0};
    compressed.size = {4, 4, 1};
    compressed.compressed = true;
    compressed.valueFrame = 9;
    spec.pieces.push_back(compressed);
    bool opened = false;
    auto reader = OpenReader(dir / "overlap.czi", VendorFiles::WriteCzi(spec), &opened);
    ASSERT_TRUE(opened);
    EXPECT_NE(log.Text().find("1 compressed sub-block(s) are skipped"), std::string::npos) << log.Text();
    const Raster plane = reader->ReadBlock({0, 0, 0}, {12, 10, 1}, 0);
    ASSERT_TRUE(plane.Valid());
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x)
        {
            uint16_t value = 0;
            std::memcpy(&value, plane.GetScanLinePtr(y, 0) + x * 2, 2);
            const bool inside = x >= 8 && y >= 6;
            EXPECT_EQ(value, uint16_t(ConversionTest::Noise(x, y, 0, 0, inside ? 5 : 0))) << x << "," << y;
        }
    // A box beyond every sub-block reads zeros.
    const Raster outside = reader->ReadBlock({20, 20, 3}, {2, 2, 1}, 0);
    ASSERT_TRUE(outside.Valid());
    EXPECT_EQ(outside.GetScanLinePtr(0, 0)[0], 0);
}

TEST(CZIReader, MetadataValuesAndChannelSelection)
{
    LvTest::TempDir dir;
    LvTest::ScopedLogCapture log;
    CziRecipe spec;
    spec.volume = MakeVolume(Raster::RGB16, {5, 4, 2}, 1);
    spec.sizeC = 6;
    spec.pieces = Whole(spec.volume, 2);
    auto reader = OpenReader(dir / "six.czi", VendorFiles::WriteCzi(spec));
    EXPECT_EQ(reader->GetIncludedChannels(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(reader->GetChannelsCount(), ProjectIO::FourChannels);
    EXPECT_EQ(reader->GetChannelNames(), (std::vector<std::string>{"Dye0", "Dye1", "Dye2", "Dye3", "Dye4", "Dye5"}));
    const glm::vec3 voxel = reader->GetVoxelDimensions();
    EXPECT_FLOAT_EQ(voxel.x, 1.5f);
    EXPECT_FLOAT_EQ(voxel.y, 2.5f);
    EXPECT_FLOAT_EQ(voxel.z, 10.0f);
    // The same distances in micrometres (the figures above are tenths of one).
    std::string unit;
    const glm::vec3 physical = reader->GetPhysicalVoxelSize(unit);
    EXPECT_EQ(unit, "\xB5m");
    EXPECT_FLOAT_EQ(physical.x, 0.15f);
    EXPECT_FLOAT_EQ(physical.y, 0.25f);
    EXPECT_FLOAT_EQ(physical.z, 1.0f);
    // Channel 3 has no sub-block: its plane is zero.
    ConversionTest::Volume expected = spec.volume;
    expected.type = Raster::RGBA16;
    expected.value = [](int x, int y, int z, int c, int f) { return c == 3 ? 0u : ConversionTest::Noise(x, y, z, c, f); };
    EXPECT_EQ(VendorTest::Mismatches(reader->ReadBlock({0, 0, 0}, {5, 4, 2}, 0), expected, {0, 0, 0}, 0), 0);

    reader->SetIncludedChannels({2});
    ConversionTest::Volume second = spec.volume;
    second.type = Raster::R16;
    second.value = [](int x, int y, int z, int, int f) { return ConversionTest::Noise(x, y, z, 2, f); };
    EXPECT_EQ(VendorTest::Mismatches(reader->ReadBlock({0, 0, 0}, {5, 4, 2}, 0), second, {0, 0, 0}, 0), 0);
    reader->SetIncludedChannels({0, 0});
    ConversionTest::Volume twice = spec.volume;
    twice.type = Raster::RG16;
    twice.value = [](int x, int y, int z, int, int f) { return ConversionTest::Noise(x, y, z, 0, f); };
    EXPECT_EQ(VendorTest::Mismatches(reader->ReadBlock({0, 0, 0}, {5, 4, 2}, 0), twice, {0, 0, 0}, 0), 0);
    reader->SetIncludedChannels({0, 1, 2, 0, 1});
    EXPECT_FALSE(reader->ReadBlock({0, 0, 0}, {5, 4, 2}, 0).Valid());
    reader->SetIncludedChannels({});
    EXPECT_FALSE(reader->ReadBlock({0, 0, 0}, {5, 4, 2}, 0).Valid());

    struct Type
    {
        const char* name;
        ProjectIO::DataType type;
    };
    for (const Type& t : {Type{"Gray8", ProjectIO::UINT8}, Type{"Gray16", ProjectIO::UINT16}, Type{"Gray32", ProjectIO::UINT32},
                          Type{"Gray32Float", ProjectIO::UINT8}, Type{"Bgr24", ProjectIO::UINT8}})
    {
        CziRecipe typed;
        typed.volume = MakeVolume(Raster::R32, {4, 4, 1}, 1);
        typed.pixelType = t.name;
        typed.pieces = Whole(typed.volume, 1);
        EXPECT_EQ(OpenReader(dir / "typed.czi", VendorFiles::WriteCzi(typed))->GetDataType(), t.type) << t.name;
    }
    // SizeC absent: one channel.
    CziRecipe plain;
    plain.volume = MakeVolume(Raster::R16, {4, 4, 1}, 3);
    plain.sizeC = 0;
    plain.pieces = Whole(plain.volume, 1);
    auto single = OpenReader(dir / "plain.czi", VendorFiles::WriteCzi(plain));
    EXPECT_EQ(single->GetChannelsCount(), ProjectIO::SingleChannel);
    EXPECT_EQ(single->GetFrameCount(), 3);
}

TEST(CZIReader, DamagedFilesAreRefused)
{
    LvTest::TempDir dir;
    LvTest::ScopedLogCapture log;
    CziRecipe spec;
    spec.volume = MakeVolume(Raster::RG16, {6, 5, 2}, 1);
    spec.sizeC = 2;
    spec.pieces = Whole(spec.volume, 2);
    const std::string good = VendorFiles::WriteCzi(spec);
    int64_t directory = 0, metadata = 0;
    std::memcpy(&directory, &good[32 + 52], 8);
    std::memcpy(&metadata, &good[32 + 60], 8);
    const size_t firstEntry = size_t(directory) + 32 + 128;
    const auto with = [&](size_t at, uint32_t value)
    {
        std::string bytes = good;
        std::memcpy(&bytes[at], &value, 4);
        return bytes;
    };
    std::string hugeExtent = with(firstEntry + 32 + 8, 0x7fffffff);
    const uint32_t huge = 0x7fffffff;
    std::memcpy(&hugeExtent[firstEntry + 32 + 16], &huge, 4);
    // 2^30 x 2^30 x 16 samples of two bytes: 2^65 bytes, which wraps to 0 in 64 bits.
    std::string wrappingExtent = good;
    for (const auto& [at, value] : {std::pair<size_t, uint32_t>{firstEntry + 32 + 8, 0x40000000u},
                                    {firstEntry + 32 + 16, 0x40000000u}, {firstEntry + 52 + 8, 0x40000000u},
                                    {firstEntry + 52 + 16, 0x40000000u}, {firstEntry + 72 + 8, 16u}})
        std::memcpy(&wrappingExtent[at], &value, 4);
    std::string otherStart = good;
    otherStart.replace(0, 10, "ZISRAWFILX");
    std::string noDirectory = good;
    std::memset(&noDirectory[32 + 52], 0, 8);
    std::string noMetadata = good;
    std::memset(&noMetadata[32 + 60], 0, 8);
    struct Case
    {
        const char* name;
        std::string bytes;
        const char* message;
    };
    const Case cases[] = {
        {"empty file", "", "does not start with a ZISRAWFILE segment"},
        {"another first segment", otherStart, "does not start with a ZISRAWFILE segment"},
        {"no directory position", noDirectory, "Missing subblock position"},
        {"no metadata position", noMetadata, "Missing metadata position"},
        {"cut in the metadata", good.substr(0, size_t(metadata) + 100), "metadata segment does not fit"},
        {"cut in the directory", good.substr(0, firstEntry + 40), "directory"},
        {"XML size beyond the file", with(size_t(metadata) + 32, 0x7fffffff), "metadata segment does not fit"},
        {"huge entry count", with(size_t(directory) + 32, 0x7fffffff), "more than the file holds"},
        {"200 dimension entries", with(firstEntry + 28, 200), "more than the file holds"},
        {"negative dimension count", with(firstEntry + 28, 0xffffffff), "more than the file holds"},
        {"huge extent", hugeExtent, "fewer than its"},
        {"extents whose product wraps", wrappingExtent, "fewer than its"},
        {"zero extent", with(firstEntry + 32 + 8, 0), "extent of 0"},
        {"sub-block beyond the file", with(firstEntry + 6, 0x7fffffff), "beyond the end of the file"},
    };
    for (const Case& c : cases)
    {
        log.Clear();
        bool opened = true;
        auto reader = OpenReader(dir / "damaged.czi", c.bytes, &opened);
        EXPECT_FALSE(opened) << c.name;
        EXPECT_NE(log.Text().find(c.message), std::string::npos) << c.name << ": " << log.Text();
        EXPECT_FALSE(reader->ReadBlock({0, 0, 0}, {6, 5, 1}, 0).Valid()) << c.name;
    }
    // Slices and time points beyond what the sub-blocks store.
    for (const glm::ivec2 zt : {glm::ivec2(1000000, 1), glm::ivec2(2, 2000000000)})
    {
        CziRecipe deep = spec;
        deep.volume.size.z = zt.x;
        deep.volume.frames = zt.y;
        log.Clear();
        bool refused = true;
        OpenReader(dir / "deep.czi", VendorFiles::WriteCzi(deep), &refused);
        EXPECT_FALSE(refused) << zt.x << " " << zt.y;
        EXPECT_NE(log.Text().find("more than the file stores"), std::string::npos);
    }
    // Dimension count 0: the entry is skipped and the next still read.
    CziRecipe skipped = spec;
    skipped.pieces.insert(skipped.pieces.begin(), CziPiece{});
    skipped.pieces.front().letters = "";
    bool opened = false;
    auto reader = OpenReader(dir / "skipped.czi", VendorFiles::WriteCzi(skipped), &opened);
    ASSERT_TRUE(opened);
    DataProvider provider(reader);
    VendorTest::ExpectPlanes(provider, spec.volume, "an entry without dimensions");
}

TEST(CZIReader, ConcurrentReadsAndConversion)
{
    LvTest::ScopedLumivoxRoot root;
    LvTest::ScopedDialogRecorder recorder;
    CziRecipe spec;
    spec.volume = MakeVolume(Raster::RG16, {19, 14, 9}, 2);
    spec.sizeC = 2;
    spec.pieces = Whole(spec.volume, 3);
    const fs::path path = root.Path() / "source.czi";
    LvTest::WriteWholeFile(path, VendorFiles::WriteCzi(spec));
    DataProvider provider = OpenCZI(path.string());
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 18; ++i)
                {
                    const int z = (i * 5 + t) % 9;
                    mismatches += VendorTest::Mismatches(provider.ReadBlock({0, 0, z}, {19, 14, 1}, i % 2), spec.volume,
                                                         {0, 0, z}, i % 2) != 0;
                }
            });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    VendorTest::ExpectConversionEqual(provider, spec.volume, root.Path() / "projects", "CZI");
}
