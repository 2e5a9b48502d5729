// CZI files written after the segment layout (channels, Z stacks, tiles, partial overlaps,
// time points, dimension entries in any order, stage coordinates, scenes, dimensions the
// volume does not hold, pyramid sub-blocks, Bgr pixels) open with their metadata and read back
// equal to the written voxels, rows in the file's order; files the reader cannot read as the
// format's peers do (compressed sub-blocks, pixel types not read, disagreeing metadata) and
// damaged files are refused naming why, before their counts are trusted. The vendors' own
// sample files, where present beside the repository, open as their peer reads them.

#include <gtest/gtest.h>

#include <thread>

#include <pugixml.hpp>

#include "foundation/voxels/czireader.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "foundation/voxels/readerfactory.h"
#include "scopedenv.h"
#include "testsupport.h"
#include "vendorsamples.h"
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
    // Pieces come out channel by channel, then slice by slice, then in rows of tiles. Each one
    // holds a single slice of a single channel. No time point is set on them, so this suits
    // volumes of one frame, and the callers here pass only such volumes.
    std::vector<CziPiece> pieces;
    for (int c = 0; c < volume.Channels(); ++c)
        for (int z = 0; z < volume.size.z; ++z)
            for (int y = 0; y < volume.size.y; y += tile.y)
                for (int x = 0; x < volume.size.x; x += tile.x)
                {
                    CziPiece piece;
                    piece.offset = {x, y, z};
                    // The last tile of a row or column is cut to what is left of the volume, so no
                    // piece reaches past its edge. A width of 13 in tiles of 5 gives tiles of 5, 5
                    // and 3, and a height of 11 in tiles of 4 gives 4, 4 and 3.
                    piece.size = {std::min(tile.x, volume.size.x - x), std::min(tile.y, volume.size.y - y), 1};
                    piece.channel = c;
                    pieces.push_back(piece);
                }
    return pieces;
}

// Writes the bytes to the path and opens a new reader on them. The reader is returned even when
// OpenFile fails, so that a test can still ask it for its refusal, its size or a block. A caller
// that needs the outcome passes `opened`; the others find out through the values they check next.
// Loops pass the same path again and again, each pass overwriting the file of the one before.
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
        // The array is as wide as the longest identifier needs: "ZISRAWDIRECTORY" has 15
        // characters and the terminating zero fills the sixteenth.
        const char id[16];
        int kind;
    };
    // Kind 7 stands for every identifier that is not recognised. "DELETEDX" and "ZISRAWFIL" pin
    // down that the comparison takes the whole name: neither a known name with a character added
    // nor one with a character missing may pass for the known one.
    const Case cases[] = {
        {"ZISRAWFILE", 0},     {"ZISRAWDIRECTORY", 1}, {"ZISRAWSUBBLOCK", 2}, {"ZISRAWMETADATA", 3},
        {"ZISRAWATTACH", 4},   {"ZISRAWATTDIR", 5},    {"DELETED", 6},        {"DELETEDX", 7},
        {"ZISRAWFIL", 7},      {"", 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetCZISegmentType(c.id), c.kind) << c.id;
}

// Calls ReadCZIMetadata directly on an open file handle, without a CZIReader, to tell three
// outcomes apart: a parsed document, a document with nothing in it, and no document at all.
// Standard output is captured because the warning about a wrong position is printed there and not
// written to the log.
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
    // The position of the metadata segment is taken from the written file itself: the file
    // header's fields begin after the 32 bytes of the segment header, and this one lies 60 bytes
    // into them. Reading it back keeps the test independent of where the writer places its
    // segments.
    std::memcpy(&metadata, &bytes[32 + 60], 8);

    testing::internal::CaptureStdout();
    auto document = ReadCZIMetadata(file, metadata);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(document);
    EXPECT_STREQ(document->child("ImageDocument").child("Metadata").child("Information").child("Image").child_value("SizeX"),
                 "8");
    // From the first sub-block's position: one warning, whatever parses.
    testing::internal::CaptureStdout();
    // The metadata segment is 32 bytes of header, 256 bytes of fixed fields and then the XML, so
    // this sum is the first byte after it. What is returned is not looked at; only the printed
    // text matters here.
    ReadCZIMetadata(file, metadata + 32 + 256 + int64_t(VendorFiles::CziMetadata(spec).size()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "WARNING: wrong metadata position.");
    // An XML size beyond the file, and a position beyond it: no document.
    std::string huge = bytes;
    const uint32_t big = 0x7fffffff;
    // The XML size is the first field after the 32-byte segment header. 0x7fffffff is the largest
    // positive 32-bit value, so a reader that allocated before comparing it with the file's length
    // would ask for 2 GiB.
    std::memcpy(&huge[metadata + 32], &big, 4);
    LvTest::WriteWholeFile(dir / "huge.czi", huge);
    SB::FileHandle hugeFile = SB::FileSystem::OpenFile((dir / "huge.czi").string(), SB::IFile::FILE_READ, SB::Location::WorkingDir);
    EXPECT_FALSE(ReadCZIMetadata(hugeFile, metadata));
    // The intact file is used again here, so that only the position is wrong: 100 bytes past the
    // end there is not even a segment header to read.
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
    // The pointer must be set while the document has no child. That separates metadata that is
    // present but empty from metadata that could not be read, which gives a null pointer above.
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->first_child());
}

// Each case writes a volume of known values cut into pieces in its own way, opens it, and compares
// both the whole planes and one inner box with the formula that produced the values. The log is
// checked once after the loop, so an error line from any of the cases fails the test.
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
        // Otherwise the number of slices that one piece stores. Seven slices at 3 per piece do not
        // divide evenly, which covers a last piece that is shorter than the others.
        int depthPerPiece; // 0: tiles of 5 x 4
        // The order in which the dimension entries are written for each piece. The reader has to
        // find X, Y, Z, C and T by their letter, since in "TSCMZYX" the pixel axes come last and S
        // and M stand among them.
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
        // The pixel type follows from the bytes per sample, so the metadata, the directory and the
        // stored pixels agree in every case of this table. Disagreements have a test of their own.
        spec.pixelType = VendorFiles::CziPixelType(spec.volume.ElementBytes());
        spec.pieces = c.depthPerPiece > 0 ? Whole(spec.volume, c.depthPerPiece) : Tiled(spec.volume, {5, 4});
        for (CziPiece& piece : spec.pieces)
            piece.letters = c.letters;
        // These tiles carry no M index, so the acquisition mode in the metadata is what marks the
        // file as tiled here. SubBlocksPlacedFromTheirBoundingBox covers the other way, where
        // tiles have M indices and the metadata says nothing about tiling.
        if (c.depthPerPiece == 0)
            spec.extraMetadata = "<TileAcquisitionMode>1</TileAcquisitionMode>";
        bool opened = false;
        auto reader = OpenReader(dir / "case.czi", VendorFiles::WriteCzi(spec), &opened);
        ASSERT_TRUE(opened) << c.name;
        EXPECT_EQ(reader->IsTiled(), c.depthPerPiece == 0) << c.name;
        DataProvider provider(reader);
        VendorTest::ExpectPlanes(provider, spec.volume, c.name);
        // A box that begins one pixel in and ends one pixel short on x and y, so that rows have to
        // be copied from the middle of a sub-block. For 9 x 7 x 3 it is 7 x 5 x 1. The lower bound
        // of 1 keeps a volume of one slice from giving a depth of -1.
        const glm::ivec3 box = glm::max(c.size - 2, glm::ivec3(1));
        EXPECT_EQ(VendorTest::Mismatches(provider.ReadBlock({1, 1, 0}, box, 0), spec.volume, {1, 1, 0}, 0), 0) << c.name;
    }
    EXPECT_EQ(log.Text().find("E: "), std::string::npos) << log.Text();
}

