// LIF containers written after the file layout (versions 1 and 2, one to three channels, 8- to
// 32-bit samples, every plane layout, several frames) open with their geometry and read back
// equal to the written voxels; damaged files are refused before anything is allocated from
// their counts.

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "foundation/voxels/lifreader.h"
#include "foundation/voxels/readerfactory.h"
#include "scopedenv.h"
#include "testsupport.h"
#include "vendorfiles.h"
#include "vendortesthelpers.h"

namespace fs = std::filesystem;
using VendorFiles::LifLayout;
using VendorFiles::LifRecipe;

namespace
{

using VendorTest::MakeVolume;

DataProvider Open(const fs::path& path, const std::string& bytes)
{
    LvTest::WriteWholeFile(path, bytes);
    return OpenLIF(path.string());
}

std::shared_ptr<LIFReader> OpenReader(const fs::path& path, const std::string& bytes)
{
    LvTest::WriteWholeFile(path, bytes);
    auto reader = std::make_shared<LIFReader>();
    reader->OpenFile(path.string());
    return reader;
}

} // namespace

TEST(LIFReader, WrittenFilesReadBackEqual)
{
    LvTest::TempDir dir;
    LvTest::ScopedLogCapture log;
    struct Case
    {
        const char* name;
        int version;
        Raster::DataType type;
        LifLayout layout;
        glm::ivec3 size;
        int frames;
    };
    const Case cases[] = {
        {"v1 grey 8-bit planes", 1, Raster::R8, LifLayout::Planes, {13, 7, 5}, 1},
        {"v2 two channels 16-bit planes", 2, Raster::RG16, LifLayout::Planes, {9, 6, 4}, 2},
        {"v2 three channels 8-bit planes with steps", 2, Raster::RGB8, LifLayout::PlanesWithSteps, {7, 5, 3}, 1},
        {"v1 two channels 32-bit channel stacks", 1, Raster::RG32, LifLayout::ChannelStacks, {6, 5, 4}, 3},
        {"v2 three channels 16-bit channel stacks", 2, Raster::RGB16, LifLayout::ChannelStacks, {5, 8, 6}, 1},
        {"v2 interleaved RGB 8-bit", 2, Raster::RGB8, LifLayout::Interleaved, {11, 4, 2}, 2},
        {"v2 grey 32-bit one slice", 2, Raster::R32, LifLayout::Planes, {10, 3, 1}, 1},
    };
    for (const Case& c : cases)
    {
        LifRecipe spec;
        spec.volume = MakeVolume(c.type, c.size, c.frames);
        spec.version = c.version;
        spec.layout = c.layout;
        DataProvider provider = Open(dir / "case.lif", VendorFiles::WriteLif(spec));
        ASSERT_TRUE(provider.Valid()) << c.name;
        ProjectIO::DataType element;
        ProjectIO::Channels channels;
        ProjectIO::RasterTypeToDataTypeAndChannel(c.type, element, channels);
        EXPECT_EQ(provider.GetDataType(), element) << c.name;
        EXPECT_EQ(provider.GetChannelsCount(), channels) << c.name;
        EXPECT_FALSE(provider.HasSupportOfArbitraryReads()) << c.name;
        VendorTest::ExpectPlanes(provider, spec.volume, c.name);
        // A box inside the volume reads the same voxels as the planes.
        const glm::ivec3 box = glm::max(c.size - 2, glm::ivec3(1));
        EXPECT_EQ(VendorTest::Mismatches(provider.ReadBlock({1, 1, 0}, box, c.frames - 1), spec.volume, {1, 1, 0},
                                         c.frames - 1),
                  0)
            << c.name;
    }
    EXPECT_EQ(log.Text().find("E: "), std::string::npos) << log.Text();
}

