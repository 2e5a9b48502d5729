// The PNG and JPEG series readers and the empty reader: every PNG colour type and bit depth,
// the JPEG component counts, and the faults of a series (another size or type, a broken
// file), compared with the voxels PIL reads from the same files.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <zlib.h>

#include "foundation/voxels/dataprovider.h"
#include "foundation/voxels/directorydescription.h"
#include "foundation/voxels/emptyreader.h"
#include "foundation/voxels/jpegreader.h"
#include "foundation/voxels/pngreader.h"
#include "foundation/voxels/readerfactory.h"
#include "imageseriesfixtures.h"
#include "testsupport.h"
#include "tifftesthelpers.h"

namespace
{

// The raster's plane as packed rows (the padding of each row left out).
std::string Packed(const Raster& raster)
{
    std::string bytes;
    const glm::ivec3 size = raster.GetSize();
    for (int y = 0; y < size.y; ++y)
        bytes.append(reinterpret_cast<const char*>(raster.GetScanLinePtr(y, 0)), raster.GetScanLineSize());
    return bytes;
}

Raster Plane(IReader& reader, int z)
{
    const glm::ivec3 size = reader.GetSize();
    return reader.ReadBlock({0, 0, z}, {size.x, size.y, 1}, 0);
}

class ImageSeriesTest : public ::testing::Test
{
protected:
    // The files are written once for every test program of the build (each suite runs as a process).
    static void SetUpTestSuite()
    {
        const LvTest::SharedFixture fixture = LvTest::WriteSharedFixture("imageseriesfixtures", ImageSeriesFixtures::kScript);
        s_folder = fixture.folder;
        s_status = fixture.status;
        s_output = fixture.output;
    }
    void SetUp() override { ASSERT_EQ(s_status, 0) << "python3-pil could not write the fixtures:\n" << s_output; }