// Checks which sub-block a pixel comes from when several claim it, and what a pixel gets when none
// does. Each piece takes its values from a different frame of the noise formula, so a wrong choice
// shows up as a wrong value.
TEST(CZIReader, OverlapsAndPyramidSubBlocks)
{
    LvTest::TempDir dir;
    LvTest::ScopedLogCapture log;
    CziRecipe spec;
    spec.volume = MakeVolume(Raster::R16, {12, 10, 1}, 1);
    spec.pieces = Whole(spec.volume, 1);
    // A later piece that partly overlaps the plane and carries other values wins where it
    // lies; reaching beyond the first on x and y, it widens the bounding box, the volume.
    CziPiece over;
    over.offset = {8, 6, 0};
    over.size = {6, 6, 1};
    // The values come from frame 5 of the formula while the plane below has those of frame 0. The
    // piece ends at 8 + 6 = 14 on x and 6 + 6 = 12 on y, which is where the volume size expected
    // below comes from.
    over.valueFrame = 5;
    spec.pieces.push_back(over);
    // A pyramid piece (stored at half its logical size) is not level 0: it is left out.
    CziPiece pyramid;
    pyramid.size = {12, 10, 1};
    pyramid.stored = {6, 5};
    // Frame 9 marks this piece's values. It is written last and spans the whole plane, so if it
    // were treated as level 0 it would win over both other pieces everywhere, and nearly every
    // comparison below would fail.
    pyramid.valueFrame = 9;
    spec.pieces.push_back(pyramid);
    bool opened = false;
    auto reader = OpenReader(dir / "overlap.czi", VendorFiles::WriteCzi(spec), &opened);
    ASSERT_TRUE(opened) << log.Text();
    ASSERT_EQ(reader->GetSize(), glm::ivec3(14, 12, 1));
    EXPECT_NE(log.Text().find("1 down-scaled (pyramid) sub-block(s) are left out"), std::string::npos) << log.Text();
    // The read covers the widened volume in one call, so it crosses the overlap, both pieces
    // alone, and the two corners that no piece covers.
    const Raster plane = reader->ReadBlock({0, 0, 0}, {14, 12, 1}, 0);
    ASSERT_TRUE(plane.Valid());
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 14; ++x)
        {
            uint16_t value = 0;
            // Copying the two bytes avoids reading a 16-bit value through a pointer to bytes,
            // which need not be aligned for it.
            std::memcpy(&value, plane.GetScanLinePtr(y, 0) + x * 2, 2);
            // No upper bound is needed, because the later piece ends exactly where the volume
            // does. This case is tested before the first plane's, in the same order of precedence
            // as the reader: (9, 7) lies in both pieces and takes frame 5, (3, 7) lies only in the
            // first, and (13, 2) lies in neither and reads 0.
            const bool inside = x >= 8 && y >= 6;
            const bool first = x < 12 && y < 10;
            const uint16_t expected = inside  ? uint16_t(ConversionTest::Noise(x, y, 0, 0, 5))
                                      : first ? uint16_t(ConversionTest::Noise(x, y, 0, 0, 0))
                                              : 0;
            EXPECT_EQ(value, expected) << x << "," << y;
        }
    // A box beyond every sub-block reads zeros.
    const Raster outside = reader->ReadBlock({20, 20, 3}, {2, 2, 1}, 0);
    ASSERT_TRUE(outside.Valid());
    EXPECT_EQ(outside.GetScanLinePtr(0, 0)[0], 0);
}