TEST(LIFReader, DescriptionValues)
{
    LvTest::TempDir dir;
    LvTest::ScopedLogCapture log;
    LifRecipe spec;
    spec.volume = MakeVolume(Raster::RGB8, {16, 8, 20}, 1);
    spec.lengths[0] = "3.688902e-004";
    spec.lengths[1] = "1.6E+01"; // a capital E and a positive exponent: 16 over 8 elements
    spec.lengths[2] = "4";       // no exponent
    auto reader = OpenReader(dir / "a.lif", VendorFiles::WriteLif(spec));
    ASSERT_TRUE(reader->Opened());
    EXPECT_EQ(reader->GetSize(), glm::ivec3(16, 8, 20));
    EXPECT_EQ(reader->GetFrameCount(), 1); // the time stamps as one text
    const glm::vec3 voxel = reader->GetVoxelDimensions();
    EXPECT_NEAR(voxel.x, 3.688902e-4 / 16, 1e-10);
    EXPECT_FLOAT_EQ(voxel.y, 2.0f);
    EXPECT_FLOAT_EQ(voxel.z, 0.2f);
    EXPECT_EQ(reader->GetVoxelDimensions("um"), glm::vec3(0.0f));
    {
        // The description's numbers read the same under a comma-decimal locale.
        LvTest::ScopedLocale locale(LvTest::kCommaDecimalLocale);
        if (locale.Active())
        {
            auto again = OpenReader(dir / "a2.lif", VendorFiles::WriteLif(spec));
            ASSERT_TRUE(again->Opened());
            EXPECT_EQ(again->GetVoxelDimensions(), voxel);
        }
    }

    struct Resolution
    {
        int bits;
        Raster::DataType type;
        ProjectIO::DataType expected;
    };
    for (const Resolution& r : {Resolution{8, Raster::R8, ProjectIO::UINT8}, Resolution{12, Raster::R16, ProjectIO::UINT16},
                                Resolution{16, Raster::R16, ProjectIO::UINT16}, Resolution{32, Raster::R32, ProjectIO::UINT32}})
    {
        LifRecipe bits;
        bits.volume = MakeVolume(r.type, {4, 4, 2}, 1);
        bits.resolution = r.bits;
        auto opened = OpenReader(dir / "bits.lif", VendorFiles::WriteLif(bits));
        EXPECT_EQ(opened->GetDataType(), r.expected) << r.bits;
    }

    // Six channel descriptions: four are read, the planes still found by the file's six.
    LifRecipe six;
    six.volume = MakeVolume(Raster::RGBA8, {5, 4, 3}, 1);
    six.extraChannels = 2;
    DataProvider sixProvider = Open(dir / "six.lif", VendorFiles::WriteLif(six));
    EXPECT_EQ(sixProvider.GetChannelsCount(), ProjectIO::FourChannels);
    VendorTest::ExpectPlanes(sixProvider, six.volume, "six channels");

    // An empty memory block takes no number: frame 0 is the next block.
    LifRecipe empty;
    empty.volume = MakeVolume(Raster::R16, {6, 5, 2}, 2);
    empty.emptyBlockFirst = true;
    DataProvider emptyProvider = Open(dir / "empty.lif", VendorFiles::WriteLif(empty));
    VendorTest::ExpectPlanes(emptyProvider, empty.volume, "empty block first");

    // No time-stamp list: one frame.
    LifRecipe single;
    single.volume = MakeVolume(Raster::R8, {4, 4, 1}, 1);
    single.timeStampsOverride = 0;
    EXPECT_EQ(OpenReader(dir / "single.lif", VendorFiles::WriteLif(single))->GetFrameCount(), 1);

    // A wrong test value is reported, the file still read.
    std::string bytes = VendorFiles::WriteLif(single);
    bytes[0] = 0;
    log.Clear();
    DataProvider untested = Open(dir / "untested.lif", bytes);
    EXPECT_NE(log.Text().find("Incorrect test byte read before header of LIF file. Metadata is not guaranteed."),
              std::string::npos);
    VendorTest::ExpectPlanes(untested, single.volume, "wrong test value");

    // Two dimension descriptions: a single plane.
    LifRecipe flat;
    flat.volume = MakeVolume(Raster::R8, {7, 3, 1}, 1);
    flat.dimensions = 2;
    DataProvider flatProvider = Open(dir / "flat.lif", VendorFiles::WriteLif(flat));
    VendorTest::ExpectPlanes(flatProvider, flat.volume, "two dimensions");
}

