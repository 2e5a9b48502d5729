// The 2-D image writers: encodings decoded again with libpng, libjpeg and libtiff, files
// written synchronously and by the worker pool, failures, and a cross-check of the files by
// independent readers (PIL, tifffile, tiffinfo).

#include <gtest/gtest.h>

#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <glm/gtc/packing.hpp>
#include <jpeglib.h>
#include <png.h>
#include <sys/resource.h>
#include <tiffio.h>

#include "capture/saveimage.h"
#include "foundation/voxels/tiffreader.h"
#include "projectfileio/projectiotypes.h"
#include "taskmanager/taskmanager.h"
#include "filelayouts.h"
#include "testsupport.h"
#include "../foundation/voxels/tifftesthelpers.h"

namespace
{

namespace fs = std::filesystem;

using SampleFormula = std::function<double(int x, int y, int c)>;

// Sample values that differ in every byte, per element type.
double Value8(int x, int y, int c)
{
    // The sum is wrapped into 0 to 255. Neighbouring rows lie 90 apart before the wrap, so a
    // picture stored upside down is noticed: sample (0, 0, 0) is 5, while (0, 2, 0) is 185.
    return (x * 40 + y * 90 + c * 20 + 5) % 256;
}
double Value16(int x, int y, int c)
{
    // The high and the low byte differ, so swapped bytes show up as a wrong value. Sample (0, 0,
    // 0) is 517, or 0x0205, which would read as 1282 with its bytes exchanged.
    return (x * 4000 + y * 9000 + c * 2000 + 517) % 65536;
}
double ValueReal(int x, int y, int c)
{
    // Results are small multiples of 0.25, which float and half-float hold exactly, so tests can
    // compare them without a tolerance. The value at (0, 0, 0) is -1.5, which also exercises the
    // sign.
    return x * 0.5 + y * 2 + c * 0.25 - 1.5;
}

// A raster of the type whose channel c of voxel (x, y, z) holds value(x, y, c) + 7 z.
Raster Make(Raster::DataType type, int width, int height, const SampleFormula& value, int depth = 1)
{
    Raster raster = Raster::ConstructEmpty(type, {width, height, depth});
    ProjectIO::DataType element;
    ProjectIO::Channels channels;
    // Splits the raster type into its element type and channel count. The size of one element then
    // follows by division: a voxel of 6 bytes with 3 channels has 2-byte elements.
    ProjectIO::RasterTypeToDataTypeAndChannel(type, element, channels);
    const size_t bytes = raster.GetBytesPerVoxel() / channels;
    for (int z = 0; z < depth; ++z)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < channels; ++c)
                {
                    // The row address comes from GetScanLinePtr because rows may be padded, so it
                    // cannot be computed from the width alone. Only the position inside a row is
                    // width-based.
                    uint8_t* at = raster.GetScanLinePtr(y, z) + (size_t(x) * channels + c) * bytes;
                    const double v = value(x, y, c) + 7 * z;
                    const uint8_t u8 = uint8_t(v);
                    // Half-floats and 16-bit integers share this variable, since both are copied
                    // as two raw bytes. Only the conversion differs.
                    const uint16_t u16 = element == ProjectIO::HALF_FLOAT ? glm::packHalf1x16(float(v)) : uint16_t(v);
                    const uint32_t u32 = uint32_t(v);
                    const float f = float(v);
                    // The element type selects which converted value is copied, and bytes must
                    // equal that variable's size. Anything that is not UINT8, UINT32 or FLOAT
                    // takes the 16-bit value, so a new element type needs its own branch here.
                    std::memcpy(at,
                                element == ProjectIO::UINT8    ? static_cast<const void*>(&u8)
                                : element == ProjectIO::UINT32 ? static_cast<const void*>(&u32)
                                : element == ProjectIO::FLOAT  ? static_cast<const void*>(&f)
                                                               : static_cast<const void*>(&u16),
                                bytes);
                }
    return raster;
}

// --- decoders -----------------------------------------------------------------------------

struct Image
{
    // The defaults double as the failure result of both decoders: a width of 0 fails the size
    // assertion in the tests before rows is indexed.
    int width = 0;
    int height = 0;
    int colourType = -1; // PNG colour type, or the JPEG component count
    int bitDepth = 0;
    std::vector<std::vector<uint8_t>> rows; // top row first, as stored (16-bit big-endian)
};

// Read position for libpng's callback. It borrows the bytes, so the vector must outlive the
// decoding.
struct PngSource
{
    const std::vector<uint8_t>* bytes;
    size_t at = 0;
};

// libpng expects exactly length bytes from each call, so a short source has to end in png_error.
// That call does not return; it jumps back to the setjmp in DecodePng.
void ReadFromMemory(png_structp png, png_bytep data, png_size_t length)
{
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (source->at + length > source->bytes->size())
        png_error(png, "read past the end");
    std::memcpy(data, source->bytes->data() + source->at, length);
    source->at += length;
}