// Starts from a file that counts six channels but stores three, and follows the channel selection
// through one reader: the selection made on opening, a single channel, the same channel twice, and
// selections that are too long or empty. The pixel types and the missing channel count use files
// of their own.
TEST(CZIReader, MetadataValuesAndChannelSelection)
{
    LvTest::TempDir dir;
    LvTest::ScopedLogCapture log;
    CziRecipe spec;
    spec.volume = MakeVolume(Raster::RGB16, {5, 4, 2}, 1);
    // The metadata counts six channels while the pieces, made from a volume of three, only fill
    // channels 0 to 2. Channels 3 to 5 therefore exist by count alone.
    spec.sizeC = 6;
    spec.namedChannels = 4; // the last two only with an Id, as Airyscan files write them
    spec.pieces = Whole(spec.volume, 2);
    auto reader = OpenReader(dir / "six.czi", VendorFiles::WriteCzi(spec));
    // Without a selection the reader takes the first four channels, since four is the most that
    // one raster holds. The names still list all six, so the channels left out can be offered for
    // selection.
    EXPECT_EQ(reader->GetIncludedChannels(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(reader->GetChannelsCount(), ProjectIO::FourChannels);
    EXPECT_EQ(reader->GetChannelNames(),
              (std::vector<std::string>{"Dye0", "Dye1", "Dye2", "Dye3", "Channel:4", "Channel:5"}));
    const glm::vec3 voxel = reader->GetVoxelDimensions();
    EXPECT_FLOAT_EQ(voxel.x, 1.5f);
    EXPECT_FLOAT_EQ(voxel.y, 2.5f);
    EXPECT_FLOAT_EQ(voxel.z, 10.0f);
    // The same distances in micrometres (the figures above are tenths of one).
    std::string unit;
    const glm::vec3 physical = reader->GetPhysicalVoxelSize(unit);
    // The micro sign is the single byte B5 here, not the two bytes C2 B5 of UTF-8. Text that
    // compares with this unit has to use the same encoding.
    EXPECT_EQ(unit, "\xB5m");
    EXPECT_FLOAT_EQ(physical.x, 0.15f);
    EXPECT_FLOAT_EQ(physical.y, 0.25f);
    EXPECT_FLOAT_EQ(physical.z, 1.0f);
    // Channel 3 has no sub-block: its plane is zero, and the log says so.
    EXPECT_NE(log.Text().find("channel(s) 3, 4, 5 of the 6 have no sub-block; they read zero."), std::string::npos)
        << log.Text();
    ConversionTest::Volume expected = spec.volume;
    // The block now has four samples per voxel, one for each included channel, so the expected
    // type is wider than the three channels that were written. The fourth sample is the empty
    // channel 3.
    expected.type = Raster::RGBA16;
    expected.value = [](int x, int y, int z, int c, int f) { return c == 3 ? 0u : ConversionTest::Noise(x, y, z, c, f); };
    EXPECT_EQ(VendorTest::Mismatches(reader->ReadBlock({0, 0, 0}, {5, 4, 2}, 0), expected, {0, 0, 0}, 0), 0);

    // The selection changes on the open reader and takes effect with the next read, without
    // opening the file again. One selected channel gives a raster of one channel, whose values
    // must be those of channel 2 and not of the first.
    reader->SetIncludedChannels({2});
    ConversionTest::Volume second = spec.volume;
    second.type = Raster::R16;
    second.value = [](int x, int y, int z, int, int f) { return ConversionTest::Noise(x, y, z, 2, f); };
    EXPECT_EQ(VendorTest::Mismatches(reader->ReadBlock({0, 0, 0}, {5, 4, 2}, 0), second, {0, 0, 0}, 0), 0);
    // Repeating a channel is allowed, and each place in the list becomes a channel of the result.
    // Both samples of every voxel must carry channel 0.
    reader->SetIncludedChannels({0, 0});
    ConversionTest::Volume twice = spec.volume;
    twice.type = Raster::RG16;
    twice.value = [](int x, int y, int z, int, int f) { return ConversionTest::Noise(x, y, z, 0, f); };
    EXPECT_EQ(VendorTest::Mismatches(reader->ReadBlock({0, 0, 0}, {5, 4, 2}, 0), twice, {0, 0, 0}, 0), 0);
    // Five entries are more than a raster can hold. All of them name channels that do have pixels,
    // so it is the length of the list that makes the read fail, with an invalid raster as the
    // result.
    reader->SetIncludedChannels({0, 1, 2, 0, 1});
    EXPECT_FALSE(reader->ReadBlock({0, 0, 0}, {5, 4, 2}, 0).Valid());
    reader->SetIncludedChannels({});
    EXPECT_FALSE(reader->ReadBlock({0, 0, 0}, {5, 4, 2}, 0).Valid());

    // Pixel types: the grey ones read as one channel of their width; the others are refused
    // naming them (Bgr pixels: see BgrPixelsReadAsRgb).
    struct Type
    {
        const char* name;
        // Compared only for the types that are read; in the rows with a refusal it is just a
        // filler.
        ProjectIO::DataType type;
        const char* refusal; // null: read
    };
    for (const Type& t : {Type{"Gray8", ProjectIO::UINT8, nullptr}, Type{"Gray16", ProjectIO::UINT16, nullptr},
                          Type{"Gray32", ProjectIO::UINT32, nullptr},
                          Type{"Gray32Float", ProjectIO::UINT8, "pixel type Gray32Float is not read"},
                          Type{"Bgra32", ProjectIO::UINT8, "pixel type Bgra32 is not read"},
                          Type{"Gray64Float", ProjectIO::UINT8, "pixel type Gray64Float is not read"},
                          Type{"Bgr15", ProjectIO::UINT8, "pixel type \"Bgr15\" is not known"}})
    {
        CziRecipe typed;
        typed.volume = MakeVolume(Raster::R32, {4, 4, 1}, 1);
        typed.pixelType = t.name;
        typed.pieces = Whole(typed.volume, 1);
        // The refusal is taken from the reader itself, so the log plays no part in these cases.
        log.Clear();
        bool opened = false;
        auto reader = OpenReader(dir / "typed.czi", VendorFiles::WriteCzi(typed), &opened);
        EXPECT_EQ(opened, t.refusal == nullptr) << t.name;
        if (t.refusal == nullptr)
            EXPECT_EQ(reader->GetDataType(), t.type) << t.name;
        else
            EXPECT_NE(reader->GetRefusal().find(t.refusal), std::string::npos) << t.name << ": " << reader->GetRefusal();
    }
    // SizeC absent: one channel.
    CziRecipe plain;
    // Three frames are written so that this file also shows the time points being counted while
    // the channel count is missing.
    plain.volume = MakeVolume(Raster::R16, {4, 4, 1}, 3);
    plain.sizeC = 0;
    plain.pieces = Whole(plain.volume, 1);
    auto single = OpenReader(dir / "plain.czi", VendorFiles::WriteCzi(plain));
    EXPECT_EQ(single->GetChannelsCount(), ProjectIO::SingleChannel);
    EXPECT_EQ(single->GetFrameCount(), 3);
}

// Makes one good file, then spoils one field of it per case, so that each refusal has a single
// cause. The two loops after the table cover counts in the metadata, and the last part shows one
// odd entry that must not lead to a refusal.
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
    // The file header gives the directory's position 52 bytes after its segment header and the
    // metadata's position 60 bytes after it. All the offsets used below are derived from these
    // two.
    std::memcpy(&directory, &good[32 + 52], 8);
    std::memcpy(&metadata, &good[32 + 60], 8);
    // The first directory entry follows the 32-byte segment header and 128 bytes of fixed
    // directory fields, which begin with the entry count. Within an entry the sub-block's position
    // is at byte 6, the file part at 14, the dimension count at 28, and the dimension entries
    // start at 32 and take 20 bytes each.
    const size_t firstEntry = size_t(directory) + 32 + 128;
    // Returns a copy of the good file with four bytes replaced at the given offset. The good bytes
    // themselves are never changed, so the cases do not affect each other.
    const auto with = [&](size_t at, uint32_t value)
    {
        std::string bytes = good;
        std::memcpy(&bytes[at], &value, 4);
        return bytes;
    };
    // A dimension entry holds its size at byte 8 and its stored size at byte 16. Both are set to
    // the same value, because a stored size that differs from the logical one would make this a
    // pyramid sub-block, which is left out instead of being checked as level 0.
    std::string hugeExtent = with(firstEntry + 32 + 8, 0x7fffffff);
    const uint32_t huge = 0x7fffffff;
    std::memcpy(&hugeExtent[firstEntry + 32 + 16], &huge, 4);
    // 2^30 x 2^30 x 16 samples of two bytes: 2^65 bytes, which wraps to 0 in 64 bits.
    std::string wrappingExtent = good;
    // The offsets 32, 52 and 72 are the X, Y and Z entries, 20 bytes apart. A check that first
    // multiplied everything in 64 bits would see a size of 0 and let the file pass, so the limit
    // has to be tested before the product can wrap.
    for (const auto& [at, value] : {std::pair<size_t, uint32_t>{firstEntry + 32 + 8, 0x40000000u},
                                    {firstEntry + 32 + 16, 0x40000000u}, {firstEntry + 52 + 8, 0x40000000u},
                                    {firstEntry + 52 + 16, 0x40000000u}, {firstEntry + 72 + 8, 16u}})
        std::memcpy(&wrappingExtent[at], &value, 4);
    std::string otherStart = good;
    // Ten characters are replaced by ten, so every later offset stays valid and only the
    // identifier of the first segment is wrong.
    otherStart.replace(0, 10, "ZISRAWFILX");
    std::string noDirectory = good;
    // Clears all eight bytes of the position. Zero means that there is no directory; it is not
    // taken as a position at the start of the file.
    std::memset(&noDirectory[32 + 52], 0, 8);
    std::string noMetadata = good;
    std::memset(&noMetadata[32 + 60], 0, 8);
    struct Case
    {
        const char* name;
        std::string bytes;
        const char* message;
    };
    // The messages are parts of what the reader logs, and each must name its own cause. A count of
    // 0xffffffff is -1 as a signed number and is refused in the same words as one that is too
    // large. The cut at 40 bytes into the first entry falls inside its first dimension, just
    // before the size.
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
        {"huge extent", hugeExtent, "more than 2^30 pixels"},
        {"extents whose product wraps", wrappingExtent, "more than 2^30 pixels"},
        {"zero extent", with(firstEntry + 32 + 8, 0), "extent of 0"},
        {"sub-block beyond the file", with(firstEntry + 6, 0x7fffffff), "beyond the end of the file"},
    };
    for (const Case& c : cases)
    {
        log.Clear();
        // Starts as true so that a result that is never stored cannot pass for a refusal.
        bool opened = true;
        auto reader = OpenReader(dir / "damaged.czi", c.bytes, &opened);
        EXPECT_FALSE(opened) << c.name;
        EXPECT_NE(log.Text().find(c.message), std::string::npos) << c.name << ": " << log.Text();
        // A reader that refused its file must also decline to read from it, instead of returning
        // zeros that look like an empty image.
        EXPECT_FALSE(reader->ReadBlock({0, 0, 0}, {6, 5, 1}, 0).Valid()) << c.name;
    }
    // Slices and time points beyond what the sub-blocks store.
    for (const glm::ivec2 zt : {glm::ivec2(1000000, 1), glm::ivec2(2, 2000000000)})
    {
        // Only the volume's counts change; the pieces are still those of two slices and one time
        // point. The writer takes SizeZ and SizeT from the volume, so the metadata promises far
        // more than is stored, and the reader must notice before it loops over such a count.
        CziRecipe deep = spec;
        deep.volume.size.z = zt.x;
        deep.volume.frames = zt.y;
        log.Clear();
        // The flag receives the result of OpenFile, so false here means that the file was turned
        // down.
        bool refused = true;
        OpenReader(dir / "deep.czi", VendorFiles::WriteCzi(deep), &refused);
        EXPECT_FALSE(refused) << zt.x << " " << zt.y;
        EXPECT_NE(log.Text().find(zt.x > 2 ? "Information/Image gives SizeZ 1000000, the sub-blocks hold 2 slice(s)"
                                            : "Information/Image gives SizeT 2000000000, the sub-blocks hold 1"),
                  std::string::npos)
            << log.Text();
    }
    // Dimension count 0: the entry is skipped and the next still read.
    CziRecipe skipped = spec;
    // The empty entry goes in front of the good ones. An entry's length depends on its dimension
    // count, 32 bytes plus 20 for each, so the reader must step over exactly 32 bytes here to find
    // the next entry. The planes compared below show that it did.
    skipped.pieces.insert(skipped.pieces.begin(), CziPiece{});
    skipped.pieces.front().letters = "";
    bool opened = false;
    auto reader = OpenReader(dir / "skipped.czi", VendorFiles::WriteCzi(skipped), &opened);
    ASSERT_TRUE(opened);
    DataProvider provider(reader);
    VendorTest::ExpectPlanes(provider, spec.volume, "an entry without dimensions");
}