// The physical voxel size is handed over in micrometres from the unit the dimensions name
// (metres when they name none); a unit of another kind stays as the file writes it.
TEST(LIFReader, PhysicalVoxelSizeInMicrometres)
{
    LvTest::TempDir dir;
    LvTest::ScopedLogCapture log;
    const struct
    {
        const char* unit;
        const char* expectedUnit;
        float expectedX; // a length of 8 over 16 elements
    } cases[] = {{"", "\xB5m", 0.5e6f}, {"m", "\xB5m", 0.5e6f}, {"mm", "\xB5m", 500.0f},
                 {"um", "\xB5m", 0.5f}, {"nm", "\xB5m", 0.5e-3f}, {"inch", "inch", 0.5f}};
    for (const auto& c : cases)
    {
        LifRecipe spec;
        spec.volume = MakeVolume(Raster::R8, {16, 8, 2}, 1);
        spec.lengths[0] = "8";
        spec.lengths[1] = "8";
        spec.lengths[2] = "4";
        spec.unit = c.unit;
        auto reader = OpenReader(dir / "u.lif", VendorFiles::WriteLif(spec));
        ASSERT_TRUE(reader->Opened()) << c.unit;
        std::string unit = "stale";
        const glm::vec3 size = reader->GetPhysicalVoxelSize(unit);
        EXPECT_EQ(unit, c.expectedUnit) << c.unit;
        EXPECT_FLOAT_EQ(size.x, c.expectedX) << c.unit;
        EXPECT_FLOAT_EQ(size.y, 2.0f * c.expectedX) << c.unit;
        EXPECT_FLOAT_EQ(size.z, 4.0f * c.expectedX) << c.unit;
        EXPECT_FLOAT_EQ(reader->GetVoxelDimensions().x, 0.5f) << c.unit; // the file's own figures
    }
}

TEST(LIFReader, FramesWithoutBlocksAreNotRead)
{
    LvTest::TempDir dir;
    LvTest::ScopedLogCapture log;
    LifRecipe spec;
    spec.volume = MakeVolume(Raster::R8, {4, 3, 2}, 2);
    spec.timeStampsOverride = 3; // three time stamps, two memory blocks
    auto reader = OpenReader(dir / "frames.lif", VendorFiles::WriteLif(spec));
    ASSERT_TRUE(reader->Opened());
    EXPECT_EQ(reader->GetFrameCount(), 2);
    EXPECT_FALSE(reader->ReadBlock({0, 0, 0}, {4, 3, 1}, 2).Valid());
    EXPECT_FALSE(reader->ReadBlock({0, 0, 0}, {4, 3, 1}, -1).Valid());
    EXPECT_FALSE(reader->ReadBlock({0, 0, 1}, {4, 3, 2}, 0).Valid()) << "a box beyond the volume";
    EXPECT_NE(log.Text().find("frame 2 has no memory block"), std::string::npos);
}