    static std::string File(const std::string& name) { return (s_folder / name).string(); }
    static std::string Expected(const std::string& name) { return LvTest::ReadWholeFile(File(name + ".raw")); }

private:
    static inline std::filesystem::path s_folder;
    static inline int s_status = -1;
    static inline std::string s_output;
};

TEST_F(ImageSeriesTest, EveryPngLayoutReadsAsPilReadsIt)
{
    struct Case
    {
        const char* name;
        ProjectIO::DataType type;
        int channels;
    };
    const Case cases[] = {
        {"grey1.png", ProjectIO::UINT8, 1},  {"grey2.png", ProjectIO::UINT8, 1},   {"grey4.png", ProjectIO::UINT8, 1},
        {"mL.png", ProjectIO::UINT8, 1},     {"mLA.png", ProjectIO::UINT8, 2},     {"mRGB.png", ProjectIO::UINT8, 3},
        {"mRGBA.png", ProjectIO::UINT8, 4},  {"grey16.png", ProjectIO::UINT16, 1}, {"rgb16.png", ProjectIO::UINT16, 3},
        {"pal8.png", ProjectIO::UINT8, 3},   {"pal4.png", ProjectIO::UINT8, 3},
    };
    for (const Case& c : cases)
    {
        DataProvider provider = OpenPNGs({File(c.name), File(c.name)});
        ASSERT_TRUE(provider.Valid()) << c.name;
        EXPECT_EQ(provider.GetDataType(), c.type) << c.name;
        EXPECT_EQ(static_cast<int>(provider.GetChannelsCount()), c.channels) << c.name;
        EXPECT_EQ(provider.GetSize(), glm::ivec3(7, 3, 2)) << c.name;
        EXPECT_EQ(provider.GetFrameCount(), 1);
        EXPECT_FALSE(provider.HasSupportOfArbitraryReads());
        const Raster plane = Plane(provider, 1);
        ASSERT_TRUE(plane.Valid()) << c.name;
        EXPECT_EQ(Packed(plane), Expected(c.name)) << c.name;
    }
    // The byte order is the host's: the first sample is 0x0102, not 0x0201.
    const Raster grey16 = Plane(*OpenPNGs({File("grey16.png")}).GetReader(), 0);
    uint16_t first = 0;
    std::memcpy(&first, grey16.GetData(), 2);
    EXPECT_EQ(first, 0x0102);
}

// A series named with two numbers, given by t1_z01.png: the planes of t1 in z order, never
// another time point's, whatever order the folder lists its files in; the log names the pattern.
TEST_F(ImageSeriesTest, ATimeLapseSeriesGivesThePlanesOfTheGivenTimePoint)
{
    LvTest::ScopedLogCapture log;
    DirectoryDescription description;
    description.InspectByReferenceFile(File("timelapse/t1_z01.png"));
    ASSERT_EQ(description.GetFileType(), DirectoryDescription::PNG);
    DataProvider provider = OpenPNGs(description.GetFileList());
    ASSERT_TRUE(provider.Valid());
    ASSERT_EQ(provider.GetSize(), glm::ivec3(7, 3, 5));
    for (int z = 0; z < 5; ++z)
    {
        char name[32];
        std::snprintf(name, sizeof(name), "timelapse/t1_z%02d.png", z + 1);
        EXPECT_EQ(Packed(Plane(provider, z)), Expected(name)) << "plane " << z;
    }
    EXPECT_NE(log.Text().find("takes the files t1_z<1>.png"), std::string::npos) << log.Text();
}

TEST_F(ImageSeriesTest, FaultyFilesOfASeriesLeaveOnlyWhatFits)
{
    LvTest::ScopedLogCapture log;
    DataProvider provider = OpenPNGs({File("s_0.png"), File("s_1.png"), File("s_2.png"), File("s_3.png"),
                                      File("missing.png"), File("s_4.png")});
    EXPECT_EQ(provider.GetSize(), glm::ivec3(6, 4, 6));
    EXPECT_EQ(Packed(Plane(provider, 0)), Expected("s_0.png"));

    // A 4 x 6 file in a 6 x 4 series: its 4 x 4 overlap, the rest black.
    const std::string narrow = Expected("s_1.png");
    std::string expected(6 * 4, '\0');
    for (int y = 0; y < 4; ++y)
        expected.replace(y * 6, 4, narrow.substr(y * 4, 4));
    EXPECT_EQ(Packed(Plane(provider, 1)), expected);
    EXPECT_NE(log.Text().find("s_1.png"), std::string::npos);

    // Another voxel type, a broken file and a missing one: black planes.
    for (int z : {2, 3, 4})
        EXPECT_EQ(Packed(Plane(provider, z)), std::string(6 * 4, '\0')) << z;
    EXPECT_NE(log.Text().find("s_2.png"), std::string::npos);
    // The broken and the missing file are each named with the reason, libpng's for the first.
    EXPECT_NE(log.Text().find("s_3.png: cannot be decoded (libpng: "), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("missing.png: cannot be opened (No such file or directory); its plane is left black."),
              std::string::npos)
        << log.Text();

    // A larger file: its top-left 6 x 4.
    const std::string wide = Expected("s_4.png");
    expected.clear();
    for (int y = 0; y < 4; ++y)
        expected += wide.substr(y * 8, 6);
    EXPECT_EQ(Packed(Plane(provider, 5)), expected);
}

// Grey and RGB files read as PIL reads them; a CMYK file (Adobe's marker and inverted values,
// as PIL and print tools write it, or the same values without the marker) as the RGB PIL
// converts it to.
TEST_F(ImageSeriesTest, JpegComponentsReadAsPilReadsThem)
{
    struct Case
    {
        const char* name;
        int channels;
    };
    for (const Case& c : {Case{"jL.jpg", 1}, Case{"jRGB.jpg", 3}, Case{"jCMYK.jpg", 3}, Case{"jCMYKplain.jpg", 3}})
    {
        DataProvider provider = OpenJPEGs({File(c.name), File("jbroken.jpg"), File(c.name)});
        EXPECT_EQ(provider.GetSize(), glm::ivec3(9, 5, 3)) << c.name;
        EXPECT_EQ(provider.GetDataType(), ProjectIO::UINT8);
        EXPECT_EQ(static_cast<int>(provider.GetChannelsCount()), c.channels) << c.name;
        const std::string got = Packed(Plane(provider, 2));
        const std::string pil = Expected(c.name);
        ASSERT_EQ(got.size(), pil.size()) << c.name;
        int worst = 0;
        for (size_t i = 0; i < got.size(); ++i)
            worst = std::max(worst, std::abs(static_cast<uint8_t>(got[i]) - static_cast<uint8_t>(pil[i])));
        EXPECT_LE(worst, 1) << c.name;
        // A file without image data gives a black plane, with one warning naming it and the
        // decoder's reason.
        LvTest::ScopedLogCapture log;
        EXPECT_EQ(Packed(Plane(provider, 1)), std::string(got.size(), '\0')) << c.name;
        const std::string told = log.Text();
        const size_t at = told.find("jbroken.jpg: cannot be decoded (libjpeg: ");
        EXPECT_NE(at, std::string::npos) << told;
        EXPECT_EQ(told.find("jbroken.jpg", at + 1), std::string::npos) << told;
    }
}

// A YCCK file (Adobe's marker with transform 2, as scanners and print tools write CMYK with its
// colour part as luma and chroma), written here with libjpeg, reads as the RGB PIL converts it to.
TEST_F(ImageSeriesTest, AYcckJpegReadsAsPilConvertsIt)
{
    constexpr int WIDTH = 9;
    constexpr int HEIGHT = 5;
    LvTest::TempDir folder;
    const std::string path = (folder.Path() / "ycck.jpg").string();
    {
        std::vector<uint8_t> cmyk(WIDTH * HEIGHT * 4);
        for (size_t i = 0; i < cmyk.size(); ++i)
            cmyk[i] = static_cast<uint8_t>((i * 29 + 3) % 256);
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        jpeg_compress_struct info;
        jpeg_error_mgr errors;
        info.err = jpeg_std_error(&errors);
        jpeg_create_compress(&info);
        jpeg_stdio_dest(&info, file);
        info.image_width = WIDTH;
        info.image_height = HEIGHT;
        info.input_components = 4;
        info.in_color_space = JCS_CMYK;
        jpeg_set_defaults(&info);
        jpeg_set_colorspace(&info, JCS_YCCK);
        jpeg_set_quality(&info, 95, TRUE);
        jpeg_start_compress(&info, TRUE);
        while (info.next_scanline < info.image_height)
        {
            JSAMPROW row = cmyk.data() + size_t(info.next_scanline) * WIDTH * 4;
            jpeg_write_scanlines(&info, &row, 1);
        }
        jpeg_finish_compress(&info);
        jpeg_destroy_compress(&info);
        std::fclose(file);
    }
    std::string output;
    ASSERT_EQ(LvTest::RunPythonScript(folder.Path(),
                                      "import sys\n"
                                      "from PIL import Image\n"
                                      "image = Image.open(sys.argv[1])\n"
                                      "assert image.mode == 'CMYK' and image.info.get('adobe_transform') == 2\n"
                                      "open(sys.argv[1] + '.raw', 'wb').write(image.convert('RGB').tobytes())\n",
                                      path, output),
              0)
        << output;
    DataProvider provider = OpenJPEGs({path});
    EXPECT_EQ(provider.GetSize(), glm::ivec3(WIDTH, HEIGHT, 1));
    EXPECT_EQ(static_cast<int>(provider.GetChannelsCount()), 3);
    const std::string got = Packed(Plane(provider, 0));
    const std::string pil = LvTest::ReadWholeFile(path + ".raw");
    ASSERT_EQ(got.size(), pil.size());
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i)
        worst = std::max(worst, std::abs(static_cast<uint8_t>(got[i]) - static_cast<uint8_t>(pil[i])));
    EXPECT_LE(worst, 1);
}