// Covers where the pixel type and the sizes come from: Information/Image and the directory must
// agree, other places in the metadata do not count, and the sub-blocks fill in what the metadata
// leaves open. The refused files are all variants of the one that opens at the start.
TEST(CZIReader, PixelTypeAndSizesFromInformationImage)
{
    LvTest::TempDir dir;
    LvTest::ScopedLogCapture log;
    // A display setting's Gray8 comes first in the document; Information/Image and every
    // directory entry say Gray16: the pixels are 16-bit.
    CziRecipe spec;
    spec.volume = MakeVolume(Raster::RG16, {9, 7, 3}, 2);
    spec.sizeC = 2;
    spec.pieces = Whole(spec.volume, 1);
    spec.leadingMetadata = "<DisplaySetting><Channels><Channel><PixelType>Gray8</PixelType></Channel></Channels>"
                           "</DisplaySetting>";
    bool opened = false;
    auto reader = OpenReader(dir / "display.czi", VendorFiles::WriteCzi(spec), &opened);
    ASSERT_TRUE(opened) << log.Text();
    EXPECT_EQ(reader->GetDataType(), ProjectIO::UINT16);
    DataProvider provider(reader);
    VendorTest::ExpectPlanes(provider, spec.volume, "a display setting's Gray8 first");

    // Where the metadata and the directory disagree, or a sub-block is short, the file is
    // refused naming the disagreement.
    CziRecipe other = spec;
    // Code 0 in a directory entry is Gray8, while the metadata and the other entries still say
    // Gray16. Choosing the fourth entry shows that the reader compares each entry and does not
    // stop at the first.
    other.pieces[3].pixelTypeCode = 0;
    std::string shortData = VendorFiles::WriteCzi(spec);
    int64_t directory = 0;
    std::memcpy(&directory, &shortData[32 + 52], 8);
    int64_t firstBlock = 0;
    // Byte 6 of the first directory entry gives the position of the sub-block's own segment.
    std::memcpy(&firstBlock, &shortData[size_t(directory) + 32 + 128 + 6], 8);
    // A plane of 9 x 7 pixels of two bytes takes 126 bytes; the field is set to 124, one pixel too
    // few. The shortest possible gap also catches a comparison that is off by one pixel.
    const int64_t fewer = 9 * 7 * 2 - 2;
    std::memcpy(&shortData[size_t(firstBlock) + 32 + 8], &fewer, 8);
    std::string otherPart = VendorFiles::WriteCzi(spec);
    const uint32_t part = 1;
    // The directory position found in the other copy is used again. Both are written from the same
    // recipe, so they have the same layout.
    std::memcpy(&otherPart[size_t(directory) + 32 + 128 + 14], &part, 4);
    CziRecipe moreSlices = spec;
    moreSlices.pieces.push_back(spec.pieces.front());
    // The metadata counts three slices, 0 to 2, and this copy of the first piece adds slice 3, so
    // the sub-blocks hold four.
    moreSlices.pieces.back().offset.z = 3;
    CziRecipe spread = spec;
    spread.pieces.push_back(spec.pieces.front());
    spread.pieces.back().size = {2, 2, 1};
    // A patch of 2 x 2 pixels placed at (4000, 3000) stretches the bounding box to 4002 x 3002 x
    // 3, about 36 million pixels. All the sub-blocks together store 12 planes of 63 pixels and
    // these 4, which is 760, while 1/256 of the box would be about 140,000.
    spread.pieces.back().shift = {4000, 3000};
    CziRecipe channelBeyond = spec;
    // The pieces still use the channels 0 and 1, so index 1 lies just past a count of one.
    channelBeyond.sizeC = 1;
    struct Case
    {
        const char* name;
        std::string bytes;
        const char* message;
    };
    const Case cases[] = {
        {"a directory entry of another type", VendorFiles::WriteCzi(other),
         "Information/Image gives the pixel type Gray16, directory entry 3 gives Gray8"},
        {"a sub-block short of its pixels", shortData, "sub-block 0 holds 124 bytes, fewer than its 9 x 7 x 1 pixels of Gray16"},
        {"more slices than SizeZ", VendorFiles::WriteCzi(moreSlices), "gives SizeZ 3, the sub-blocks hold 4 slice(s)"},
        {"sub-blocks spread over a box they hardly cover", VendorFiles::WriteCzi(spread),
         "cover less than 1/256 of their bounding box of 4002 x 3002 x 3 pixels"},
        {"a sub-block in another file part", otherPart,
         "directory entry 0 lies in file part 1; files written in several parts are not read"},
        {"a channel beyond SizeC", VendorFiles::WriteCzi(channelBeyond), "gives SizeC 1, a sub-block has the channel index 1"},
    };
    for (const Case& c : cases)
    {
        auto refused = OpenReader(dir / "refused.czi", c.bytes, &opened);
        EXPECT_FALSE(opened) << c.name;
        EXPECT_NE(refused->GetRefusal().find(c.message), std::string::npos) << c.name << ": " << refused->GetRefusal();
        // After a refusal the size must be zero, so that no dimensions found before the check are
        // left in the reader.
        EXPECT_EQ(refused->GetSize(), glm::ivec3(0)) << c.name;
    }

    // Placeholder metadata (SizeX and SizeY -1, no pixel type, no SizeZ): the sizes and the
    // pixel type come from the sub-blocks.
    CziRecipe placeholder;
    placeholder.volume = MakeVolume(Raster::R8, {16, 12, 1}, 1);
    placeholder.pixelType = "";
    // The values are given as text because they go into the XML as they stand. A size of -1 has to
    // be treated as not given, not as a disagreement with the 16 x 12 pixels of the sub-blocks.
    placeholder.sizeX = placeholder.sizeY = "-1";
    placeholder.writeSizeZ = false;
    placeholder.pieces = Whole(placeholder.volume, 1);
    for (CziPiece& piece : placeholder.pieces)
        piece.letters = "XYMZCTS";
    auto reader2 = OpenReader(dir / "placeholder.czi", VendorFiles::WriteCzi(placeholder), &opened);
    ASSERT_TRUE(opened) << reader2->GetRefusal();
    EXPECT_EQ(reader2->GetDataType(), ProjectIO::UINT8);
    DataProvider placeholderProvider(reader2);
    VendorTest::ExpectPlanes(placeholderProvider, placeholder.volume, "placeholder metadata");
}