// Decodes without asking libpng for any transformation, so samples, channel layout and byte order
// arrive as the file stores them. A file that cannot be decoded gives a default Image.
Image DecodePng(const std::vector<uint8_t>& bytes)
{
    Image image;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    PngSource source{&bytes};
    // Errors raised by libpng below, including those from ReadFromMemory, land here a second time
    // with a nonzero result. The jump target must therefore be set before the first read, and the
    // partly filled image is dropped in favour of an empty one.
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_read_struct(&png, &info, nullptr);
        return Image();
    }
    png_set_read_fn(png, &source, ReadFromMemory);
    png_read_info(png, info);
    image.width = int(png_get_image_width(png, info));
    image.height = int(png_get_image_height(png, info));
    image.colourType = png_get_color_type(png, info);
    image.bitDepth = png_get_bit_depth(png, info);
    // Row size is taken from libpng so that it fits depth and channels: 5 pixels of 16-bit RGBA
    // need 5 * 4 * 2 = 40 bytes.
    image.rows.assign(image.height, std::vector<uint8_t>(png_get_rowbytes(png, info)));
    // Each row is read once, which is enough for images that are not interlaced.
    for (auto& row : image.rows)
        png_read_row(png, row.data(), nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return image;
}

// Bundles the decoder state with the jump target, so that the error callback can reach the target
// through client_data.
struct JpegReader
{
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return, and its default handler ends the process.
// Jumping back to DecodeJpeg turns a broken file into a failed expectation instead.
[[noreturn]] void JpegFail(j_common_ptr info)
{
    std::longjmp(static_cast<JpegReader*>(info->client_data)->jump, 1);
}

// Decodes to 8-bit rows, with the component count stored as colourType. The state lives on the
// heap, so what libjpeg changed in it after setjmp is still defined when the error branch destroys
// the decompressor.
Image DecodeJpeg(const std::vector<uint8_t>& bytes)
{
    auto reader = std::make_unique<JpegReader>();
    // The error manager has to be attached before jpeg_create_decompress, which may already report
    // errors through it. error_exit is replaced after jpeg_std_error, because that call fills in
    // the default handlers.
    reader->info.err = jpeg_std_error(&reader->errors);
    reader->errors.error_exit = JpegFail;
    if (setjmp(reader->jump))
    {
        jpeg_destroy_decompress(&reader->info);
        return Image();
    }
    jpeg_create_decompress(&reader->info);
    reader->info.client_data = reader.get();
    jpeg_mem_src(&reader->info, bytes.data(), bytes.size());
    jpeg_read_header(&reader->info, TRUE);
    // The output size and component count read below are final only once decompression has
    // started.
    jpeg_start_decompress(&reader->info);
    Image image;
    image.width = int(reader->info.output_width);
    image.height = int(reader->info.output_height);
    image.colourType = reader->info.output_components;
    image.bitDepth = 8;
    // jpeg_read_scanlines advances output_scanline itself, and that is what ends this loop. Each
    // pass appends one row of width * components bytes and decodes straight into it.
    while (reader->info.output_scanline < reader->info.output_height)
    {
        image.rows.emplace_back(size_t(image.width) * image.colourType);
        JSAMPROW row = image.rows.back().data();
        jpeg_read_scanlines(&reader->info, &row, 1);
    }
    jpeg_finish_decompress(&reader->info);
    jpeg_destroy_decompress(&reader->info);
    return image;
}

// The image's sample c of pixel (x, row), 16-bit samples read big-endian.
int ImageSample(const Image& image, int x, int row, int c, int channels)
{
    // The channel count is passed in because colourType is a count only for JPEG; for PNG it is a
    // format code. With 3 channels of 16 bits, x = 1 and c = 2 address bytes 10 and 11, the first
    // being the high byte.
    const std::vector<uint8_t>& bytes = image.rows[row];
    if (image.bitDepth == 16)
        return bytes[(size_t(x) * channels + c) * 2] << 8 | bytes[(size_t(x) * channels + c) * 2 + 1];
    return bytes[size_t(x) * channels + c];
}

// googletest builds a new fixture object for each test, so m_temp is constructed anew and file
// names need to be unique only within one test.
class SaveImageTest : public ::testing::Test
{
protected:
    LvTest::TempDir m_temp;
};

// Each PNG-capable type keeps its channels and depth; the raster's last row is the image's
// first; 16-bit samples are big-endian as PNG prescribes.
TEST_F(SaveImageTest, PngKeepsEveryChannelLayoutAndTheRowOrder)
{
    struct Case
    {
        Raster::DataType type;
        int colourType;
        int bitDepth;
        int channels;
    };
    const Case cases[] = {
        {Raster::R8, PNG_COLOR_TYPE_GRAY, 8, 1},        {Raster::R16, PNG_COLOR_TYPE_GRAY, 16, 1},
        {Raster::RG8, PNG_COLOR_TYPE_GRAY_ALPHA, 8, 2}, {Raster::RG16, PNG_COLOR_TYPE_GRAY_ALPHA, 16, 2},
        {Raster::RGB8, PNG_COLOR_TYPE_RGB, 8, 3},       {Raster::RGB16, PNG_COLOR_TYPE_RGB, 16, 3},
        {Raster::RGBA8, PNG_COLOR_TYPE_RGBA, 8, 4},     {Raster::RGBA16, PNG_COLOR_TYPE_RGBA, 16, 4},
    };
    for (const Case& test : cases)
    {
        const SampleFormula value = test.bitDepth == 16 ? Value16 : Value8;
        const Raster raster = Make(test.type, 5, 3, value);
        const Image image = DecodePng(Raster2PNG(raster));
        // These assertions stop the test when decoding failed, before the loop below indexes rows
        // that do not exist.
        ASSERT_EQ(image.width, 5) << test.type;
        ASSERT_EQ(image.height, 3);
        EXPECT_EQ(image.colourType, test.colourType) << test.type;
        EXPECT_EQ(image.bitDepth, test.bitDepth) << test.type;
        int wrong = 0;
        // Mismatches are counted and reported once per type rather than once per sample. Raster
        // row 2 - row is expected in image row row: for R8, the first image sample must be 185,
        // the value at y = 2, and not 5, the value at y = 0.
        for (int row = 0; row < 3; ++row)
            for (int x = 0; x < 5; ++x)
                for (int c = 0; c < test.channels; ++c)
                    wrong += ImageSample(image, x, row, c, test.channels) != value(x, 2 - row, c);
        EXPECT_EQ(wrong, 0) << test.type;
    }
}

// Types PNG cannot hold, and rasters without voxels, give no bytes and say why.
TEST_F(SaveImageTest, PngRefusesWhatItCannotHold)
{
    // The capture has to exist before the encoders are called, because the messages they log are
    // checked at the end.
    LvTest::ScopedLogCapture log;
    EXPECT_TRUE(Raster2PNG(Make(Raster::R32, 2, 2, Value8)).empty());
    EXPECT_TRUE(Raster2PNG(Make(Raster::RGBF, 2, 2, ValueReal)).empty());
    EXPECT_TRUE(Raster2PNG(Raster()).empty());
    EXPECT_TRUE(Raster2JPEG(Make(Raster::RF, 2, 2, ValueReal), 90).empty());
    EXPECT_NE(log.Text().find("cannot encode raster type 2"), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("the raster holds no image"), std::string::npos);
}

// JPEG: grey rasters give one component, colour three (alpha dropped), 16-bit rasters their
// high bytes; values survive within the codec's loss and the rows are flipped.
TEST_F(SaveImageTest, JpegEncodesGreyAndColour)
{
    struct Case
    {
        Raster::DataType type;
        int components;
        SampleFormula value;
        std::function<double(int, int, int)> expected;
    };
    // Smooth images, so that the codec's loss stays small.
    const auto smooth = [](int x, int y, int c) { return 40.0 + x * 6 + y * 3 + c * 30; };
    // Colour values run from 40 at (0, 0, 0) to 235 at (15, 15, 2), so they fit 8 bits without a
    // wrap that would create hard edges. The R16 case scales them by 256 and adds 77 in the low
    // byte: 40 becomes 10317, whose high byte is 40 again, so the expected picture stays the same.
    const Case cases[] = {
        {Raster::R8, 1, smooth, smooth},
        {Raster::RG8, 1, smooth, smooth},
        {Raster::RGB8, 3, smooth, smooth},
        {Raster::RGBA8, 3, smooth, smooth},
        {Raster::R16, 1, [&](int x, int y, int c) { return smooth(x, y, c) * 256 + 77; }, smooth},
    };
    for (const Case& test : cases)
    {
        const Raster raster = Make(test.type, 16, 16, test.value);
        const std::vector<uint8_t> bytes = Raster2JPEG(raster, 95);
        // At least the two bytes of the JPEG start marker, FF D8, must be there before they are
        // indexed.
        ASSERT_GT(bytes.size(), 2u);
        EXPECT_EQ(bytes[0], 0xFF);
        EXPECT_EQ(bytes[1], 0xD8);
        const Image image = DecodeJpeg(bytes);
        ASSERT_EQ(image.width, 16);
        ASSERT_EQ(image.height, 16);
        EXPECT_EQ(image.colourType, test.components) << test.type;
        double worst = 0;
        // The largest deviation over all samples is kept. Rows are compared flipped, and since
        // brightness changes by 3 per row, an unflipped picture would be off by 3 * 15 = 45 in its
        // first row, far beyond the tolerance of 6.
        for (int row = 0; row < 16; ++row)
            for (int x = 0; x < 16; ++x)
                for (int c = 0; c < test.components; ++c)
                    worst = std::max(worst, std::abs(ImageSample(image, x, row, c, test.components) -
                                                     test.expected(x, 15 - row, c)));
        EXPECT_LE(worst, 6) << test.type;
    }
    // Quality shows in the size.
    const Raster noisy =
        Make(Raster::RGB8, 32, 32, [](int x, int y, int c) { return (x * 97 + y * 61 + c * 31) % 256; });
    // The strong jumps between neighbouring pixels leave the encoder much detail to discard, so a
    // low quality has to give clearly fewer bytes.
    EXPECT_LT(Raster2JPEG(noisy, 10).size(), Raster2JPEG(noisy, 95).size());
}

// Scaling works for every element type; the result has padded rows of its own width.
TEST_F(SaveImageTest, ResizeScalesEveryElementType)
{
    // Each channel is constant, so any weighted average must return 10, 11 and 12 exactly, and a
    // mix-up of channels would show.
    const Raster rgb = Make(Raster::RGB8, 4, 4, [](int, int, int c) { return 10 + c; });
    const Raster half = Resize(rgb, {2, 2});
    ASSERT_TRUE(half.Valid());
    EXPECT_EQ(half.GetSize(), glm::ivec3(2, 2, 1));
    // Two RGB8 pixels take 6 bytes, and the row is padded to 8. The comparison below therefore
    // covers 6 bytes per row and leaves the padding out.
    EXPECT_EQ(half.GetScanLineSizeAligned(), 8u);
    EXPECT_EQ(half.GetDataType(), Raster::RGB8);
    for (int y = 0; y < 2; ++y)
        EXPECT_EQ(std::vector<uint8_t>(half.GetScanLinePtr(y, 0), half.GetScanLinePtr(y, 0) + 6),
                  (std::vector<uint8_t>{10, 11, 12, 10, 11, 12}));

    struct Case
    {
        Raster::DataType type;
        double value;
    };
    // One case each for 16-bit, two-channel 32-bit and float elements. Going from 9 x 7 to 4 x 3
    // makes neither axis a whole-number ratio, so source pixels contribute to the results with
    // uneven weights.
    for (const Case& test : {Case{Raster::R16, 40000}, Case{Raster::RG32, 3000000}, Case{Raster::RF, -2.5}})
    {
        const Raster flat = Make(test.type, 9, 7, [&](int, int, int) { return test.value; });
        const Raster scaled = Resize(flat, {4, 3});
        ASSERT_TRUE(scaled.Valid()) << test.type;
        EXPECT_EQ(scaled.GetSize(), glm::ivec3(4, 3, 1));
        // The filter's weights add up to one within float precision.
        double worst = 0;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                for (int c = 0; c < (test.type == Raster::RG32 ? 2 : 1); ++c)
                    worst = std::max(worst, std::abs(ImageTest::ChannelValue(scaled, x, y, c) - test.value));
        // The tolerance grows with the value: 0.4 for 40000, 30 for 3000000 and 0.000025 for -2.5.
        // For R16 this means that not even a deviation of one step passes.
        EXPECT_LE(worst, std::abs(test.value) * 1e-5) << test.type;
    }

    // A gradient keeps its direction when enlarged.
    const Raster ramp = Make(Raster::R8, 4, 1, [](int x, int, int) { return x * 60; });
    // The source row is 0, 60, 120, 180. Equal neighbours are allowed in the result, but a fall is
    // not. With a single row, GetData can be indexed by x directly.
    const Raster wide = Resize(ramp, {8, 1});
    for (int x = 1; x < 8; ++x)
        EXPECT_GE(wide.GetData()[x], wide.GetData()[x - 1]);

    LvTest::ScopedLogCapture log;
    EXPECT_FALSE(Resize(rgb, {0, 3}).Valid());
    // Unlike the zero size above, a half-float source still gives a valid raster; the refusal to
    // scale shows only in the log.
    const Raster halfFloat = Resize(Make(Raster::RHF, 4, 4, ValueReal), {2, 2});
    EXPECT_TRUE(halfFloat.Valid());
    EXPECT_NE(log.Text().find("half-float rasters cannot be scaled"), std::string::npos);
}

// Every function is for images; after the assertion the first slice is used.
TEST_F(SaveImageTest, DeeperRastersRaiseTheImageAssertion)
{
    LvTest::ScopedDialogRecorder recorder;
    const Raster deep = Make(Raster::RGB8, 4, 3, Value8, 2);
    // Make adds 7 per slice, so slice 1 differs from slice 0 and the comparisons below hold only
    // if the first slice is the one encoded.
    const Raster first = deep.Crop({0, 0, 0}, {4, 3, 1});
    EXPECT_EQ(Raster2PNG(deep), Raster2PNG(first));
    EXPECT_EQ(Raster2JPEG(deep, 80), Raster2JPEG(first, 80));
    EXPECT_EQ(Resize(deep, {2, 2}).GetSize(), glm::ivec3(2, 2, 1));
    EXPECT_TRUE(WritePngFile(deep, (m_temp / "deep.png").string(), SB::Location::WorkingDir, false));
    EXPECT_TRUE(WriteTiffFile(deep, 3, (m_temp / "deep.tif").string(), false));
    WriteJpegFile(deep, (m_temp / "deep.jpg").string(), SB::Location::WorkingDir, 80);
    // WriteJpegFile returns no result and leaves its work to the pool, so the test waits before it
    // counts assertions and gives up its folder.
    TaskManager::GetInstance().WaitUntilIdle();
    // Six calls above receive the deep raster: two encoders, Resize and three file writers. Each
    // must raise the assertion exactly once, and the calls on first must add none. A further call
    // with deep changes both counts.
    EXPECT_EQ(recorder->CountAssertions("r.GetSize().z == 1"), 6u);
    EXPECT_EQ(recorder->CountAssertions("This function is only for images"), 6u);
}

// Files hold exactly the in-memory encodings, written now or by the worker pool.
TEST_F(SaveImageTest, FilesHoldTheEncodedBytes)
{
    const Raster raster = Make(Raster::RGBA8, 6, 5, Value8);
    const std::string now = (m_temp / "now.png").string();
    EXPECT_TRUE(WritePngFile(raster, now, SB::Location::WorkingDir, false));
    // The pointer and the length come from two separate encodings, so this relies on Raster2PNG
    // giving the same bytes each time. Both temporaries live until the string has been built.
    const std::string expectedPng(reinterpret_cast<const char*>(Raster2PNG(raster).data()), Raster2PNG(raster).size());
    EXPECT_EQ(LvTest::ReadWholeFile(now), expectedPng);

    // Without the final false, the write goes to the worker pool, so a true result does not yet
    // mean that the file is there.
    Raster copy = raster;
    EXPECT_TRUE(WritePngFile(copy, (m_temp / "later.png").string(), SB::Location::WorkingDir));
    copy = Raster(); // the task keeps its own share of the voxels
    const Raster rgb = Make(Raster::RGB8, 6, 5, Value8);
    WriteJpegFile(rgb, (m_temp / "later.jpg").string(), SB::Location::WorkingDir, 70);
    EXPECT_TRUE(WriteTiffFile(rgb, 3, (m_temp / "later.tif").string()));
    // The files named "later" may be read only after this point; before it, the tasks may still be
    // writing them.
    TaskManager::GetInstance().WaitUntilIdle();
    EXPECT_EQ(LvTest::ReadWholeFile(m_temp / "later.png"), expectedPng);
    const std::vector<uint8_t> jpeg = Raster2JPEG(rgb, 70);
    EXPECT_EQ(LvTest::ReadWholeFile(m_temp / "later.jpg"), std::string(jpeg.begin(), jpeg.end()));
    // Only the presence of the file is checked here. The contents of TIFF files are compared in
    // the tests that read them back.
    EXPECT_TRUE(fs::exists(m_temp / "later.tif"));

    // A folder that does not exist: nothing written, and said so.
    LvTest::ScopedLogCapture log;
    EXPECT_FALSE(WritePngFile(raster, (m_temp / "no" / "such" / "dir.png").string(), SB::Location::WorkingDir, false));
    EXPECT_FALSE(WriteTiffFile(rgb, 3, (m_temp / "no" / "such" / "dir.tif").string(), false));
    EXPECT_NE(log.Text().find("Cannot open"), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("TIFFOpen Error"), std::string::npos) << log.Text();
}

// A picture written to a path the user named replaces the file there as a careful saver does,
// whatever stands there; every PNG carries the engine's mark, and only those are its own.
TEST_F(SaveImageTest, APictureKeepsWhatTheUserHasWhereverTheFileStands)
{
    const Raster raster = Make(Raster::RGBA8, 6, 5, Value8);
    {
        // The trace adds the format to failures reported inside the shared helper, which runs the
        // same checks for both writers.
        SCOPED_TRACE("PNG");
        LvTest::CheckWriterOverFileLayouts(
            "snapshot.png",
            [&](const fs::path& path) { return WritePngFile(raster, path.string(), SB::Location::WorkingDir, false); });
    }
    {
        SCOPED_TRACE("TIFF");
        LvTest::CheckWriterOverFileLayouts("snapshot.tif", [&](const fs::path& path)
                                           { return WriteTiffFile(raster, 4, path.string(), false); });
    }
    const fs::path own = m_temp / "own.png";
    ASSERT_TRUE(WritePngFile(raster, own.string(), SB::Location::WorkingDir, false));
    EXPECT_TRUE(IsOwnPng(own));
    // A picture of another program (PIL's) is not the engine's.
    const fs::path other = m_temp / "other.png";
    const std::string command =
        "/usr/bin/python3 -c \"from PIL import Image; Image.new('RGB', (4, 4)).save('" + other.string() + "')\"";
    // This must stop the test on failure: without the file, IsOwnPng would be false for the same
    // reason as for missing.png, and the next check would prove nothing.
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_FALSE(IsOwnPng(other));
    EXPECT_FALSE(IsOwnPng(m_temp / "missing.png"));
}

// TIFF files carry the photometric interpretation and sample format of the raster (RGB with
// an alpha extra sample, grey with alpha, IEEE floats), and read back bottom-up through the
// stack reader as the raster mirrored.
TEST_F(SaveImageTest, TiffFilesDescribeTheirSamples)
{
    struct Case
    {
        Raster::DataType type;
        int samples;
        uint16_t bits;
        uint16_t photometric;
        uint16_t sampleFormat;
        uint16_t extraSamples;
        SampleFormula value;
    };
    // extraSamples counts the channels beyond the photometric interpretation: grey uses one and
    // RGB three, so RG16 and RGBA8 each have one left over as alpha.
    const Case cases[] = {
        {Raster::R8, 1, 8, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_UINT, 0, Value8},
        {Raster::RG16, 2, 16, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_UINT, 1, Value16},
        {Raster::RGB8, 3, 8, PHOTOMETRIC_RGB, SAMPLEFORMAT_UINT, 0, Value8},
        {Raster::RGBA8, 4, 8, PHOTOMETRIC_RGB, SAMPLEFORMAT_UINT, 1, Value8},
        {Raster::RGB16, 3, 16, PHOTOMETRIC_RGB, SAMPLEFORMAT_UINT, 0, Value16},
        {Raster::R32, 1, 32, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_UINT, 0, Value16},
        {Raster::RF, 1, 32, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_IEEEFP, 0, ValueReal},
        {Raster::RGBF, 3, 32, PHOTOMETRIC_RGB, SAMPLEFORMAT_IEEEFP, 0, ValueReal},
    };
    for (const Case& test : cases)
    {
        const Raster raster = Make(test.type, 5, 3, test.value);
        const fs::path path = m_temp / "image.tif";
        // All cases write to the same path, so from the second one on the writer also replaces an
        // existing file.
        ASSERT_TRUE(WriteTiffFile(raster, test.samples, path.string(), false)) << test.type;

        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        // TIFFGetField leaves its outputs alone when a tag is absent, so the zeros stand for "not
        // in the file", and extraCount stays 0 for images without alpha. It takes untyped variable
        // arguments, so the variables must have exactly the 16-bit type that libtiff writes for
        // these tags.
        uint16_t bits = 0, samples = 0, photometric = 0, format = 0, orientation = 0, extraCount = 0;
        uint16_t* extra = nullptr;
        TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        // The Defaulted variant supplies unsigned integer, the TIFF default, when the file does
        // not carry the tag.
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
        TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation);
        TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
        EXPECT_EQ(bits, test.bits) << test.type;
        EXPECT_EQ(samples, test.samples) << test.type;
        EXPECT_EQ(photometric, test.photometric) << test.type;
        EXPECT_EQ(format, test.sampleFormat) << test.type;
        EXPECT_EQ(orientation, ORIENTATION_TOPLEFT);
        // A wrong count ends the test here, so extra is read only if the file has the tag. The
        // array belongs to the open TIFF and must be used before TIFFClose.
        ASSERT_EQ(extraCount, test.extraSamples) << test.type;
        if (extraCount)
        {
            EXPECT_EQ(extra[0], EXTRASAMPLE_UNASSALPHA);
        }
        TIFFClose(tif);

        // The reader leaves alpha out unless asked for it.
        TIFFReader reader;
        reader.OpenFile(path.string());
        if (test.extraSamples)
        {
            // Lists each channel index, for RGBA8 0, 1, 2 and 3. Without it, the block would come
            // back with fewer channels than the raster and the type check would fail.
            std::vector<int> all(test.samples);
            for (int c = 0; c < test.samples; ++c)
                all[c] = c;
            reader.SetIncludedChannels(all);
        }
        const Raster back = reader.ReadBlock({0, 0, 0}, {5, 3, 1}, 0);
        ASSERT_TRUE(back.Valid()) << test.type;
        EXPECT_EQ(back.GetDataType(), test.type);
        // WriteTiffFile stores the raster's last row first, while the reader takes the file's
        // first row as y = 0. Raster row 2 therefore returns as row 0, which is the mirrored
        // raster.
        const Raster mirrored = raster.MirrorY();
        EXPECT_EQ(std::memcmp(back.GetData(), mirrored.GetData(), mirrored.GetDataSize()), 0) << test.type;
    }
}