TEST(LIFReader, DamagedFilesAreRefused)
{
    LvTest::TempDir dir;
    LvTest::ScopedLogCapture log;
    LifRecipe spec;
    spec.volume = MakeVolume(Raster::RG16, {6, 5, 3}, 2);
    const std::string good = VendorFiles::WriteLif(spec);
    const std::string xml = VendorFiles::LifXml(spec);
    const auto replaced = [&](const std::string& from, const std::string& to)
    {
        std::string text = xml;
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return VendorFiles::WriteLifWithXml(spec, text);
    };
    const size_t firstBlock = 13 + VendorFiles::Utf16(xml).size();
    std::string hugeHeader = good;
    const uint32_t huge = 0x7fffffff;
    std::memcpy(&hugeHeader[4], &huge, 4);
    std::string smallHeader = good;
    const uint32_t four = 4;
    std::memcpy(&smallHeader[4], &four, 4);
    std::string hugeBlock = good;
    const uint64_t blockSize = uint64_t(1) << 40;
    std::memcpy(&hugeBlock[firstBlock + 9], &blockSize, 8);
    std::string hugeName = good;
    std::memcpy(&hugeName[firstBlock + 18], &huge, 4);
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty file", ""},
        {"cut in the header", good.substr(0, 10)},
        {"cut in the XML", good.substr(0, 200)},
        {"cut in a block description", good.substr(0, firstBlock + 7)},
        {"cut in the voxels", good.substr(0, good.size() - 10)},
        {"header length beyond the file", hugeHeader},
        {"header length below five", smallHeader},
        {"block size beyond the file", hugeBlock},
        {"name length beyond the file", hugeName},
        {"version 3", replaced("Version=\"2\"", "Version=\"3\"")},
        {"no channels", replaced("<ChannelDescription Resolution=\"16\"/><ChannelDescription Resolution=\"16\"/>", "")},
        {"zero elements", replaced("NumberOfElements=\"6\"", "NumberOfElements=\"0\"")},
        {"huge planes", replaced("NumberOfElements=\"6\"", "NumberOfElements=\"2000000000\"")},
        {"resolution 64", replaced("Resolution=\"16\"", "Resolution=\"64\"")},
        {"not XML", replaced("<LMSDataContainerHeader", "<<<")},
    };
    for (const Case& c : cases)
    {
        auto reader = OpenReader(dir / "damaged.lif", c.bytes);
        EXPECT_FALSE(reader->Opened()) << c.name;
        EXPECT_EQ(reader->GetSize(), glm::ivec3(0)) << c.name;
        EXPECT_EQ(reader->GetChannelsCount(), 0) << c.name;
        EXPECT_FALSE(reader->ReadBlock({0, 0, 0}, {6, 5, 1}, 0).Valid()) << c.name;
    }
    // Steps that reach beyond the frame's block are refused at the open.
    LifRecipe steps = spec;
    steps.layout = LifLayout::PlanesWithSteps;
    std::string stepXml = VendorFiles::LifXml(steps);
    const std::string from = "DimID=\"3\" NumberOfElements=\"3\" Length=\"2.0e-005\" BytesInc=\"120\"";
    ASSERT_NE(stepXml.find(from), std::string::npos) << stepXml;
    stepXml.replace(stepXml.find(from), from.size(), "DimID=\"3\" NumberOfElements=\"3\" Length=\"2.0e-005\" BytesInc=\"170\"");
    EXPECT_FALSE(OpenReader(dir / "steps.lif", VendorFiles::WriteLifWithXml(steps, stepXml))->Opened());
    // A later frame's block that is too short: its last slice is an error, not other bytes.
    std::string shortFrame = VendorFiles::WriteLifWithXml(spec, xml).substr(0, firstBlock);
    VendorFiles::LifMemoryBlock(shortFrame, 2, "b", VendorFiles::LifFrame(spec, 0));
    VendorFiles::LifMemoryBlock(shortFrame, 2, "b", VendorFiles::LifFrame(spec, 1).substr(0, 150));
    auto reader = OpenReader(dir / "short.lif", shortFrame);
    ASSERT_TRUE(reader->Opened());
    EXPECT_TRUE(reader->ReadBlock({0, 0, 0}, {6, 5, 1}, 1).Valid());
    EXPECT_FALSE(reader->ReadBlock({0, 0, 2}, {6, 5, 1}, 1).Valid());
    EXPECT_TRUE(reader->ReadBlock({0, 0, 2}, {6, 5, 1}, 0).Valid());
    // A missing file: the provider still holds the reader, which describes nothing.
    log.Clear();
    DataProvider missing = OpenLIF((dir / "missing.lif").string());
    EXPECT_TRUE(missing.Valid());
    EXPECT_EQ(missing.GetSize(), glm::ivec3(0));
    EXPECT_NE(log.Text().find("ERROR: Could not open specified LIF file"), std::string::npos);
}

TEST(LIFReader, ConcurrentPlaneReadsAreEqual)
{
    LvTest::TempDir dir;
    LifRecipe spec;
    spec.volume = MakeVolume(Raster::RGB16, {24, 16, 12}, 2);
    spec.layout = LifLayout::ChannelStacks;
    DataProvider provider = Open(dir / "shared.lif", VendorFiles::WriteLif(spec));
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 24; ++i)
                {
                    const int z = (i * 5 + t) % 12;
                    const int f = (i + t) % 2;
                    mismatches += VendorTest::Mismatches(provider.ReadBlock({0, 0, z}, {24, 16, 1}, f), spec.volume,
                                                         {0, 0, z}, f) != 0;
                }
            });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(LIFReader, ConvertsIntoAnEqualProject)
{
    LvTest::ScopedLumivoxRoot root;
    LvTest::ScopedDialogRecorder recorder;
    LifRecipe spec;
    spec.volume = MakeVolume(Raster::RG16, {21, 18, 11}, 2);
    spec.layout = LifLayout::PlanesWithSteps;
    const fs::path path = root.Path() / "source.lif";
    LvTest::WriteWholeFile(path, VendorFiles::WriteLif(spec));
    VendorTest::ExpectConversionEqual(OpenLIF(path.string()), spec.volume, root.Path() / "projects", "LIF");
}