// Time points and channels the dimensions count without a sub-block read zero and are named
// by their first few and a count, however many there are; a file that counts far more of them
// than its sub-blocks can fill is refused before the reader loops over or lists them.
TEST(CZIReader, CountsWithoutSubBlocksAreBoundedByWhatTheFileHolds)
{
    LvTest::TempDir dir;
    // Time points 0 and `last` only, with one channel of `sizeC` counted.
    const auto file = [](int last, int sizeC)
    {
        CziRecipe spec;
        // The frame count matches the highest time point, but no SizeT is written. The reader
        // therefore has to work out the count from the sub-blocks themselves: the highest index
        // plus one, 100 for a last time point of 99.
        spec.volume = MakeVolume(Raster::R16, {4, 3, 1}, last + 1);
        spec.sizeC = sizeC;
        spec.writeSizeT = false;
        // The pieces are made from a volume of one frame, which gives a single plane. Its copy is
        // then moved to the last time point, so every file from this helper holds exactly two
        // sub-blocks whatever it counts.
        spec.pieces = Whole(MakeVolume(Raster::R16, {4, 3, 1}, 1), 1);
        spec.pieces.push_back(spec.pieces.front());
        spec.pieces.back().timePoint = last;
        return VendorFiles::WriteCzi(spec);
    };
    {
        LvTest::ScopedLogCapture log;
        bool opened = false;
        auto reader = OpenReader(dir / "sparse.czi", file(99, 1), &opened);
        ASSERT_TRUE(opened) << reader->GetRefusal();
        // Two of 100 time points are filled, well above the limit of 1/256, so the file opens. Of
        // the 98 that are empty the log names the first five and counts the other 93.
        EXPECT_EQ(reader->GetFrameCount(), 100);
        EXPECT_NE(log.Text().find("CZI: time point(s) 1, 2, 3, 4, 5 and 93 more of the 100 have no sub-block; they "
                                  "read zero."),
                  std::string::npos)
            << log.Text();
        const Raster empty = reader->ReadBlock({0, 0, 0}, {4, 3, 1}, 50);
        ASSERT_TRUE(empty.Valid());
        // Row 2 is the last row, and byte 7 is the last byte of its four pixels of two bytes.
        // Checking the far end shows that the zeros reach through the whole plane.
        EXPECT_EQ(empty.GetScanLinePtr(2, 0)[7], 0);
    }
    struct Case
    {
        const char* name;
        std::string bytes;
        const char* refusal;
    };
    // Both files hold two planes. Against 100,001 time points that is far below 1/256, and against
    // 2 time points of 1000 channels it is 2 of 2000, or 1/1000. The channel count has to be part
    // of the product for the second to be refused.
    const Case cases[] = {
        {"a hundred thousand time points of two sub-blocks", file(100000, 1),
         "cover less than 1/256 of its 100001 time point(s) of 1 channel(s) of 4 x 3 x 1 pixels (time points 0 to "
         "100000, 2 sub-block(s))"},
        {"a thousand channels of one", file(1, 1000), "cover less than 1/256 of its 2 time point(s) of 1000 channel(s)"},
    };
    for (const Case& c : cases)
    {
        LvTest::ScopedLogCapture log;
        bool opened = true;
        auto reader = OpenReader(dir / "counted.czi", c.bytes, &opened);
        EXPECT_FALSE(opened) << c.name;
        EXPECT_NE(reader->GetRefusal().find(c.refusal), std::string::npos) << c.name << ": " << reader->GetRefusal();
        EXPECT_EQ(reader->GetSize(), glm::ivec3(0)) << c.name;
        // The list of empty time points or channels must not have been made for a refused file,
        // which shows that the coverage check comes before it.
        EXPECT_EQ(log.Text().find("have no sub-block"), std::string::npos) << c.name;
    }
}

// The volume's origin is the lowest corner of the sub-blocks, wherever on the stage they lie.
// Every case writes the same volume at another shift and expects to read it back from (0, 0, 0),
// so the reader must subtract that corner, a negative one included.
TEST(CZIReader, SubBlocksPlacedFromTheirBoundingBox)
{
    LvTest::TempDir dir;
    LvTest::ScopedLogCapture log;
    struct Case
    {
        const char* name;
        glm::ivec2 shift;
        glm::ivec2 tile; // 0: one piece per plane
        const char* sizeX;
    };
    // A plane at stage pixel coordinates; 2 x 2 tiles (each its own M index) from (-127, -128)
    // whose metadata gives one tile's size; tiles of a 3-D stack at stage coordinates.
    const Case cases[] = {
        {"a plane at stage coordinates", {39856, 39272}, {0, 0}, ""},
        {"tiles from negative coordinates", {-127, -128}, {8, 6}, "8"},
        {"tiles at stage coordinates", {118583, 88865}, {5, 4}, "5"},
    };
    for (const Case& c : cases)
    {
        CziRecipe spec;
        spec.volume = MakeVolume(Raster::RG16, {15, 12, 2}, 1);
        spec.sizeC = 2;
        spec.sizeX = c.sizeX;
        spec.pieces = c.tile.x > 0 ? Tiled(spec.volume, c.tile) : Whole(spec.volume, 2);
        for (CziPiece& piece : spec.pieces)
        {
            piece.shift = c.shift;
            piece.letters = "XYZCTMB";
            // Each sub-block's own metadata, as ZEN writes it, lies before its pixels.
            piece.metadata = "<METADATA><Tags><StageXPosition>" + std::to_string(c.shift.x) +
                             "</StageXPosition></Tags></METADATA>";
            // Each tile its own M index, the same in every channel and slice.
            if (c.tile.x > 0)
                piece.indices['M'] = piece.offset.x / c.tile.x + 10 * (piece.offset.y / c.tile.y);
        }
        bool opened = false;
        auto reader = OpenReader(dir / "placed.czi", VendorFiles::WriteCzi(spec), &opened);
        ASSERT_TRUE(opened) << c.name << ": " << reader->GetRefusal();
        EXPECT_EQ(reader->IsTiled(), c.tile.x > 0) << c.name;
        DataProvider provider(reader);
        VendorTest::ExpectPlanes(provider, spec.volume, c.name);
    }
}