// A few hundred bytes announcing a plane of gigabytes are refused before anything is
// allocated: as the first file (no geometry) and as a later plane (a black plane, logged).
TEST_F(ImageSeriesTest, FilesAnnouncingFarMoreThanTheyHoldAreRefused)
{
    std::string png = LvTest::ReadWholeFile(File("s_0.png"));
    const size_t ihdr = png.find("IHDR");
    png.replace(ihdr + 4, 8, std::string("\x00\x0f\x42\x40\x00\x0f\x42\x40", 8)); // 1000000 x 1000000
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + ihdr), 17);
    for (int i = 0; i < 4; ++i)
        png[ihdr + 17 + i] = char(crc >> (24 - 8 * i));
    std::string jpeg = LvTest::ReadWholeFile(File("jL.jpg"));
    const size_t sof = jpeg.find("\xff\xc0");
    ASSERT_NE(sof, std::string::npos);
    jpeg.replace(sof + 5, 4, std::string("\xfd\xe8\xfd\xe8", 4)); // 65000 x 65000
    LvTest::WriteWholeFile(File("huge.png"), png);
    LvTest::WriteWholeFile(File("huge.jpg"), jpeg);

    // As the first file of a series, which decides its geometry, the opener refuses it.
    const auto refusal = [](const std::function<void()>& open)
    {
        try
        {
            open();
        }
        catch (const std::runtime_error& e)
        {
            return std::string(e.what());
        }
        return std::string("opened");
    };
    const std::string pngRefusal = refusal([&] { OpenPNGs({File("huge.png")}); });
    EXPECT_NE(pngRefusal.find("The first file of the series announces 1000000000000 decoded bytes"), std::string::npos)
        << pngRefusal;
    EXPECT_NE(pngRefusal.find("huge.png)"), std::string::npos) << pngRefusal;
    const std::string jpegRefusal = refusal([&] { OpenJPEGs({File("huge.jpg")}); });
    EXPECT_NE(jpegRefusal.find("The first file of the series announces 4225000000 decoded bytes"), std::string::npos)
        << jpegRefusal;
    // As a later file, its plane is black, with one warning naming it.
    LvTest::ScopedLogCapture log;
    DataProvider pngs = OpenPNGs({File("s_0.png"), File("huge.png")});
    EXPECT_EQ(Packed(Plane(pngs, 1)), std::string(6 * 4, '\0'));
    DataProvider jpegs = OpenJPEGs({File("jL.jpg"), File("huge.jpg")});
    EXPECT_EQ(Packed(Plane(jpegs, 1)), std::string(9 * 5, '\0'));
    EXPECT_NE(log.Text().find("huge.png: announces 1000000000000 decoded bytes in a file of"), std::string::npos);
    EXPECT_NE(log.Text().find("huge.jpg: announces 4225000000 decoded bytes"), std::string::npos);
}