// A slice of a volume is stored with the volume's row 0 on top, whether its rows are padded
// in memory (R8, width 5) or lie back to back over several strips (R16, width 64); a slice
// the raster does not have is refused.
TEST_F(SaveImageTest, TiffSlicesOfAVolumeStartAtTheirFirstRow)
{
    struct Case
    {
        Raster::DataType type;
        int width, height;
    };
    for (const Case& test : {Case{Raster::R8, 5, 3}, Case{Raster::R16, 64, 150}})
    {
        const Raster volume = Make(test.type, test.width, test.height, Value16, 3);
        const fs::path path = m_temp / "slice.tif";
        // Slice 1 lies in the middle of three and differs from its neighbours by the 7 that Make
        // adds per z, so picking the wrong slice would be noticed.
        ASSERT_TRUE(WriteTiffSliceFile(volume, 1, 1, path.string())) << test.type;
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        uint32_t width = 0, height = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        ASSERT_EQ(width, uint32_t(test.width));
        ASSERT_EQ(height, uint32_t(test.height));
        std::vector<uint8_t> row(TIFFScanlineSize(tif));
        // The row size without padding, 5 bytes for R8 of width 5. The file holds no padding, so
        // only these bytes are compared.
        const size_t rowBytes = volume.GetScanLineSize();
        for (int y = 0; y < test.height; ++y)
        {
            ASSERT_EQ(TIFFReadScanline(tif, row.data(), uint32_t(y)), 1);
            // File row y is compared with volume row y, without the flip that WriteTiffFile
            // applies to pictures.
            EXPECT_EQ(std::memcmp(row.data(), volume.GetScanLinePtr(y, 1), rowBytes), 0) << test.type << " row " << y;
        }
        TIFFClose(tif);
    }
    LvTest::ScopedLogCapture log;
    // A depth of 3 has slices 0 to 2, so index 3 is the first one out of range.
    EXPECT_FALSE(WriteTiffSliceFile(Make(Raster::R8, 5, 3, Value8, 3), 3, 1, (m_temp / "none.tif").string()));
    EXPECT_FALSE(fs::exists(m_temp / "none.tif"));
}