// Opens one file three times: without a choice of scene, with scene 1, and with a scene that does
// not exist. The scene is part of opening, since it decides which sub-blocks make up the volume
// and thereby its size.
TEST(CZIReader, OneSceneIsRead)
{
    LvTest::TempDir dir;
    LvTest::ScopedLogCapture log;
    // Two well scenes 90,000 pixels apart, of other sizes and values (scene 1's from frame 7's
    // formula).
    CziRecipe spec;
    // The two scenes together would span a box about 90,007 pixels wide that their few planes
    // hardly cover, and such a box is refused elsewhere. The file can only open because the scene
    // is chosen before the bounding box and its coverage are worked out.
    spec.volume = MakeVolume(Raster::R16, {10, 8, 3}, 1);
    spec.writeSizeZ = false;
    spec.extraImage = "<SizeS>2</SizeS>";
    spec.pieces = Whole(spec.volume, 1);
    for (CziPiece& piece : spec.pieces)
    {
        piece.letters = "XYZCTS";
        piece.shift = {2000, 500};
    }
    for (int z = 0; z < 3; ++z)
    {
        CziPiece piece;
        piece.letters = "XYZCTS";
        piece.indices['S'] = 1;
        piece.offset = {0, 0, z};
        piece.size = {7, 5, 1};
        // Only the shift on x sets this scene apart in position; the slices are again 0 to 2. Its
        // smaller planes of 7 x 5 make a mix-up of the scenes visible in the size as well as in
        // the values.
        piece.shift = {92000, 500};
        piece.valueFrame = 7;
        spec.pieces.push_back(piece);
    }
    const std::string bytes = VendorFiles::WriteCzi(spec);
    bool opened = false;
    auto first = OpenReader(dir / "wells.czi", bytes, &opened);
    ASSERT_TRUE(opened) << first->GetRefusal();
    EXPECT_NE(log.Text().find("the file holds 2 scenes; scene 0 is read, scene(s) 1 are left out"), std::string::npos)
        << log.Text();
    // The list covers every scene in the file with its own size, not just the one that was read,
    // so a caller can offer the others before opening the file again.
    ASSERT_EQ(first->GetScenes().size(), 2u);
    EXPECT_EQ(first->GetScenes()[1].size, glm::ivec3(7, 5, 3));
    EXPECT_EQ(first->GetSceneRead(), 0);
    DataProvider firstProvider(first);
    VendorTest::ExpectPlanes(firstProvider, spec.volume, "scene 0");

    // The reader is made by hand here because OpenReader opens the file at once, and SetScene has
    // to come before OpenFile to take effect.
    auto second = std::make_shared<CZIReader>();
    second->SetScene(1);
    ASSERT_TRUE(second->OpenFile((dir / "wells.czi").string())) << second->GetRefusal();
    ConversionTest::Volume expected = MakeVolume(Raster::R16, {7, 5, 3}, 1);
    // The formula runs on coordinates within the scene, starting at its own corner, and always
    // uses frame 7, whatever frame is asked for.
    expected.value = [](int x, int y, int z, int c, int) { return ConversionTest::Noise(x, y, z, c, 7); };
    DataProvider secondProvider(second);
    VendorTest::ExpectPlanes(secondProvider, expected, "scene 1");

    auto missing = std::make_shared<CZIReader>();
    missing->SetScene(4);
    EXPECT_FALSE(missing->OpenFile((dir / "wells.czi").string()));
    // The whole text is compared, including the list of scenes that do exist, as that is what
    // tells the user which number to choose.
    EXPECT_EQ(missing->GetRefusal(), "the file holds no scene 4 (its scenes: 0, 1)");
}

// A dimension beyond X, Y, Z, C, T and scenes has no place in the volume, so the reader keeps one
// index of it and logs what it leaves out. Three files show the choice when all combinations
// exist, the choice when they do not, and the refusal of an entry that covers several indices at
// once.
TEST(CZIReader, DimensionsTheVolumeDoesNotHoldAreReadAtTheirLowestIndex)
{
    LvTest::TempDir dir;
    LvTest::ScopedLogCapture log;
    // Airyscan raw: every channel's plane once per detector phase H, each phase of other
    // values, phase 0 written first (a reader where the later sub-block wins shows the last
    // phase); and two views V.
    CziRecipe spec;
    spec.volume = MakeVolume(Raster::RG16, {6, 5, 1}, 1);
    spec.sizeC = 2;
    for (int h = 0; h < 4; ++h)
        for (int v = 0; v < 2; ++v)
            for (CziPiece piece : Whole(spec.volume, 1))
            {
                piece.letters = "XYZCTHVB";
                piece.indices['H'] = h;
                piece.indices['V'] = v;
                // Every combination gets its own values: phase 0 of view 0 gets frame 0, which is
                // what the expected volume holds, and phase 3 of view 1 gets frame 7. Any other
                // sub-block chosen or drawn on top would differ from the expectation.
                piece.valueFrame = h * 2 + v;
                spec.pieces.push_back(piece);
            }
    bool opened = false;
    auto reader = OpenReader(dir / "airyscan.czi", VendorFiles::WriteCzi(spec), &opened);
    ASSERT_TRUE(opened) << reader->GetRefusal();
    EXPECT_NE(log.Text().find("the file holds 4 phases (H) (H 0 to 3); H 0 is read, the others are left out."),
              std::string::npos)
        << log.Text();
    EXPECT_NE(log.Text().find("the file holds 2 views (V) (V 0 to 1); V 0 is read"), std::string::npos) << log.Text();
    EXPECT_EQ(log.Text().find("blocks (B)"), std::string::npos) << "B holds one index: nothing to say";
    DataProvider provider(reader);
    VendorTest::ExpectPlanes(provider, spec.volume, "phase 0 of view 0");

    // Indices that never meet: (H 0, V 1) and (H 1, V 0). H 0 is taken first, then the lowest
    // V among what H 0 kept.
    CziRecipe apart;
    apart.volume = MakeVolume(Raster::R16, {6, 5, 1}, 1);
    // Choosing the lowest index of each dimension on its own would give H 0 and V 0, a pair that
    // no sub-block has, and so an empty volume. That is why the choice has to narrow the
    // sub-blocks one dimension after the other.
    for (const auto& [h, v] : {std::pair<int, int>{0, 1}, {1, 0}})
    {
        CziPiece piece = Whole(apart.volume, 1).front();
        piece.letters = "XYZCTHV";
        piece.indices = {{'H', h}, {'V', v}};
        // The kept piece has H 0 and so the values of frame 0, those of the plain volume; the
        // piece that must be dropped has frame 1.
        piece.valueFrame = h;
        apart.pieces.push_back(piece);
    }
    auto kept = OpenReader(dir / "apart.czi", VendorFiles::WriteCzi(apart), &opened);
    ASSERT_TRUE(opened) << kept->GetRefusal();
    DataProvider keptProvider(kept);
    VendorTest::ExpectPlanes(keptProvider, apart.volume, "H 0 with its only view, V 1");

    // A sub-block spanning several indices of a dimension is refused naming it.
    CziRecipe spanning;
    spanning.volume = MakeVolume(Raster::R16, {6, 5, 1}, 1);
    spanning.pieces = Whole(spanning.volume, 1);
    std::string bytes = VendorFiles::WriteCzi(spanning);
    int64_t directory = 0;
    std::memcpy(&directory, &bytes[32 + 52], 8);
    const uint32_t two = 2;
    // C is the fourth dimension entry, so three entries of 20 bytes come before it, and the size
    // lies 8 bytes into it.
    std::memcpy(&bytes[size_t(directory) + 32 + 128 + 32 + 3 * 20 + 8], &two, 4); // C's size
    auto refused = OpenReader(dir / "spanning.czi", bytes, &opened);
    EXPECT_FALSE(opened);
    EXPECT_NE(refused->GetRefusal().find("directory entry 0 spans 2 indices of dimension C"), std::string::npos)
        << refused->GetRefusal();
}

