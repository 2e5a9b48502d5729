// LIF containers written after the file layout (versions 1 and 2, one to six channels, 8- to
// 32-bit samples, every plane layout, time points, x-z images, further dimensions, tiles and
// several images whose memory blocks are named) open with their geometry and read back equal
// to the written voxels; damaged files are refused before anything is allocated from their
// counts; the vendor's sample files read as readlif reads them where they are present.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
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

// The volume whose values are another's at frame f + shift (index shift / 100 of a further
// dimension, as the writer stores it).
ConversionTest::Volume Shifted(ConversionTest::Volume volume, int shift)
{
    const ConversionTest::ValueFunction value = volume.value;
    volume.value = [value, shift](int x, int y, int z, int c, int f) { return value(x, y, z, c, f + shift); };
    return volume;
}

// The volume of some channels of another, in that order.
ConversionTest::Volume Picked(ConversionTest::Volume volume, Raster::DataType type, std::vector<int> channels)
{
    const ConversionTest::ValueFunction value = volume.value;
    volume.type = type;
    volume.value = [value, channels](int x, int y, int z, int c, int f)
    { return value(x, y, z, channels[size_t(c)], f); };
    return volume;
}

fs::path VendorSamples()
{
    const char* given = std::getenv("LUMIVOX_VENDOR_SAMPLES");
    return given != nullptr && *given != '\0' ? fs::path(given) : fs::path(LUMIVOX_VENDOR_SAMPLES);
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
    spec.lengths[1] = "1.6E+01"; // a capital E and a positive exponent: 16 over the 7 steps of 8 elements
    spec.lengths[2] = "4";       // no exponent
    auto reader = OpenReader(dir / "a.lif", VendorFiles::WriteLif(spec));
    ASSERT_TRUE(reader->Opened());
    EXPECT_EQ(reader->GetSize(), glm::ivec3(16, 8, 20));
    EXPECT_EQ(reader->GetFrameCount(), 1);
    // The length over the steps between the first and the last element.
    const glm::vec3 voxel = reader->GetVoxelDimensions();
    EXPECT_NEAR(voxel.x, 3.688902e-4 / 15, 1e-10);
    EXPECT_FLOAT_EQ(voxel.y, 16.0f / 7.0f);
    EXPECT_FLOAT_EQ(voxel.z, 4.0f / 19.0f);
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

    // Six channels: all are named, the first four read by default, any four by selection.
    for (LifLayout layout : {LifLayout::Planes, LifLayout::ChannelStacks, LifLayout::Interleaved})
    {
        LifRecipe six;
        six.volume = MakeVolume(Raster::RGBA8, {5, 4, 3}, 2);
        six.extraChannels = 2;
        six.layout = layout;
        DataProvider sixProvider = Open(dir / "six.lif", VendorFiles::WriteLif(six));
        EXPECT_EQ(sixProvider.GetChannelNames(),
                  (std::vector<std::string>{"Channel 1: L0", "Channel 2: L1", "Channel 3: L2", "Channel 4: L3",
                                            "Channel 5: L4", "Channel 6: L5"}));
        EXPECT_EQ(sixProvider.GetChannelsCount(), ProjectIO::FourChannels);
        VendorTest::ExpectPlanes(sixProvider, six.volume, "six channels");
        sixProvider.SetIncludedChannels({5, 0});
        EXPECT_EQ(sixProvider.GetChannelsCount(), ProjectIO::TwoChannels);
        EXPECT_EQ(sixProvider.GetChannelNames(), (std::vector<std::string>{"Channel 6: L5", "Channel 1: L0"}));
        VendorTest::ExpectPlanes(sixProvider, Picked(six.volume, Raster::RG8, {5, 0}), "channels 5 and 0");
        sixProvider.SetIncludedChannels({6});
        EXPECT_EQ(sixProvider.GetIncludedChannels(), (std::vector<int>{5, 0})) << "a channel it does not have";
    }

    // An empty memory block before the image's: the image's block is found by its name.
    LifRecipe empty;
    empty.volume = MakeVolume(Raster::R16, {6, 5, 2}, 2);
    empty.emptyBlockFirst = true;
    DataProvider emptyProvider = Open(dir / "empty.lif", VendorFiles::WriteLif(empty));
    VendorTest::ExpectPlanes(emptyProvider, empty.volume, "empty block first");

    // No time stamps: one frame.
    LifRecipe single;
    single.volume = MakeVolume(Raster::R8, {4, 4, 1}, 1);
    single.timeStamps = 0;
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
        float expectedX; // a length of 8 over 17 elements, 16 steps
    } cases[] = {{"", "\xB5m", 0.5e6f}, {"m", "\xB5m", 0.5e6f}, {"mm", "\xB5m", 500.0f},
                 {"um", "\xB5m", 0.5f}, {"nm", "\xB5m", 0.5e-3f}, {"inch", "inch", 0.5f}};
    for (const auto& c : cases)
    {
        LifRecipe spec;
        spec.volume = MakeVolume(Raster::R8, {17, 9, 3}, 1);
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

// A Length that gives no size (a size no float holds once in micrometres, NaN) leaves its axis
// without one: it takes another axis's size, said, where it stored an infinite or NaN size.
TEST(LIFReader, ALengthOfNoSizeTakesAnotherAxisSize)
{
    LvTest::TempDir dir;
    for (const char* given : {"1E308", "1e-50", "NaN", "-inf"})
    {
        LvTest::ScopedLogCapture log;
        LifRecipe spec;
        spec.volume = MakeVolume(Raster::R8, {17, 9, 3}, 1);
        spec.lengths[0] = given;
        spec.lengths[1] = "8e-6";
        spec.lengths[2] = "4e-6";
        spec.unit = "m";
        auto reader = OpenReader(dir / "nosize.lif", VendorFiles::WriteLif(spec));
        ASSERT_TRUE(reader->Opened()) << given;
        std::string unit;
        const glm::vec3 size = reader->GetPhysicalVoxelSize(unit);
        EXPECT_EQ(unit, "\xB5m") << given;
        EXPECT_FLOAT_EQ(size.x, 1.0f) << given << ": " << log.Text(); // the y size, 8 um over 8 steps
        EXPECT_FLOAT_EQ(size.y, 1.0f) << given;
        EXPECT_FLOAT_EQ(size.z, 2.0f) << given;
        EXPECT_NE(log.Text().find("x"), std::string::npos) << given;
        EXPECT_NE(log.Text().find("takes"), std::string::npos) << given << ": " << log.Text();
    }
}

TEST(LIFReader, FramesAndBoxesOutsideTheImageAreNotRead)
{
    LvTest::TempDir dir;
    LvTest::ScopedLogCapture log;
    LifRecipe spec;
    spec.volume = MakeVolume(Raster::R8, {4, 3, 2}, 2);
    auto reader = OpenReader(dir / "frames.lif", VendorFiles::WriteLif(spec));
    ASSERT_TRUE(reader->Opened());
    EXPECT_EQ(reader->GetFrameCount(), 2);
    EXPECT_FALSE(reader->ReadBlock({0, 0, 0}, {4, 3, 1}, 2).Valid());
    EXPECT_FALSE(reader->ReadBlock({0, 0, 0}, {4, 3, 1}, -1).Valid());
    EXPECT_FALSE(reader->ReadBlock({0, 0, 1}, {4, 3, 2}, 0).Valid()) << "a box beyond the volume";
    EXPECT_NE(log.Text().find("LIF frame 2 is not in the image (it has 2)"), std::string::npos);
}

// Every image of a file is an entry, its voxels the memory block its Memory element names,
// whatever the order of the blocks; its frames are its time dimension, never the count of the
// older form's TimeStamp elements.
TEST(LIFReader, ImagesReadTheBlocksTheirMemoryElementsName)
{
    LvTest::TempDir dir;
    LvTest::ScopedLogCapture log;
    std::vector<LifRecipe> images(3);
    images[0].name = "stack";
    images[0].volume = MakeVolume(Raster::R16, {6, 5, 3}, 1);
    images[0].stampElements = true;
    images[0].timeStamps = 3;
    images[0].block = "MemBlock_233";
    images[1].name = "series";
    images[1].volume = MakeVolume(Raster::R16, {6, 5, 3}, 2);
    images[1].volume.value = [](int x, int y, int z, int c, int f) { return ConversionTest::Noise(x, y, z, c, f + 7); };
    images[1].stampElements = true;
    images[1].block = "MemBlock_12";
    images[2].name = "other";
    images[2].volume = MakeVolume(Raster::R16, {4, 4, 2}, 1);
    images[2].volume.value = [](int x, int y, int z, int c, int f) { return ConversionTest::Noise(x, y, z, c, f + 9); };
    images[2].block = "MemBlock_7";
    const fs::path path = dir / "images.lif";
    LvTest::WriteWholeFile(path, VendorFiles::WriteLif(images, {2, 1, 0}));
    auto reader = std::make_shared<LIFReader>();
    reader->OpenFile(path.string());
    ASSERT_TRUE(reader->Opened());
    ASSERT_EQ(reader->GetEntries().size(), 3u);
    EXPECT_EQ(reader->GetEntries()[0].label, "1");
    EXPECT_EQ(reader->GetEntries()[2].label, "3");
    EXPECT_EQ(reader->GetEntries()[1].description,
              "\"series\" (project/series), 6 x 5 x 3, 1 channel(s), 2 time point(s), 16-bit");
    DataProvider provider(reader);
    for (size_t i = 0; i < images.size(); ++i)
    {
        ASSERT_TRUE(reader->SelectEntry(i));
        VendorTest::ExpectPlanes(provider, images[i].volume, images[i].name);
    }
    EXPECT_EQ(log.Text().find("E: "), std::string::npos) << log.Text();
}

// Dimensions are taken by their DimID: an x-z image is a plane of x by z, an x-z-y image a
// volume whatever the order of its descriptions, a further dimension is read at index 0 with a
// warning, and each tile of a mosaic is an entry of its own.
TEST(LIFReader, DimensionsByTheirId)
{
    LvTest::TempDir dir;
    LvTest::ScopedLogCapture log;

    LifRecipe xz;
    xz.volume = MakeVolume(Raster::R8, {9, 7, 1}, 3);
    xz.dimensions = 2;
    xz.dimIds[1] = 3;
    xz.lengths[0] = "8.0e-006";
    xz.lengths[1] = "-3.0e-006"; // z recorded top-down
    xz.layout = LifLayout::PlanesWithSteps;
    auto reader = OpenReader(dir / "xz.lif", VendorFiles::WriteLif(xz));
    ASSERT_TRUE(reader->Opened());
    DataProvider xzProvider(reader);
    VendorTest::ExpectPlanes(xzProvider, xz.volume, "x-z-t");
    EXPECT_FLOAT_EQ(reader->GetVoxelDimensions().x, 1e-6f);
    EXPECT_FLOAT_EQ(reader->GetVoxelDimensions().y, 0.5e-6f);
    EXPECT_FLOAT_EQ(reader->GetVoxelDimensions().z, 1e-6f) << "one plane: the x size";
    EXPECT_NE(log.Text().find("the file gives no z size; z takes 1 \xC2\xB5m, the x size."), std::string::npos);

    // x, then z (the volume's y elements written), then y.
    LifRecipe xzy;
    xzy.volume = MakeVolume(Raster::R16, {5, 4, 3}, 1);
    xzy.dimIds[1] = 3;
    xzy.dimIds[2] = 2;
    for (LifLayout layout : {LifLayout::Planes, LifLayout::PlanesWithSteps})
    {
        xzy.layout = layout;
        ConversionTest::Volume expected = xzy.volume;
        expected.size = {5, 3, 4};
        expected.value = [](int x, int y, int z, int c, int f) { return ConversionTest::Noise(x, z, y, c, f); };
        DataProvider provider = Open(dir / "xzy.lif", VendorFiles::WriteLif(xzy));
        VendorTest::ExpectPlanes(provider, expected, "x-z-y");
    }

    LifRecipe lambda;
    lambda.volume = MakeVolume(Raster::RG8, {6, 4, 2}, 2);
    lambda.extraDims = {{5, 4}};
    lambda.layout = LifLayout::ChannelStacks;
    log.Clear();
    DataProvider lambdaProvider = Open(dir / "lambda.lif", VendorFiles::WriteLif(lambda));
    VendorTest::ExpectPlanes(lambdaProvider, lambda.volume, "emission wavelengths");
    EXPECT_NE(log.Text().find("LIF image 1 (\"series\") holds 4 emission wavelengths (dimension 5, lambda); the "
                              "volume holds one: the first is read."),
              std::string::npos)
        << log.Text();

    LifRecipe tiles;
    tiles.volume = MakeVolume(Raster::R16, {6, 5, 3}, 2);
    tiles.extraDims = {{10, 3}};
    tiles.layout = LifLayout::PlanesWithSteps;
    auto mosaic = OpenReader(dir / "tiles.lif", VendorFiles::WriteLif(tiles));
    ASSERT_EQ(mosaic->GetEntries().size(), 3u);
    EXPECT_EQ(mosaic->GetEntries()[1].label, "1.2");
    EXPECT_NE(mosaic->GetEntries()[1].description.find("tile 2 of 3"), std::string::npos);
    DataProvider mosaicProvider(mosaic);
    for (size_t tile = 0; tile < 3; ++tile)
    {
        ASSERT_TRUE(mosaic->SelectEntry(tile));
        VendorTest::ExpectPlanes(mosaicProvider, Shifted(tiles.volume, 100 * int(tile)), "tile");
    }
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
        {"no channels", replaced("<ChannelDescription DataType=\"0\" Resolution=\"16\" LUTName=\"L0\"/>"
                                 "<ChannelDescription DataType=\"0\" Resolution=\"16\" LUTName=\"L1\"/>",
                                 "")},
        {"zero elements", replaced("NumberOfElements=\"6\"", "NumberOfElements=\"0\"")},
        {"huge planes", replaced("NumberOfElements=\"6\"", "NumberOfElements=\"2000000000\"")},
        {"no x dimension", replaced("DimID=\"1\"", "DimID=\"7\"")},
        {"a dimension twice", replaced("DimID=\"2\"", "DimID=\"1\"")},
        {"float of 16 bits", replaced("DataType=\"0\"", "DataType=\"1\"")},
        {"samples packed within bytes", replaced("DimID=\"1\"", "DimID=\"1\" BitInc=\"4\"")},
        {"channels of 16 and 8 bits", replaced("Resolution=\"16\" LUTName=\"L1\"", "Resolution=\"8\" LUTName=\"L1\"")},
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
    // A memory block shorter than its image, or one the file does not hold.
    std::string shortBlock = VendorFiles::WriteLifWithXml(spec, xml).substr(0, firstBlock);
    VendorFiles::LifMemoryBlock(shortBlock, 2, "MemBlock_root", "");
    VendorFiles::LifMemoryBlock(shortBlock, 2, "MemBlock_1", VendorFiles::LifData(spec).substr(0, 150));
    log.Clear();
    EXPECT_FALSE(OpenReader(dir / "short.lif", shortBlock)->Opened());
    EXPECT_NE(log.Text().find("its memory block MemBlock_1 of 150 bytes does not hold its samples"), std::string::npos)
        << log.Text();
    log.Clear();
    EXPECT_FALSE(OpenReader(dir / "unnamed.lif", replaced("MemoryBlockID=\"MemBlock_1\"", "MemoryBlockID=\"MemBlock_9\""))
                     ->Opened());
    EXPECT_NE(log.Text().find("its memory block MemBlock_9 is not in the file"), std::string::npos) << log.Text();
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

// The vendor's sample files (LAS X), where present: images by DimID as readlif gives them, the
// voxel size over n - 1 steps, and the voxels those of the memory block each image names.
TEST(LIFReader, VendorSamplesReadAsReadlifReadsThem)
{
    const fs::path folder = VendorSamples() / "lif";
    if (!fs::is_directory(folder))
        GTEST_SKIP() << "the vendor's sample files are absent (" << folder << ")";
    LvTest::ScopedLogCapture log;
    // The bytes after a memory block's name (its data), found by the name alone.
    const auto blockData = [](const std::string& file, const std::string& name)
    {
        const std::string utf16 = VendorFiles::Utf16(name);
        const size_t at = file.find(utf16, file.find(utf16) + utf16.size()); // the second: the block, not the XML
        return at == std::string::npos ? std::string() : file.substr(at + utf16.size());
    };
    struct Case
    {
        const char* file;
        size_t entry;
        glm::ivec3 size;
        int frames;
        glm::vec3 micrometres;
        const char* block;
        size_t rowStep; // the bytes between rows of plane 0
        const char* warning;
    };
    const Case cases[] = {
        {"wavelength-sweep.lif", 0, {64, 64, 1}, 1, {0.104814f, 0.104814f, 0.104814f}, "MemBlock_2699", 64,
         "holds 20 emission wavelengths (dimension 5, lambda); the volume holds one: the first is read."},
        {"wavelength-sweep.lif", 1, {64, 64, 1}, 1, {0.104814f, 0.104814f, 0.104814f}, "MemBlock_2713", 64,
         "holds 15 excitation wavelengths (dimension 9); the volume holds one: the first is read."},
        {"wavelength-sweep.lif", 2, {64, 64, 11}, 2, {0.104814f, 0.104814f, 0.5002027f}, "MemBlock_2730", 64,
         "holds 10 emission wavelengths"},
        {"xz-plane_example.lif", 0, {512, 512, 1}, 1, {0.154518f, 0.154518f, 0.154518f}, "MemBlock_2938", 512,
         "is an x-z image"},
        {"xz-plane_example.lif", 1, {128, 128, 1}, 10, {0.198425f, 0.198424f, 0.198425f}, "MemBlock_2949", 128,
         "is an x-z image"},
        {"xz-plane_example.lif", 2, {128, 38, 64}, 1, {0.272824f, 0.270122f, 0.272823f}, "MemBlock_3065", 8192, ""},
    };
    for (const Case& c : cases)
    {
        log.Clear();
        auto reader = std::make_shared<LIFReader>();
        reader->OpenFile((folder / c.file).string());
        ASSERT_EQ(reader->GetEntries().size(), 3u) << c.file;
        ASSERT_TRUE(reader->SelectEntry(c.entry)) << c.file << " " << c.entry;
        EXPECT_EQ(reader->GetSize(), c.size) << c.file << " " << c.entry;
        EXPECT_EQ(reader->GetFrameCount(), c.frames) << c.file << " " << c.entry;
        EXPECT_EQ(reader->GetDataType(), ProjectIO::UINT8);
        std::string unit;
        const glm::vec3 size = reader->GetPhysicalVoxelSize(unit);
        EXPECT_EQ(unit, "\xB5m");
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(size[a], c.micrometres[a], 2e-5) << c.file << " " << c.entry << " axis " << a;
        EXPECT_NE(log.Text().find(c.warning), std::string::npos) << c.file << " " << c.entry << "\n" << log.Text();
        // Plane 0 of frame 0: x steps of one byte, rows (y, or z of an x-z image) by their steps.
        const std::string data = blockData(LvTest::ReadWholeFile(folder / c.file), c.block);
        ASSERT_GE(data.size(), c.rowStep * c.size.y) << c.block;
        const Raster plane = reader->ReadBlock({0, 0, 0}, {c.size.x, c.size.y, 1}, 0);
        ASSERT_TRUE(plane.Valid());
        int differing = 0;
        for (int y = 0; y < c.size.y; ++y)
            differing += std::memcmp(plane.GetScanLinePtr(y, 0), data.data() + size_t(y) * c.rowStep, c.size.x) != 0;
        EXPECT_EQ(differing, 0) << c.file << " " << c.entry;
    }
}