// Arguments that describe no TIFF image are refused without a file.
TEST_F(SaveImageTest, TiffRefusesSampleCountsThatDoNotFit)
{
    LvTest::ScopedLogCapture log;
    const Raster rgb = Make(Raster::RGB8, 4, 4, Value8);
    // An RGB8 raster has 3 samples per pixel. The list covers zero, too few, too many and a
    // negative count.
    for (int samples : {0, 2, 5, -1})
    {
        const fs::path path = m_temp / ("bad" + std::to_string(samples) + ".tif");
        EXPECT_FALSE(WriteTiffFile(rgb, samples, path.string(), false)) << samples;
        EXPECT_FALSE(fs::exists(path));
    }
    EXPECT_FALSE(WriteTiffFile(Raster(), 1, (m_temp / "empty.tif").string(), false));
    EXPECT_NE(log.Text().find("Cannot write the TIFF file"), std::string::npos);
}

// A write that fails half way (the file size limit is hit) is reported and leaves no file;
// a failed overwrite leaves the earlier picture whole, and no partial file beside it.
TEST_F(SaveImageTest, AFailedTiffWriteIsReported)
{
    // In this style, googletest starts the test program afresh for the child process, which runs
    // this test from the top up to EXPECT_EXIT. The child thus prepares its own folder and files
    // and does not inherit a fork of running worker threads. The flag must be set before the
    // EXPECT_EXIT.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path folder = m_temp / "limited";
    fs::create_directories(folder);
    const fs::path fresh = folder / "fresh.tif";
    const fs::path tiff = folder / "earlier.tif";
    const fs::path png = folder / "earlier.png";
    LvTest::WriteWholeFile(tiff, "an earlier picture");
    LvTest::WriteWholeFile(png, "an earlier thumbnail");
    const auto writeBeyondTheLimit = [&]
    {
        // By default this signal ends a process that writes past the file size limit. Ignored, it
        // lets the write return an error, which is the path to be tested.
        std::signal(SIGXFSZ, SIG_IGN);
        // The limit is 4096 bytes, while the picture alone has 200 * 200 * 3 = 120000. It applies
        // to the whole process and the hard limit is lowered too, which is why this runs in a
        // child.
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        // Noise does not compress, so the PNG is as far over the limit as the TIFF.
        Raster big = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(200, 200, 1));
        // A fixed start value makes the noise the same in every run. Each step relies on 32-bit
        // wraparound and keeps the top byte, as the low bits of such a generator repeat quickly.
        // The 600 bytes per row are 200 pixels of 3 channels.
        uint32_t state = 12345;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 600; ++x)
                big.GetScanLinePtr(y, 0)[x] = uint8_t((state = state * 1664525u + 1013904223u) >> 24);
        // Counts writes that failed as they should, so 3 is the good result. Each adds one only if
        // the writer returned false and the path is in the right state: absent for fresh.tif,
        // unchanged for the other two.
        int failures = 0;
        failures += !WriteTiffFile(big, 3, fresh.string(), false) && !fs::exists(fresh);
        failures += !WriteTiffFile(big, 3, tiff.string(), false) &&
                    LvTest::ReadWholeFile(tiff) == "an earlier picture";
        failures += !WritePngFile(big, png.string(), SB::Location::WorkingDir, false) &&
                    LvTest::ReadWholeFile(png) == "an earlier thumbnail";
        // Only the two earlier pictures may remain. A third entry would be a partial or temporary
        // file left behind.
        int files = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
            ++files;
        // The exit code is the only result handed to the parent. _Exit leaves at once, without
        // destructors or exit handlers.
        std::_Exit(failures == 3 && files == 2 ? 0 : 1);
    };
    // The empty pattern accepts any error output. The limit was set in the child only, so the
    // write that follows runs without it, on the parent's own earlier.png.
    EXPECT_EXIT(writeBeyondTheLimit(), ::testing::ExitedWithCode(0), "");
    // A write that succeeds replaces the earlier file.
    EXPECT_TRUE(WritePngFile(Make(Raster::RGB8, 4, 4, Value8), png.string(), SB::Location::WorkingDir, false));
    EXPECT_NE(LvTest::ReadWholeFile(png), "an earlier thumbnail");
}