// In these files one pixel carries all three colour samples, so a single file channel becomes
// three channels of the volume. They must come out in the order red, green, blue and behave like
// ordinary channels when one is selected.
TEST(CZIReader, BgrPixelsReadAsRgb)
{
    LvTest::TempDir dir;
    LvTest::ScopedLogCapture log;
    for (const auto& [name, type] : {std::pair<const char*, Raster::DataType>{"Bgr24", Raster::RGB8}, {"Bgr48", Raster::RGB16}})
    {
        CziRecipe spec;
        spec.volume = MakeVolume(type, {7, 6, 2}, 1);
        spec.pixelType = name;
        // The pieces are made from a volume of one channel, because the three samples share a
        // sub-block. Tiling the three-channel volume itself would write a separate set of tiles
        // for each colour.
        spec.pieces = Tiled(MakeVolume(Raster::R8, {7, 6, 2}, 1), {4, 3});
        spec.extraMetadata = "<TileAcquisitionMode>1</TileAcquisitionMode>";
        bool opened = false;
        auto reader = OpenReader(dir / "rgb.czi", VendorFiles::WriteCzi(spec), &opened);
        ASSERT_TRUE(opened) << name << ": " << reader->GetRefusal();
        EXPECT_EQ(reader->GetChannelsCount(), ProjectIO::ThreeChannels) << name;
        EXPECT_EQ(reader->GetChannelNames(), (std::vector<std::string>{"Red", "Green", "Blue"})) << name;
        DataProvider provider(reader);
        VendorTest::ExpectPlanes(provider, spec.volume, name);
        reader->SetIncludedChannels({2});
        ConversionTest::Volume blue = spec.volume;
        blue.type = type == Raster::RGB8 ? Raster::R8 : Raster::R16;
        blue.value = [](int x, int y, int z, int, int f) { return ConversionTest::Noise(x, y, z, 2, f); };
        // The box covers x 1 to 5 and y 1 to 4, so it crosses the tile borders at x 4 and y 3.
        // Picking one sample out of each pixel therefore has to work across tiles as well as
        // within one.
        EXPECT_EQ(VendorTest::Mismatches(reader->ReadBlock({1, 1, 0}, {5, 4, 2}, 0), blue, {1, 1, 0}, 0), 0) << name;
    }
    // Bgr pixels of several channels are refused naming them.
    CziRecipe two;
    two.volume = MakeVolume(Raster::RGB8, {4, 4, 1}, 1);
    two.pixelType = "Bgr24";
    two.sizeC = 2;
    // A volume of two channels gives one sub-block for each, which matches the count of two. The
    // combination itself is what gets refused, not a disagreement between the counts.
    two.pieces = Whole(MakeVolume(Raster::RG8, {4, 4, 1}, 1), 1);
    bool opened = true;
    auto refused = OpenReader(dir / "two.czi", VendorFiles::WriteCzi(two), &opened);
    EXPECT_FALSE(opened);
    EXPECT_NE(refused->GetRefusal().find("pixel type Bgr24 with 2 channels is not read"), std::string::npos)
        << refused->GetRefusal();
}

// The file gives distances in metres, and the reader reports micrometres. An axis without a usable
// distance takes that of another axis, X before Y, and the log says which one was used. If no axis
// has a distance, the size stays 0 and nothing is logged.
TEST(CZIReader, VoxelSizeOfEachAxisTheFileGives)
{
    LvTest::TempDir dir;
    LvTest::ScopedLogCapture log;
    struct Case
    {
        const char* name;
        // Kept as text, since the files write the numbers in several ways, such as exponents of
        // two or three digits, and the parsing is part of what is tested. 9.0576674152210312E-08
        // metres come out as 0.0905767 micrometres.
        std::string distances[3];
        glm::vec3 micrometres;
        const char* unit;
        const char* warning; // null: none
    };
    const Case cases[] = {
        {"all three",
         {"9.0576674152210312E-08", "9.0576674152210312E-08", "3.2E-07"},
         {0.0905767f, 0.0905767f, 0.32f},
         "\xB5m",
         nullptr},
        {"no Z distance",
         {"4.5715068250381633E-07", "4.5715068250381633E-07", ""},
         {0.457151f, 0.457151f, 0.457151f},
         "\xB5m",
         "CZI: the file gives no Z size; Z takes 0.457151 \xC2\xB5m, the X size."},
        {"a Z distance of 0",
         {"8.3026582096383912e-007", "8.3026582096383912e-007", "0"},
         {0.830266f, 0.830266f, 0.830266f},
         "\xB5m",
         "the file gives no Z size; Z takes 0.830266 \xC2\xB5m, the X size."},
        {"only Y",
         {"", "1.5E-07", ""},
         {0.15f, 0.15f, 0.15f},
         "\xB5m",
         "the file gives no Z size; Z takes 0.15 \xC2\xB5m, the Y size."},
        // 1e308 metres fit no float: no size, as 0 is none.
        {"a Z distance no float holds",
         {"1.5E-07", "1.5E-07", "1E308"},
         {0.15f, 0.15f, 0.15f},
         "\xB5m",
         "the file gives no Z size; Z takes 0.15 \xC2\xB5m, the X size."},
        {"none", {"", "", ""}, {0.0f, 0.0f, 0.0f}, "", nullptr},
        {"all 0", {"0", "0", "0"}, {0.0f, 0.0f, 0.0f}, "", nullptr},
    };
    for (const Case& c : cases)
    {
        CziRecipe spec;
        spec.volume = MakeVolume(Raster::R8, {4, 3, 1}, 1);
        spec.pixelType = "Gray8";
        spec.pieces = Whole(spec.volume, 1);
        for (int a = 0; a < 3; ++a)
            spec.distances[a] = c.distances[a];
        log.Clear();
        bool opened = false;
        auto reader = OpenReader(dir / "scaled.czi", VendorFiles::WriteCzi(spec), &opened);
        ASSERT_TRUE(opened) << c.name;
        // A marker that no reader would return, so the comparison fails if the call leaves the
        // unit untouched.
        std::string unit = "?";
        const glm::vec3 size = reader->GetPhysicalVoxelSize(unit);
        EXPECT_EQ(unit, c.unit) << c.name;
        // The expected figures are rounded to about six digits, hence a tolerance instead of an
        // exact comparison.
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(size[a], c.micrometres[a], 1e-5f) << c.name << " axis " << a;
        if (c.warning)
            EXPECT_NE(log.Text().find(c.warning), std::string::npos) << c.name << ": " << log.Text();
        else
            EXPECT_EQ(log.Text().find("gives no"), std::string::npos) << c.name << ": " << log.Text();
    }
}