TEST_F(ImageSeriesTest, OnlyWholePlanesAreRead)
{
    LvTest::ScopedDialogRecorder dialogs;
    DataProvider png = OpenPNGs({File("mL.png")});
    DataProvider jpeg = OpenJPEGs({File("jL.jpg")});
    EXPECT_FALSE(png.ReadBlock({1, 0, 0}, {6, 3, 1}, 0).Valid());
    EXPECT_FALSE(jpeg.ReadBlock({0, 0, 0}, {9, 5, 2}, 0).Valid());
    EXPECT_EQ(dialogs->CountAssertions("Reading arbitrary block from a sequence of jpegs is not supported"), 1u);
    EXPECT_EQ(dialogs->AssertionCount(), 2u);
}

TEST(EmptyReaderTest, ReportsItsValuesAndReadsZeros)
{
    DataProvider provider = OpenEmptyReader({256, 256, 100}, ProjectIO::TwoChannels, ProjectIO::UINT16, 5);
    EXPECT_EQ(provider.GetSize(), glm::ivec3(256, 256, 100));
    EXPECT_EQ(provider.GetChannelsCount(), ProjectIO::TwoChannels);
    EXPECT_EQ(provider.GetDataType(), ProjectIO::UINT16);
    EXPECT_EQ(provider.GetFrameCount(), 5);
    EXPECT_TRUE(provider.HasSupportOfArbitraryReads());
    const Raster block = provider.ReadBlock({7, 9, 3}, {5, 3, 2}, 4);
    ASSERT_TRUE(block.Valid());
    EXPECT_EQ(block.GetDataType(), Raster::RG16);
    EXPECT_EQ(block.GetSize(), glm::ivec3(5, 3, 2));
    for (uint64_t i = 0; i < block.GetDataSize(); ++i)
        ASSERT_EQ(block.GetData()[i], 0);

    DataProvider empty = OpenEmptyReader();
    EXPECT_EQ(empty.GetSize(), glm::ivec3(0, 0, 0));
    EXPECT_EQ(empty.GetChannelsCount(), ProjectIO::SingleChannel);
    EXPECT_EQ(empty.GetDataType(), ProjectIO::UINT8);
    EXPECT_EQ(empty.GetFrameCount(), 1);
}

} // namespace