// Independent readers see the same images: PIL for PNG and JPEG, tifffile and tiffinfo for
// TIFF.
TEST_F(SaveImageTest, IndependentReadersAgree)
{
    ASSERT_TRUE(WritePngFile(Make(Raster::RGBA8, 5, 3, Value8), (m_temp / "rgba8.png").string(),
                             SB::Location::WorkingDir, false));
    ASSERT_TRUE(
        WritePngFile(Make(Raster::R16, 5, 3, Value16), (m_temp / "r16.png").string(), SB::Location::WorkingDir, false));
    WriteJpegFile(Make(Raster::RGB8, 16, 16, [](int x, int y, int c) { return 40.0 + x * 6 + y * 3 + c * 30; }),
                  (m_temp / "rgb8.jpg").string(), SB::Location::WorkingDir, 95);
    ASSERT_TRUE(WriteTiffFile(Make(Raster::RGBA8, 5, 3, Value8), 4, (m_temp / "rgba8.tif").string(), false));
    ASSERT_TRUE(WriteTiffFile(Make(Raster::R16, 5, 3, Value16), 1, (m_temp / "r16.tif").string(), false));
    ASSERT_TRUE(WriteTiffFile(Make(Raster::RF, 5, 3, ValueReal), 1, (m_temp / "rf.tif").string(), false));
    // The JPEG is written by the pool, so the readers may start only once it is idle.
    TaskManager::GetInstance().WaitUntilIdle();

    // The script repeats Value8, Value16, ValueReal and the smooth JPEG formula in Python, so a
    // change to one of them has to be made in both places. grid flips the rows as the writers do,
    // and [..., None] gives single-channel images the channel axis it expects. Everything but the
    // JPEG must match exactly.
    LvTest::WriteWholeFile(m_temp / "check.py", R"PY(
import sys
import numpy as np
import tifffile
from PIL import Image

d = sys.argv[1]
def grid(h, w, c, fn):
    # Raster row y is image row h - 1 - y.
    return np.fromfunction(lambda r, x, k: fn(x, h - 1 - r, k), (h, w, c))
v8 = lambda x, y, c: (x * 40 + y * 90 + c * 20 + 5) % 256
v16 = lambda x, y, c: (x * 4000 + y * 9000 + c * 2000 + 517) % 65536
real = lambda x, y, c: x * 0.5 + y * 2 + c * 0.25 - 1.5
smooth = lambda x, y, c: 40.0 + x * 6 + y * 3 + c * 30
failures = []
def check(name, got, want, tolerance=0):
    if got.shape != want.shape or np.abs(got.astype(float) - want).max() > tolerance:
        failures.append('%s: got %r want %r' % (name, got, want))

png = Image.open(d + '/rgba8.png')
check('rgba8.png mode ' + png.mode, np.asarray(png), grid(3, 5, 4, v8))
png16 = Image.open(d + '/r16.png')
check('r16.png mode ' + png16.mode, np.asarray(png16)[..., None], grid(3, 5, 1, v16))
check('rgb8.jpg', np.asarray(Image.open(d + '/rgb8.jpg')), grid(16, 16, 3, smooth), 6)
check('rgba8.tif', tifffile.imread(d + '/rgba8.tif'), grid(3, 5, 4, v8))
check('r16.tif', tifffile.imread(d + '/r16.tif')[..., None], grid(3, 5, 1, v16))
rf = tifffile.imread(d + '/rf.tif')
check('rf.tif ' + str(rf.dtype), rf[..., None], grid(3, 5, 1, real))
print('\n'.join(failures))
sys.exit(1 if failures else 0)
)PY");
    std::string output;
    // The script prints each mismatch and exits with 1 if there is one, so output explains a
    // failure.
    EXPECT_EQ(ImageTest::RunCommand("/usr/bin/python3 " + (m_temp / "check.py").string() + " " + m_temp.Path().string(),
                                    output),
              0)
        << output;

    std::string info;
    ASSERT_EQ(ImageTest::RunCommand("tiffinfo " + (m_temp / "rgba8.tif").string(), info), 0) << info;
    EXPECT_NE(info.find("Photometric Interpretation: RGB color"), std::string::npos) << info;
    EXPECT_NE(info.find("Extra Samples: 1<unassoc-alpha>"), std::string::npos) << info;
    // Emptied so that text about the first file cannot satisfy the searches for the second.
    info.clear();
    ASSERT_EQ(ImageTest::RunCommand("tiffinfo " + (m_temp / "rf.tif").string(), info), 0) << info;
    EXPECT_NE(info.find("Sample Format: IEEE floating point"), std::string::npos) << info;
    EXPECT_NE(info.find("min-is-black"), std::string::npos) << info;
}

} // namespace