// The compression is only known from the directory entries, and the refusal has to name it and say
// how many sub-blocks it concerns. Two different codes, 5 and 6, are both reported as zstd, and a
// code from a camera's own range is given by its number.
TEST(CZIReader, CompressedSubBlocksAreRefusedNamingTheCompression)
{
    LvTest::TempDir dir;
    LvTest::ScopedLogCapture log;
    struct Case
    {
        int code;
        const char* message;
    };
    for (const Case& c : {Case{5, "1 of the 2 sub-blocks read are compressed (zstd)"},
                          Case{6, "1 of the 2 sub-blocks read are compressed (zstd)"},
                          Case{4, "1 of the 2 sub-blocks read are compressed (JPEG XR)"},
                          Case{1, "1 of the 2 sub-blocks read are compressed (JPEG)"},
                          Case{2, "1 of the 2 sub-blocks read are compressed (LZW)"},
                          Case{104, "(a camera's own compression 104)"}})
    {
        CziRecipe spec;
        spec.volume = MakeVolume(Raster::R16, {512, 512, 2}, 1);
        spec.writeSizeZ = true;
        spec.pieces = Whole(spec.volume, 1);
        // Only the second of the two sub-blocks is marked. One compressed sub-block is enough to
        // refuse the whole file, and it is found although the first is uncompressed.
        spec.pieces[1].compression = c.code;
        bool opened = true;
        auto reader = OpenReader(dir / "compressed.czi", VendorFiles::WriteCzi(spec), &opened);
        EXPECT_FALSE(opened) << c.code;
        EXPECT_NE(reader->GetRefusal().find(c.message), std::string::npos) << c.code << ": " << reader->GetRefusal();
        EXPECT_NE(reader->GetRefusal().find("only uncompressed sub-blocks are read"), std::string::npos);
        // The refusal holds for the file as a whole: even a corner of 4 x 4 pixels in one slice is
        // not handed out, although one of the two sub-blocks is stored uncompressed.
        EXPECT_FALSE(reader->ReadBlock({0, 0, 0}, {4, 4, 1}, 0).Valid());
    }
}

// The vendors' own files, where the samples are beside the repository: sizes, time points,
// channels, pixel type and voxel size as their peer reads them (the samples' README).
TEST(CZIReader, VendorSampleFiles)
{
    const std::filesystem::path samples = LvTest::VendorSamples("czi");
    // Without the sample folder the test is skipped, not passed, so a run shows that these files
    // were not checked.
    if (samples.empty())
        GTEST_SKIP() << LvTest::kNoVendorSamples;
    LvTest::ScopedLogCapture log;
    struct Case
    {
        const char* file;
        glm::ivec3 size; // x, y, z
        int frames;
        int channels;
        ProjectIO::DataType type;
        glm::vec3 micrometres; // 0: the file gives none, filled from another axis (or none)
        const char* refusal;   // null: read
    };
    const Case cases[] = {
        {"CellDivision_T3_Z5_CH2_X240_Y170.czi", {240, 170, 5}, 3, 2, ProjectIO::UINT16, {0.09058f, 0.09058f, 0.32f}, nullptr},
        {"aics_s_1_t_1_c_1_z_1.czi", {475, 325, 1}, 1, 1, ProjectIO::UINT16, {1.0833f, 1.0833f, 0}, nullptr},
        {"nuc_small.czi", {320, 240, 1}, 1, 1, ProjectIO::UINT8, {0.4572f, 0.4572f, 0}, nullptr},
        {"aics_tiles.czi", {510, 512, 1}, 1, 2, ProjectIO::UINT8, {0.8303f, 0.8303f, 0}, nullptr},
        {"aics_RGB-8bit.czi", {924, 624, 1}, 1, 3, ProjectIO::UINT8, {1.0833f, 1.0833f, 0}, nullptr},
        {"LSM880_AiryScan.czi", {38, 36, 1}, 1, 8, ProjectIO::UINT16, {0.0353f, 0.0353f, 0.1595f}, nullptr},
        {"FOV7_HV110_P0500510000.czi", {512, 512, 1}, 1, 1, ProjectIO::UINT8, {0, 0, 0}, nullptr},
        {"DAPI_GFP.czi", {640, 640, 1}, 1, 2, ProjectIO::UINT8, {0, 0, 0}, nullptr},
        {"newCZI_compressed.czi", {0, 0, 0}, 0, 0, ProjectIO::UINT8, {0, 0, 0}, "compressed (zstd)"},
    };
    for (const Case& c : cases)
    {
        const std::filesystem::path path = samples / c.file;
        if (!std::filesystem::exists(path))
        {
            // Once the folder exists, every file in the table is expected in it. A missing one is
            // reported as a failure, and the loop goes on so that the remaining files are still
            // checked.
            ADD_FAILURE() << path << " is missing from the samples";
            continue;
        }
        log.Clear();
        CZIReader reader;
        const bool opened = reader.OpenFile(path.string());
        EXPECT_EQ(opened, c.refusal == nullptr) << c.file << ": " << reader.GetRefusal();
        if (c.refusal)
        {
            EXPECT_NE(reader.GetRefusal().find(c.refusal), std::string::npos) << c.file << ": " << reader.GetRefusal();
            // A refused file has no sizes or planes to compare, so the zeros in the rest of its
            // row are not looked at.
            continue;
        }
        EXPECT_EQ(reader.GetSize(), c.size) << c.file;
        EXPECT_EQ(reader.GetFrameCount(), c.frames) << c.file;
        // The names are counted instead of the included channels because a file may have more than
        // four: the one with eight channels would report at most four as included.
        EXPECT_EQ(reader.GetChannelNames().size(), size_t(c.channels)) << c.file;
        EXPECT_EQ(reader.GetDataType(), c.type) << c.file;
        std::string unit;
        const glm::vec3 size = reader.GetPhysicalVoxelSize(unit);
        EXPECT_EQ(unit, c.micrometres.x > 0 ? "\xB5m" : "") << c.file;
        // An axis given as 0 in the table is expected to take the X size: a Z of 0 beside an X of
        // 1.0833 must read 1.0833. Where X is 0 too, all three are expected to be 0. The tolerance
        // matches the four decimals of the table.
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(size[a], c.micrometres[a] > 0 ? c.micrometres[a] : c.micrometres.x, 1e-4f) << c.file << " " << a;
        // Every plane of every frame reads.
        DataProvider provider(std::shared_ptr<CZIReader>(&reader, [](CZIReader*) {}));
        for (int f = 0; f < c.frames; ++f)
            EXPECT_TRUE(provider.ReadBlock({0, 0, 0}, c.size, f).Valid()) << c.file;
    }
}

// One provider serves four threads at once, so reads must not disturb each other through a shared
// file position or buffer. After the threads are done, the same provider goes through a conversion
// into a project.
TEST(CZIReader, ConcurrentReadsAndConversion)
{
    LvTest::ScopedLumivoxRoot root;
    LvTest::ScopedDialogRecorder recorder;
    CziRecipe spec;
    spec.volume = MakeVolume(Raster::RG16, {19, 14, 9}, 2);
    spec.sizeC = 2;
    // Three slices share a sub-block, so threads reading different slices often read from the same
    // one at the same time.
    spec.pieces = Whole(spec.volume, 3);
    const fs::path path = root.Path() / "source.czi";
    LvTest::WriteWholeFile(path, VendorFiles::WriteCzi(spec));
    DataProvider provider = OpenCZI(path.string());
    std::vector<std::thread> threads;
    // Counts blocks that differ, not voxels. It is atomic because all the threads add to it, and
    // it is compared only after they have been joined.
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 18; ++i)
                {
                    // Steps of 5 modulo 9 visit all nine slices in nine turns, in an order that
                    // jumps between sub-blocks: thread 0 reads 0, 5, 1, 6 and so on. The turns i
                    // and i + 9 read the same slice with opposite parity, so 18 turns cover each
                    // slice in both time points. Adding the thread number gives the threads
                    // different slices in the same turn.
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
