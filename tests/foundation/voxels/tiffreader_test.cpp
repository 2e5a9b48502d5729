// The TIFF stack reader against files written by an independent writer (Python's tifffile)
// and by libtiff itself: element types, bit depths, channel layouts, ImageJ hyperstacks,
// strips and compressions, series, and damaged files.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>

#include <tiffio.h>

#include "foundation/voxels/readerfactory.h"
#include "foundation/voxels/tiffreader.h"
#include "sbframework/sblog.h"
#include "testsupport.h"
#include "tifftesthelpers.h"

namespace
{

namespace fs = std::filesystem;
using Reader = TIFFReader;
using OpenError = TIFFReader::TIFFException<TIFFReader::TIFF_ERROR_OPEN>;
using FormatError = TIFFReader::TIFFException<TIFFReader::TIFF_ERROR_FORMAT>;

// Writes the stacks below with tifffile; every value follows a formula the tests repeat.
const char* const kFixtureScript = R"PY(
import sys
import numpy as np
import tifffile

out = sys.argv[1]

def grid(shape, fn, dtype):
    return np.fromfunction(fn, shape, dtype=np.int64).astype(dtype)

def save(name, data, **kwargs):
    # Without a photometric, tifffile takes a leading axis of 3 or 4 for colour planes.
    kwargs.setdefault('photometric', 'minisblack')
    tifffile.imwrite(out + '/' + name, data, **kwargs)

u8 = grid((5, 6, 7), lambda z, y, x: (z * 31 + y * 7 + x) % 256, np.uint8)
save('u8.tif', u8)
u16 = grid((4, 6, 7), lambda z, y, x: z * 10000 + y * 100 + x, np.uint16)
save('u16.tif', u16)
save('u16_bigendian.tif', u16, byteorder='>')
save('u16_zlib.tif', u16, compression='zlib', rowsperstrip=2)
save('u16_strips.tif', u16, rowsperstrip=4)
save('u16_tiled.tif', u16, tile=(16, 16))
save('u16_tiled_zlib.tif', u16, tile=(16, 16), compression='zlib', predictor=True)
save('u32.tif', grid((3, 5, 6), lambda z, y, x: 3000000000 + z * 1000 + y * 10 + x, np.uint32))
save('f32.tif', np.fromfunction(lambda z, y, x: z + y * 0.5 + x * 0.25 - 1, (2, 4, 5)).astype(np.float32))
save('f16.tif', np.fromfunction(lambda z, y, x: z + y * 0.5 + x * 0.25 - 1, (1, 3, 4)).astype(np.float16))
save('i16.tif', grid((2, 3, 4), lambda z, y, x: (z * 12 + y * 4 + x - 10) * 1000, np.int16))
# Signed stacks whose smallest value lies on a later page than the first, each beside
# tifffile's own reading of it as little-endian int64 values: the oracle of the tests.
rng = np.random.default_rng(7)
def signed_file(name, data, **kwargs):
    save(name, data, **kwargs)
    tifffile.imread(out + '/' + name).astype('<i8').tofile(out + '/' + name + '.values')
i16 = rng.integers(-1200, 3000, (6, 9, 7)).astype(np.int16)
i16[4, 5, 2] = -31000
signed_file('i16_stack.tif', i16)
signed_file('i16_stack_zlib.tif', i16, compression='zlib', rowsperstrip=3)
i8 = rng.integers(-100, 100, (5, 6, 7)).astype(np.int8)
i8[3, 1, 1] = -128
signed_file('i8_stack.tif', i8)
i32 = rng.integers(-70000, 2**31 - 1, (3, 5, 4)).astype(np.int32)
i32[2, 4, 3] = -2000000000
signed_file('i32_stack.tif', i32)
signed_file('i16_positive.tif', rng.integers(0, 30000, (2, 4, 5)).astype(np.int16))
for z in range(3):
    signed_file('i16_slice%d.tif' % z, i16[z + 2])
# Another series of the same layout with a minimum of its own, in its second file.
other = rng.integers(-300, 3000, (3, 9, 7)).astype(np.int16)
other[1, 3, 4] = -700
for z in range(3):
    signed_file('i16_other%d.tif' % z, other[z])
save('bilevel.tif', grid((3, 5, 11), lambda z, y, x: (x + y + z) % 3 == 0, bool))
save('rgb8.tif', grid((2, 4, 5, 3), lambda z, y, x, c: z * 50 + y * 10 + x * 2 + c, np.uint8), photometric='rgb')
save('rgba16.tif', grid((2, 4, 5, 4), lambda z, y, x, c: z * 1000 + y * 100 + x * 10 + c, np.uint16),
     photometric='rgb', extrasamples=['unassalpha'])
save('hyperstack.tif', grid((4, 3, 8, 9), lambda z, c, y, x: z * 100 + c * 10 + (x + y) % 10, np.uint16),
     imagej=True, metadata={'axes': 'ZCYX'})
save('hyperstack5.tif', grid((2, 5, 4, 4), lambda z, c, y, x: z * 10 + c, np.uint8),
     imagej=True, metadata={'axes': 'ZCYX'})
save('hyperframes.tif', grid((2, 4, 3, 4, 4), lambda t, z, c, y, x: t * 100 + z * 10 + c, np.uint8),
     imagej=True, metadata={'axes': 'TZCYX'})
# Files read by their axes: tifffile's own reading (series shape and axes, the voxels) is what
# the reader must give, and the formulas below are checked against it here.
def axes_file(name, data, axes, **kwargs):
    save(name, data, metadata={'axes': axes}, **kwargs)
    with tifffile.TiffFile(out + '/' + name) as tif:
        series = tif.series[0]
        assert series.axes == axes and series.shape == data.shape, (name, series.axes, series.shape)
        assert np.array_equal(series.asarray(), data), name
axes_file('ijchannels.tif', grid((3, 4, 5), lambda c, y, x: c * 10 + x, np.uint8), 'CYX', imagej=True)
axes_file('ijframes.tif', grid((3, 4, 5), lambda t, y, x: t * 10 + y, np.uint16), 'TYX', imagej=True)
axes_file('ome_zc.ome.tif', grid((5, 3, 4, 6), lambda z, c, y, x: z * 10 + c + x * 100, np.uint16), 'ZCYX')
axes_file('ome_tzc.ome.tif', grid((2, 3, 2, 4, 6), lambda t, z, c, y, x: t * 100 + z * 10 + c, np.uint8), 'TZCYX')
axes_file('ome_z.ome.tif', grid((4, 4, 6), lambda z, y, x: z * 10 + y, np.uint8), 'ZYX')
# An OME file whose planes lie in a file set: its description names another file.
tifffile.imwrite(out + '/ome_set.ome.tif', np.zeros((2, 4, 6), np.uint8), photometric='minisblack', metadata=None,
                 description='<?xml version="1.0"?><OME xmlns="http://www.openmicroscopy.org/Schemas/OME/2016-06">'
                 '<Image ID="Image:0"><Pixels ID="Pixels:0" DimensionOrder="XYZCT" Type="uint8" SizeX="6" SizeY="4" '
                 'SizeZ="2" SizeC="2" SizeT="1"><TiffData IFD="0" PlaneCount="2"><UUID FileName="ome_set_1.ome.tif">'
                 'urn:uuid:1</UUID></TiffData></Pixels></Image></OME>')
save('palette.tif', grid((1, 4, 4), lambda z, y, x: y * 4 + x, np.uint8), photometric='palette',
     colormap=np.zeros((3, 256), np.uint16))
for i in range(4):
    save('slice%d.tif' % i, u8[i])
save('slice_wide.tif', np.zeros((6, 8), np.uint8))
)PY";

// One page written by libtiff. Sample s of voxel (x, y) on page p holds Sample(p, x, y, s)
// (cut to the sample's width).
struct PageSpec
{
    uint32_t width = 6;
    uint32_t height = 5;
    uint16_t bits = 8;
    uint16_t samples = 1;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t predictor = 0;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint32_t rowsPerStrip = 2;
    std::string description;
    std::vector<uint16_t> extraSamples;
};

uint32_t Sample(int page, uint32_t x, uint32_t y, int s)
{
    return page * 1000 + y * 100 + x * 10 + s;
}

void WriteTiff(const fs::path& path, const std::vector<PageSpec>& pages)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    for (size_t p = 0; p < pages.size(); ++p)
    {
        const PageSpec& page = pages[p];
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, page.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, page.samples);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, page.photometric);
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, page.sampleFormat);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, page.compression);
        if (page.predictor)
            TIFFSetField(tif, TIFFTAG_PREDICTOR, page.predictor);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, page.planar);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.rowsPerStrip);
        if (!page.description.empty())
            TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, page.description.c_str());
        if (!page.extraSamples.empty())
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(page.extraSamples.size()), page.extraSamples.data());
        const bool separate = page.planar == PLANARCONFIG_SEPARATE;
        const int perRow = separate ? 1 : page.samples;
        std::vector<uint8_t> row(TIFFScanlineSize(tif) + 16);
        for (int plane = 0; plane < (separate ? page.samples : 1); ++plane)
        {
            for (uint32_t y = 0; y < page.height; ++y)
            {
                std::fill(row.begin(), row.end(), 0);
                for (uint32_t x = 0; x < page.width && page.bits >= 8; ++x)
                {
                    for (int s = 0; s < perRow; ++s)
                    {
                        const uint32_t value = Sample(int(p), x, y, separate ? plane : s);
                        const size_t at = (size_t(x) * perRow + s) * (page.bits / 8);
                        if (page.bits == 8)
                            row[at] = uint8_t(value);
                        else if (page.bits == 16)
                            std::memcpy(&row[at], &value, 2); // little-endian host
                        else
                            std::memcpy(&row[at], &value, 4);
                    }
                }
                ASSERT_GE(TIFFWriteScanline(tif, row.data(), y, uint16_t(plane)), 0);
            }
        }
        ASSERT_TRUE(TIFFWriteDirectory(tif));
    }
    TIFFClose(tif);
}

std::vector<PageSpec> Pages(int count, PageSpec page = {})
{
    return std::vector<PageSpec>(count, page);
}

using Expected = std::function<double(int x, int y, int z, int c)>;

// The number of channel values of the plane that differ from the expectation.
int Mismatches(const Raster& plane, int z, int channels, const Expected& expected)
{
    int wrong = 0;
    for (int y = 0; y < plane.GetSize().y; ++y)
        for (int x = 0; x < plane.GetSize().x; ++x)
            for (int c = 0; c < channels; ++c)
                wrong += ImageTest::ChannelValue(plane, x, y, c) != expected(x, y, z, c);
    return wrong;
}

Raster ReadPlane(IReader& reader, int z, int frame = 0)
{
    const glm::ivec3 size = reader.GetSize();
    return reader.ReadBlock({0, 0, z}, {size.x, size.y, 1}, frame);
}

class TiffReaderTest : public ::testing::Test
{
protected:
    // The files are written once for every test program of the build (each suite runs as a process).
    static void SetUpTestSuite()
    {
        const LvTest::SharedFixture fixture = LvTest::WriteSharedFixture("tifffixtures", kFixtureScript);
        s_folder = fixture.folder;
        s_fixtureStatus = fixture.status;
        s_fixtureOutput = fixture.output;
    }

    void SetUp() override
    {
        ASSERT_EQ(s_fixtureStatus, 0) << "tifffile (python3-tifffile) could not write the fixtures:\n"
                                      << s_fixtureOutput;
    }

    static std::string File(const std::string& name) { return (s_folder / name).string(); }

    // Signed files beside tifffile's reading of them: their paths, their values in file, plane,
    // row order, and the minimum the reader raises them by (0 when none is negative).
    struct SignedFiles
    {
        std::vector<std::string> paths;
        std::vector<int64_t> values;
        int64_t minimum = 0;
    };
    static SignedFiles ReadSignedFiles(const std::vector<std::string>& names)
    {
        SignedFiles files;
        for (const std::string& name : names)
        {
            files.paths.push_back(File(name));
            const std::string bytes = LvTest::ReadWholeFile(File(name) + ".values");
            const size_t first = files.values.size();
            files.values.resize(first + bytes.size() / 8);
            std::memcpy(files.values.data() + first, bytes.data(), bytes.size());
        }
        if (!files.values.empty())
            files.minimum = std::min<int64_t>(0, *std::min_element(files.values.begin(), files.values.end()));
        return files;
    }

    // The voxels of the planes that are not tifffile's values raised by the files' minimum.
    static int RaisedMismatches(const std::vector<Raster>& planes, const SignedFiles& files, glm::ivec3 size)
    {
        int wrong = 0;
        for (int z = 0; z < size.z; ++z)
        {
            if (!planes[size_t(z)].Valid())
                return -1;
            for (int y = 0; y < size.y; ++y)
                for (int x = 0; x < size.x; ++x)
                    wrong += ImageTest::ChannelValue(planes[size_t(z)], x, y, 0) !=
                             double(files.values[(size_t(z) * size.y + y) * size.x + x] - files.minimum);
        }
        return wrong;
    }

    // Opens a file and checks what the reader reports.
    static std::shared_ptr<Reader> Open(const std::string& name, ProjectIO::DataType type, int channels,
                                        glm::ivec3 size, int frames = 1)
    {
        auto reader = std::make_shared<Reader>();
        reader->OpenFile(File(name));
        EXPECT_EQ(reader->GetDataType(), type) << name;
        EXPECT_EQ(static_cast<int>(reader->GetChannelsCount()), channels) << name;
        EXPECT_EQ(reader->GetSize(), size) << name;
        EXPECT_EQ(reader->GetFrameCount(), frames) << name;
        return reader;
    }

    LvTest::TempDir m_temp;

private:
    static inline std::filesystem::path s_folder;
    static inline int s_fixtureStatus = -1;
    static inline std::string s_fixtureOutput;
};

// Every element type: each sample format and bit depth is reported as its own type and read
// exactly, 32-bit integers beyond float precision, big-endian files, several strip sizes and
// compressions included.
TEST_F(TiffReaderTest, ElementTypesAndValuesAreExact)
{
    struct Case
    {
        const char* file;
        ProjectIO::DataType type;
        Raster::DataType rasterType;
        glm::ivec3 size;
        Expected expected;
    };
    const Expected u16 = [](int x, int y, int z, int) { return z * 10000 + y * 100 + x; };
    const Expected real = [](int x, int y, int z, int) { return z + y * 0.5 + x * 0.25 - 1; };
    const Case cases[] = {
        {"u8.tif",
         ProjectIO::UINT8,
         Raster::R8,
         {7, 6, 5},
         [](int x, int y, int z, int) { return (z * 31 + y * 7 + x) % 256; }},
        {"u16.tif", ProjectIO::UINT16, Raster::R16, {7, 6, 4}, u16},
        {"u16_bigendian.tif", ProjectIO::UINT16, Raster::R16, {7, 6, 4}, u16},
        {"u16_zlib.tif", ProjectIO::UINT16, Raster::R16, {7, 6, 4}, u16},
        {"u16_strips.tif", ProjectIO::UINT16, Raster::R16, {7, 6, 4}, u16},
        // Tiles of 16 x 16 pixels, past the 7 x 6 of the page.
        {"u16_tiled.tif", ProjectIO::UINT16, Raster::R16, {7, 6, 4}, u16},
        {"u16_tiled_zlib.tif", ProjectIO::UINT16, Raster::R16, {7, 6, 4}, u16},
        {"u32.tif",
         ProjectIO::UINT32,
         Raster::R32,
         {6, 5, 3},
         [](int x, int y, int z, int) { return 3000000000.0 + z * 1000 + y * 10 + x; }},
        {"f32.tif", ProjectIO::FLOAT, Raster::RF, {5, 4, 2}, real},
        {"f16.tif", ProjectIO::HALF_FLOAT, Raster::RHF, {4, 3, 1}, real},
        // Signed samples: raised by the stack's minimum, -10000.
        {"i16.tif",
         ProjectIO::UINT16,
         Raster::R16,
         {4, 3, 2},
         [](int x, int y, int z, int) { return (z * 12 + y * 4 + x - 10) * 1000 + 10000; }},
        // 1-bit pages: one byte per voxel, a set bit is 255 (rows of 11 bits are padded).
        {"bilevel.tif",
         ProjectIO::UINT8,
         Raster::R8,
         {11, 5, 3},
         [](int x, int y, int z, int) { return (x + y + z) % 3 == 0 ? 255 : 0; }},
    };
    LvTest::ScopedDialogRecorder recorder;
    for (const Case& test : cases)
    {
        auto reader = Open(test.file, test.type, 1, test.size);
        for (int z = 0; z < test.size.z; ++z)
        {
            const Raster plane = ReadPlane(*reader, z);
            ASSERT_TRUE(plane.Valid()) << test.file << " plane " << z;
            EXPECT_EQ(plane.GetDataType(), test.rasterType) << test.file;
            EXPECT_EQ(plane.GetSize(), glm::ivec3(test.size.x, test.size.y, 1));
            EXPECT_EQ(Mismatches(plane, z, 1, test.expected), 0) << test.file << " plane " << z;
        }
    }
    EXPECT_EQ(recorder->AssertionCount(), 0u);
}

// Signed samples keep their order and lose nothing: every value is raised by the minimum of the
// whole volume (all pages of a stack, all files of a series), which may lie on any page; the
// voxels are tifffile's values plus that offset, and the log states the offset once, however
// many threads read the first planes at once.
TEST_F(TiffReaderTest, SignedSamplesAreRaisedByTheVolumeMinimum)
{
    struct Case
    {
        std::vector<std::string> files;
        ProjectIO::DataType type;
        glm::ivec3 size;
    };
    const Case cases[] = {
        {{"i16_stack.tif"}, ProjectIO::UINT16, {7, 9, 6}},
        {{"i16_stack_zlib.tif"}, ProjectIO::UINT16, {7, 9, 6}},
        {{"i8_stack.tif"}, ProjectIO::UINT8, {7, 6, 5}},
        {{"i32_stack.tif"}, ProjectIO::UINT32, {4, 5, 3}},
        // No negative value: stored as it is, and nothing to state.
        {{"i16_positive.tif"}, ProjectIO::UINT16, {5, 4, 2}},
        // A series of single-page files, its minimum in the third file.
        {{"i16_slice0.tif", "i16_slice1.tif", "i16_slice2.tif"}, ProjectIO::UINT16, {7, 9, 3}},
    };
    LvTest::ScopedDialogRecorder recorder;
    for (const Case& test : cases)
    {
        const std::string name = test.files.front();
        const SignedFiles files = ReadSignedFiles(test.files);
        const std::vector<std::string>& paths = files.paths;
        ASSERT_EQ(files.values.size(), size_t(test.size.x) * test.size.y * test.size.z) << name;
        const int64_t minimum = files.minimum;

        LvTest::ScopedLogCapture log;
        Reader reader;
        if (paths.size() == 1)
            reader.OpenFile(paths.front());
        else
            reader.OpenFiles(paths, false);
        EXPECT_EQ(reader.GetDataType(), test.type) << name;
        ASSERT_EQ(reader.GetSize(), test.size) << name;

        std::vector<Raster> planes(size_t(test.size.z));
        std::vector<std::thread> threads;
        for (int z = 0; z < test.size.z; ++z)
            threads.emplace_back([&, z] { planes[size_t(z)] = ReadPlane(reader, z); });
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(RaisedMismatches(planes, files, test.size), 0) << name << " raised by " << -minimum;

        const std::string text = log.Text();
        const std::string stated = "signed samples down to " + std::to_string(minimum) +
                                   "; every value is stored raised by " + std::to_string(-minimum);
        const size_t at = text.find(stated);
        if (minimum < 0)
        {
            EXPECT_NE(at, std::string::npos) << name << ":\n" << text;
            EXPECT_EQ(text.find("signed samples", at + 1), std::string::npos) << name << " says it twice:\n" << text;
        }
        else
        {
            EXPECT_EQ(text.find("signed samples"), std::string::npos) << name << ":\n" << text;
        }
    }
    EXPECT_EQ(recorder->AssertionCount(), 0u);
}

// The log line a pass over signed samples states its minimum with, and what the test runs when
// it is printed (on the reading thread, before the pass's minimum is kept).
std::function<void()> g_onSignedMinimum;
void CallOnSignedMinimum(const char* format, va_list)
{
    if (format && std::strstr(format, "signed samples down to") && g_onSignedMinimum)
        std::exchange(g_onSignedMinimum, nullptr)();
}

// The minimum a read finds belongs to the files it was found for: a reader re-opened on other
// signed files, between reads or while a read is finding the minimum of the files it replaces,
// raises the new files' planes by their own minimum, and a read that began on the old files
// raises them by theirs.
TEST_F(TiffReaderTest, AReopenedReaderRaisesEachSeriesByItsOwnMinimum)
{
    const SignedFiles first = ReadSignedFiles({"i16_slice0.tif", "i16_slice1.tif", "i16_slice2.tif"});
    const SignedFiles second = ReadSignedFiles({"i16_other0.tif", "i16_other1.tif", "i16_other2.tif"});
    ASSERT_EQ(first.minimum, -31000);
    ASSERT_EQ(second.minimum, -700);
    const glm::ivec3 size(7, 9, 3);
    LvTest::ScopedDialogRecorder recorder;
    Reader reader;
    const auto readAll = [&]
    {
        std::vector<Raster> planes;
        for (int z = 0; z < size.z; ++z)
            planes.push_back(ReadPlane(reader, z));
        return planes;
    };

    // Re-opened between reads, back and forth.
    for (const SignedFiles* files : {&first, &second, &first})
    {
        reader.OpenFiles(files->paths, false);
        ASSERT_EQ(reader.GetSize(), size);
        EXPECT_EQ(RaisedMismatches(readAll(), *files, size), 0) << "raised by " << -files->minimum;
    }

    // Re-opened on the second series while a read finds the first series' minimum: the re-open
    // does not wait for that pass, the read that began on the first series gets its plane raised
    // by the first minimum, and the second series is raised by its own.
    reader.OpenFiles(first.paths, false);
    std::thread reopening;
    std::future<void> reopened;
    g_onSignedMinimum = [&]
    {
        std::packaged_task<void()> task([&] { reader.OpenFiles(second.paths, false); });
        reopened = task.get_future();
        reopening = std::thread(std::move(task));
        // Only a bound against a reader that deadlocks; a sound one re-opens at once.
        EXPECT_EQ(reopened.wait_for(std::chrono::seconds(20)), std::future_status::ready)
            << "the re-open waits for the pass over the files it replaces";
    };
    const LoggingFuncPtr previous = LoggingFunc.exchange(&CallOnSignedMinimum);
    const Raster during = ReadPlane(reader, 0);
    LoggingFunc.store(previous);
    ASSERT_TRUE(reopening.joinable()) << "no pass over the first series was logged";
    reopening.join();
    EXPECT_EQ(RaisedMismatches({during}, first, {size.x, size.y, 1}), 0) << "raised by " << -first.minimum;
    EXPECT_EQ(RaisedMismatches(readAll(), second, size), 0) << "raised by " << -second.minimum;
    EXPECT_EQ(recorder->AssertionCount(), 0u);
}

// libtiff's own codecs and strip layouts, multi-byte samples in several channels.
TEST_F(TiffReaderTest, CompressedStripsOfEveryCodecAreRead)
{
    struct Case
    {
        uint16_t compression;
        uint16_t predictor;
        uint16_t bits;
        uint16_t samples;
        uint32_t rowsPerStrip;
    };
    const Case cases[] = {
        {COMPRESSION_NONE, 0, 16, 1, 5},
        {COMPRESSION_NONE, 0, 32, 3, 1},
        {COMPRESSION_PACKBITS, 0, 8, 3, 2},
        {COMPRESSION_LZW, 0, 16, 1, 3},
        {COMPRESSION_LZW, 2, 16, 3, 2},
        {COMPRESSION_ADOBE_DEFLATE, 2, 32, 1, 4},
        {COMPRESSION_ADOBE_DEFLATE, 0, 8, 1, 1000},
    };
    LvTest::ScopedDialogRecorder recorder;
    for (const Case& test : cases)
    {
        PageSpec page;
        page.compression = test.compression;
        page.predictor = test.predictor;
        page.bits = test.bits;
        page.samples = test.samples;
        page.photometric = test.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
        page.rowsPerStrip = test.rowsPerStrip;
        const fs::path path = m_temp / "codec.tif";
        WriteTiff(path, Pages(3, page));
        Reader reader;
        reader.OpenFile(path.string());
        ASSERT_EQ(reader.GetSize(), glm::ivec3(6, 5, 3));
        ASSERT_EQ(static_cast<int>(reader.GetChannelsCount()), test.samples);
        const uint32_t mask = test.bits == 32 ? 0xFFFFFFFFu : (1u << test.bits) - 1;
        for (int z = 0; z < 3; ++z)
        {
            const Raster plane = ReadPlane(reader, z);
            ASSERT_TRUE(plane.Valid());
            EXPECT_EQ(Mismatches(plane, z, test.samples,
                                 [mask](int x, int y, int z, int c) { return Sample(z, x, y, c) & mask; }),
                      0)
                << "compression " << test.compression << " bits " << test.bits;
        }
    }
    EXPECT_EQ(recorder->AssertionCount(), 0u);
}

// RGB pages are three channels; an alpha sample is left out unless it is asked for; the
// channel selection picks samples in list order.
TEST_F(TiffReaderTest, ColourSamplesAndChannelSelection)
{
    LvTest::ScopedDialogRecorder recorder;
    auto rgb = Open("rgb8.tif", ProjectIO::UINT8, 3, {5, 4, 2});
    const Raster plane = ReadPlane(*rgb, 1);
    EXPECT_EQ(plane.GetDataType(), Raster::RGB8);
    const Expected rgbValue = [](int x, int y, int z, int c) { return z * 50 + y * 10 + x * 2 + c; };
    EXPECT_EQ(Mismatches(plane, 1, 3, rgbValue), 0);

    rgb->SetIncludedChannels({0, 2});
    EXPECT_EQ(static_cast<int>(rgb->GetChannelsCount()), 2);
    EXPECT_EQ(rgb->GetChannelNames(), (std::vector<std::string>{"Channel 1", "Channel 2"}));
    const Raster redBlue = ReadPlane(*rgb, 1);
    EXPECT_EQ(redBlue.GetDataType(), Raster::RG8);
    EXPECT_EQ(Mismatches(redBlue, 1, 2, [&](int x, int y, int z, int c) { return rgbValue(x, y, z, c * 2); }), 0);

    auto rgba = Open("rgba16.tif", ProjectIO::UINT16, 3, {5, 4, 2});
    const Expected rgbaValue = [](int x, int y, int z, int c) { return z * 1000 + y * 100 + x * 10 + c; };
    const Raster colour = ReadPlane(*rgba, 1);
    EXPECT_EQ(colour.GetDataType(), Raster::RGB16);
    EXPECT_EQ(Mismatches(colour, 1, 3, rgbaValue), 0);
    rgba->SetIncludedChannels({3, 0});
    EXPECT_EQ(Mismatches(ReadPlane(*rgba, 0), 0, 2,
                         [&](int x, int y, int z, int c) { return rgbaValue(x, y, z, c == 0 ? 3 : 0); }),
              0);
    EXPECT_EQ(recorder->AssertionCount(), 0u);

    // A sample the pixels do not have, or a fifth entry, is refused and changes nothing.
    rgba->SetIncludedChannels({4});
    rgba->SetIncludedChannels({0, 1, 2, 3, 0});
    EXPECT_EQ(recorder->CountAssertions("Cannot include channels"), 2u);
    EXPECT_EQ(rgba->GetIncludedChannels(), (std::vector<int>{3, 0}));
    // An empty selection is every channel again.
    rgba->SetIncludedChannels({});
    EXPECT_EQ(static_cast<int>(rgba->GetChannelsCount()), 3);
    EXPECT_EQ(Mismatches(ReadPlane(*rgba, 1), 1, 3, rgbaValue), 0);
}

// ImageJ hyperstacks: channels stored as pages become the channels of each plane.
TEST_F(TiffReaderTest, ImageJHyperstacks)
{
    LvTest::ScopedDialogRecorder recorder;
    auto stack = Open("hyperstack.tif", ProjectIO::UINT16, 3, {9, 8, 4});
    EXPECT_TRUE(stack->GetDescriptor().isHyperstack);
    const Expected value = [](int x, int y, int z, int c) { return z * 100 + c * 10 + (x + y) % 10; };
    for (int z = 0; z < 4; ++z)
    {
        const Raster plane = ReadPlane(*stack, z);
        EXPECT_EQ(plane.GetDataType(), Raster::RGB16);
        EXPECT_EQ(Mismatches(plane, z, 3, value), 0) << z;
    }
    stack->SetIncludedChannels({2, 0});
    EXPECT_EQ(
        Mismatches(ReadPlane(*stack, 3), 3, 2, [&](int x, int y, int z, int c) { return value(x, y, z, 2 - 2 * c); }),
        0);

    // Five channels: four are read at a time, which the log says once; all five are named, any
    // one can be chosen.
    std::shared_ptr<Reader> five;
    {
        LvTest::ScopedLogCapture log;
        five = Open("hyperstack5.tif", ProjectIO::UINT8, 4, {4, 4, 2});
        const std::string told = log.Text();
        const size_t at = told.find("it holds 5 channels; the first four are read and the other 1 left out");
        EXPECT_NE(at, std::string::npos) << told;
        EXPECT_EQ(told.find("holds 5 channels", at + 20), std::string::npos) << told;
    }
    EXPECT_EQ(five->GetChannelNames().size(), 5u);
    EXPECT_EQ(Mismatches(ReadPlane(*five, 1), 1, 4, [](int, int, int z, int c) { return z * 10 + c; }), 0);
    five->SetIncludedChannels({4});
    EXPECT_EQ(Mismatches(ReadPlane(*five, 1), 1, 1, [](int, int, int z, int) { return z * 10 + 4; }), 0);

    // Frames as well (2 x 4 slices x 3 channels, ImageJ's order): frames are time points,
    // never more slices.
    auto frames = Open("hyperframes.tif", ProjectIO::UINT8, 3, {4, 4, 4}, 2);
    EXPECT_TRUE(frames->GetDescriptor().isHyperstack);
    for (int t = 0; t < 2; ++t)
        for (int z = 0; z < 4; ++z)
            EXPECT_EQ(Mismatches(ReadPlane(*frames, z, t), z, 3,
                                 [&](int, int, int zz, int c) { return t * 100 + zz * 10 + c; }),
                      0)
                << t << " " << z;
    // Channels without slices are one plane of three channels, not three planes; frames
    // without slices are time points of one plane.
    auto channels = Open("ijchannels.tif", ProjectIO::UINT8, 3, {5, 4, 1});
    EXPECT_EQ(Mismatches(ReadPlane(*channels, 0), 0, 3, [](int x, int, int, int c) { return c * 10 + x; }), 0);
    auto timeLapse = Open("ijframes.tif", ProjectIO::UINT16, 1, {5, 4, 1}, 3);
    EXPECT_EQ(Mismatches(ReadPlane(*timeLapse, 0, 2), 0, 1, [](int, int y, int, int) { return 20 + y; }), 0);
    EXPECT_EQ(recorder->AssertionCount(), 0u);
}

// OME-TIFF files are read by the axes of their first image, as tifffile reads them.
TEST_F(TiffReaderTest, OmeTiffFilesAreReadByTheirAxes)
{
    LvTest::ScopedDialogRecorder recorder;
    auto zc = Open("ome_zc.ome.tif", ProjectIO::UINT16, 3, {6, 4, 5});
    for (int z = 0; z < 5; ++z)
        EXPECT_EQ(Mismatches(ReadPlane(*zc, z), z, 3, [](int x, int, int zz, int c) { return zz * 10 + c + x * 100; }),
                  0)
            << z;
    zc->SetIncludedChannels({2});
    EXPECT_EQ(Mismatches(ReadPlane(*zc, 4), 4, 1, [](int x, int, int, int) { return 42 + x * 100; }), 0);

    auto tzc = Open("ome_tzc.ome.tif", ProjectIO::UINT8, 2, {6, 4, 3}, 2);
    for (int t = 0; t < 2; ++t)
        for (int z = 0; z < 3; ++z)
            EXPECT_EQ(Mismatches(ReadPlane(*tzc, z, t), z, 2,
                                 [&](int, int, int zz, int c) { return t * 100 + zz * 10 + c; }),
                      0);

    auto single = Open("ome_z.ome.tif", ProjectIO::UINT8, 1, {6, 4, 4});
    EXPECT_EQ(Mismatches(ReadPlane(*single, 3), 3, 1, [](int, int y, int z, int) { return z * 10 + y; }), 0);
    EXPECT_EQ(recorder->AssertionCount(), 0u);

    // Planes in other files of a set are not flattened into this one's z: refused, saying why.
    Reader set;
    try
    {
        set.OpenFile(File("ome_set.ome.tif"));
        ADD_FAILURE() << "an OME file set was opened as one file";
    }
    catch (const FormatError& e)
    {
        EXPECT_NE(e.GetMessage().find("OME planes lie in other files (ome_set_1.ome.tif)"), std::string::npos)
            << e.GetMessage();
    }
}

// Descriptions that name only some of the keys, or whose numbers cannot hold.
TEST_F(TiffReaderTest, ImageJDescriptionEdgeCases)
{
    PageSpec page;
    page.description = "ImageJ=1.53\nimages=60\nslices=20\n";
    WriteTiff(m_temp / "nochannels.tif", Pages(3, page));
    Reader reader;
    reader.OpenFile((m_temp / "nochannels.tif").string());
    EXPECT_FALSE(reader.GetDescriptor().isHyperstack);
    EXPECT_EQ(reader.GetSize(), glm::ivec3(6, 5, 3));

    page.description = "ImageJ=1.53\nimages=0\nchannels=\nslices=5\n";
    WriteTiff(m_temp / "zero.tif", Pages(2, page));
    try
    {
        reader.OpenFile((m_temp / "zero.tif").string());
        ADD_FAILURE() << "a hyperstack of 0 channels was opened";
    }
    catch (const FormatError& e)
    {
        EXPECT_NE(e.GetMessage().find("declares 0 channels"), std::string::npos) << e.GetMessage();
    }

    page.description = "ImageJ=1.53\nimages=4\nchannels=4\nslices=1\n";
    WriteTiff(m_temp / "short.tif", Pages(2, page));
    EXPECT_THROW(reader.OpenFile((m_temp / "short.tif").string()), FormatError);
    // The failed opens left the reader as it was.
    EXPECT_EQ(reader.GetSize(), glm::ivec3(6, 5, 3));
}

// Lists of files: slices of one z-stack, or time points.
TEST_F(TiffReaderTest, SeriesOfFiles)
{
    LvTest::ScopedDialogRecorder recorder;
    const std::vector<std::string> slices = {File("slice0.tif"), File("slice1.tif"), File("slice2.tif"),
                                             File("slice3.tif")};
    const Expected u8 = [](int x, int y, int z, int) { return (z * 31 + y * 7 + x) % 256; };

    Reader zStack;
    zStack.OpenFiles(slices, false);
    EXPECT_EQ(zStack.GetSize(), glm::ivec3(7, 6, 4));
    EXPECT_EQ(zStack.GetFrameCount(), 1);
    EXPECT_EQ(Mismatches(ReadPlane(zStack, 2), 2, 1, u8), 0);

    Reader timePoints;
    timePoints.OpenFiles(slices, true);
    EXPECT_EQ(timePoints.GetSize(), glm::ivec3(7, 6, 1));
    EXPECT_EQ(timePoints.GetFrameCount(), 4);
    EXPECT_EQ(Mismatches(ReadPlane(timePoints, 0, 3), 3, 1, u8), 0);

    // Multi-page files are time points whatever the flag says.
    Reader stacks;
    stacks.OpenFiles({File("u8.tif"), File("u8.tif")}, false);
    EXPECT_EQ(stacks.GetSize(), glm::ivec3(7, 6, 5));
    EXPECT_EQ(stacks.GetFrameCount(), 2);
    EXPECT_EQ(Mismatches(ReadPlane(stacks, 4, 1), 4, 1, u8), 0);

    // A file of another width is refused when its plane is read, and named.
    std::vector<std::string> mixed = slices;
    mixed.push_back(File("slice_wide.tif"));
    DataProvider provider = OpenTIFFs(mixed, false);
    ASSERT_TRUE(provider.Valid());
    EXPECT_EQ(provider.GetSize(), glm::ivec3(7, 6, 5));
    EXPECT_TRUE(provider.ReadBlock({0, 0, 3}, {7, 6, 1}, 0).Valid());
    EXPECT_FALSE(provider.ReadBlock({0, 0, 4}, {7, 6, 1}, 0).Valid());
    EXPECT_EQ(recorder->CountAssertions("slice_wide.tif is inconsistent"), 1u);

    EXPECT_THROW(Reader().OpenFiles({}, false), OpenError);
}

// Samples stored each in a plane of its own (strip after strip of one sample, then the next)
// are read as the pixels they make, whatever the strips' size.
TEST_F(TiffReaderTest, SamplesInSeparatePlanesAreInterleaved)
{
    PageSpec separate;
    separate.samples = 3;
    separate.bits = 16;
    separate.photometric = PHOTOMETRIC_RGB;
    separate.planar = PLANARCONFIG_SEPARATE;
    WriteTiff(m_temp / "separate.tif", Pages(3, separate));
    LvTest::ScopedDialogRecorder recorder;
    Reader reader;
    reader.OpenFile((m_temp / "separate.tif").string());
    EXPECT_EQ(static_cast<int>(reader.GetChannelsCount()), 3);
    for (int z = 0; z < 3; ++z)
    {
        const Raster plane = ReadPlane(reader, z);
        EXPECT_EQ(plane.GetDataType(), Raster::RGB16);
        EXPECT_EQ(Mismatches(plane, z, 3, [](int x, int y, int page, int c) { return Sample(page, x, y, c); }), 0);
    }
    EXPECT_EQ(recorder->AssertionCount(), 0u);
}

// Files the reader refuses when it opens them, each with the reason.
TEST_F(TiffReaderTest, UnsupportedFilesAreRefusedWithTheReason)
{
    PageSpec fourBits;
    fourBits.bits = 4;
    PageSpec ycbcr;
    ycbcr.samples = 3;
    ycbcr.photometric = PHOTOMETRIC_YCBCR;
    PageSpec complex;
    complex.bits = 32;
    complex.sampleFormat = SAMPLEFORMAT_COMPLEXINT;
    PageSpec onlyAlpha;
    onlyAlpha.extraSamples = {EXTRASAMPLE_UNASSALPHA};
    PageSpec separateBits;
    separateBits.bits = 1;
    separateBits.samples = 3;
    separateBits.photometric = PHOTOMETRIC_RGB;
    separateBits.planar = PLANARCONFIG_SEPARATE;
    PageSpec mask;
    mask.bits = 1;
    mask.photometric = PHOTOMETRIC_MASK;
    PageSpec iccLab;
    iccLab.samples = 3;
    iccLab.photometric = PHOTOMETRIC_ICCLAB;
    PageSpec ituLab = iccLab;
    ituLab.photometric = PHOTOMETRIC_ITULAB;
    WriteTiff(m_temp / "separatebits.tif", Pages(1, separateBits));
    WriteTiff(m_temp / "mask.tif", Pages(1, mask));
    WriteTiff(m_temp / "icclab.tif", Pages(1, iccLab));
    WriteTiff(m_temp / "itulab.tif", Pages(1, ituLab));
    WriteTiff(m_temp / "4bit.tif", Pages(1, fourBits));
    WriteTiff(m_temp / "ycbcr.tif", Pages(1, ycbcr));
    WriteTiff(m_temp / "complex.tif", Pages(1, complex));
    WriteTiff(m_temp / "alpha.tif", Pages(1, onlyAlpha));
    LvTest::WriteWholeFile(m_temp / "text.tif", "not a TIFF file at all");

    const std::pair<std::string, std::string> refused[] = {
        {(m_temp / "4bit.tif").string(), "Does not support 4 bits per sample"},
        {(m_temp / "ycbcr.tif").string(),
         "Its pixels are YCbCr (3 samples) other than JPEG-compressed and interleaved"},
        {(m_temp / "complex.tif").string(), "Does not support sample format 5"},
        {(m_temp / "alpha.tif").string(), "Does not support 0 color channels"},
        {(m_temp / "separatebits.tif").string(),
         "The 1-bit samples of page 0 lie in separate planes, which is not read"},
        {(m_temp / "mask.tif").string(), "Does not support 4 PHOTOMETRIC"},
        {(m_temp / "icclab.tif").string(), "Does not support 9 PHOTOMETRIC"},
        {(m_temp / "itulab.tif").string(), "Does not support 10 PHOTOMETRIC"},
    };
    for (const auto& [path, reason] : refused)
    {
        try
        {
            OpenTIFF(path);
            ADD_FAILURE() << path << " was opened";
        }
        catch (const FormatError& e)
        {
            EXPECT_NE(e.GetMessage().find(reason), std::string::npos) << e.GetMessage();
            EXPECT_STREQ(e.what(), e.GetMessage().c_str());
        }
    }
    for (const std::string& path : {(m_temp / "missing.tif").string(), (m_temp / "text.tif").string()})
    {
        try
        {
            OpenTIFF(path);
            ADD_FAILURE() << path << " was opened";
        }
        catch (const OpenError& e)
        {
            EXPECT_EQ(e.GetMessage().rfind("TIFFReader error", 0), 0u) << e.GetMessage();
        }
    }
}

// A palette image is read as its indices, with a warning.
TEST_F(TiffReaderTest, PaletteImagesAreReadAsIndices)
{
    LvTest::ScopedLogCapture log;
    auto reader = Open("palette.tif", ProjectIO::UINT8, 1, {4, 4, 1});
    EXPECT_NE(log.Text().find("their colour indices are read"), std::string::npos);
    EXPECT_EQ(Mismatches(ReadPlane(*reader, 0), 0, 1, [](int x, int y, int, int) { return y * 4 + x; }), 0);
}

// Reads that are not one whole plane of the volume are refused.
TEST_F(TiffReaderTest, OnlyWholePlanesInsideTheVolumeAreRead)
{
    LvTest::ScopedDialogRecorder recorder;
    auto reader = Open("u8.tif", ProjectIO::UINT8, 1, {7, 6, 5});
    EXPECT_FALSE(reader->ReadBlock({0, 0, 0}, {7, 3, 1}, 0).Valid());
    EXPECT_FALSE(reader->ReadBlock({1, 0, 0}, {7, 6, 1}, 0).Valid());
    EXPECT_FALSE(reader->ReadBlock({0, 0, 0}, {7, 6, 2}, 0).Valid());
    EXPECT_EQ(recorder->CountAssertions("Reading arbitrary block from tiff not supported"), 3u);
    EXPECT_FALSE(ReadPlane(*reader, 5).Valid());
    EXPECT_FALSE(ReadPlane(*reader, -1).Valid());
    EXPECT_FALSE(ReadPlane(*reader, 0, 1).Valid());
    EXPECT_EQ(recorder->CountAssertions("outside the volume"), 3u);
    EXPECT_FALSE(Reader().ReadBlock({0, 0, 0}, {0, 0, 1}, 0).Valid());
    EXPECT_TRUE(ReadPlane(*reader, 4).Valid());
}

// A page of a stack that differs from the first one is refused without touching the others.
TEST_F(TiffReaderTest, APageOfAnotherLayoutIsRefused)
{
    std::vector<PageSpec> pages = Pages(4);
    pages[2].width = 40;
    pages[3].bits = 16;
    const fs::path path = m_temp / "mixed.tif";
    WriteTiff(path, pages);
    LvTest::ScopedDialogRecorder recorder;
    Reader reader;
    reader.OpenFile(path.string());
    EXPECT_TRUE(ReadPlane(reader, 1).Valid());
    EXPECT_FALSE(ReadPlane(reader, 2).Valid());
    EXPECT_FALSE(ReadPlane(reader, 3).Valid());
    // Each refusal says how the page differs.
    EXPECT_EQ(recorder->CountAssertions("Page 2 differs from the first page (40 x 5 pixels of 1 sample(s) of 8 bits, "
                                        "sample format 1; the first page's 6 x 5 pixels of 1 sample(s) of 8 bits"),
              1u);
    EXPECT_EQ(recorder->CountAssertions("Page 3 differs from the first page (6 x 5 pixels of 1 sample(s) of 16 bits"),
              1u);
    EXPECT_EQ(
        Mismatches(ReadPlane(reader, 0), 0, 1, [](int x, int y, int z, int) { return Sample(z, x, y, 0) & 0xFF; }), 0);
}

// Each page is read by its own colour model: CMYK pages beside pages of RGB and alpha give the
// same three channels and read; a page whose model gives other channels than the first page's
// (four grey samples after CMYK inks) is refused naming the page.
TEST_F(TiffReaderTest, EachPageIsReadByItsOwnColourModel)
{
    PageSpec cmyk;
    cmyk.samples = 4;
    cmyk.photometric = PHOTOMETRIC_SEPARATED;
    PageSpec rgba = cmyk;
    rgba.photometric = PHOTOMETRIC_RGB;
    rgba.extraSamples = {EXTRASAMPLE_UNASSALPHA};
    PageSpec grey = cmyk;
    grey.photometric = PHOTOMETRIC_MINISBLACK;
    grey.extraSamples = {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNSPECIFIED};
    const fs::path path = m_temp / "models.tif";
    WriteTiff(path, {cmyk, rgba, grey});
    LvTest::ScopedDialogRecorder recorder;
    Reader reader;
    reader.OpenFile(path.string());
    EXPECT_EQ(static_cast<int>(reader.GetChannelsCount()), 3);
    // The RGB page gives its own samples, its alpha left out.
    EXPECT_EQ(
        Mismatches(ReadPlane(reader, 1), 1, 3, [](int x, int y, int, int c) { return Sample(1, x, y, c) & 0xFF; }), 0);
    EXPECT_TRUE(ReadPlane(reader, 0).Valid());
    EXPECT_FALSE(ReadPlane(reader, 2).Valid());
    EXPECT_EQ(recorder->CountAssertions("Page 2 differs from the first page: its colour model gives 4 channel(s), the "
                                        "first page's 3"),
              1u);
}

// A hand-made header that claims a plane of 10^10 bytes with a few bytes behind it is
// refused before anything is allocated, compressed or not, and so is a tile larger than the file.
TEST_F(TiffReaderTest, HeadersPromisingMoreThanTheFileHoldsAreRefused)
{
    const auto build = [](uint16_t compression, bool tiled)
    {
        std::string bytes("II*\0\x08\0\0\0", 8);
        const auto put16 = [&](uint16_t v) { bytes.append(reinterpret_cast<const char*>(&v), 2); };
        const auto put32 = [&](uint32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); };
        const std::vector<std::array<uint32_t, 3>> entries =
            tiled ? std::vector<std::array<uint32_t, 3>>{{256, 4, 4},      {257, 4, 4},      {258, 3, 8},
                                                         {259, 3, compression}, {262, 3, 1}, {277, 3, 1},
                                                         {322, 4, 65536},  {323, 4, 65536},  {324, 4, 134},
                                                         {325, 4, 64}}
                  : std::vector<std::array<uint32_t, 3>>{{256, 4, 100000},      {257, 4, 100000}, {258, 3, 8},
                                                         {259, 3, compression}, {262, 3, 1},      {273, 4, 122},
                                                         {277, 3, 1},           {278, 4, 100000}, {279, 4, 64}};
        put16(uint16_t(entries.size()));
        for (const auto& [tag, type, value] : entries)
        {
            put16(uint16_t(tag));
            put16(uint16_t(type));
            put32(1);
            put32(value); // a SHORT sits in the low half (little-endian)
        }
        put32(0);
        bytes.append(64, '\x55');
        return bytes;
    };
    for (uint16_t compression : {COMPRESSION_NONE, COMPRESSION_ADOBE_DEFLATE})
    {
        const fs::path path = m_temp / "huge.tif";
        LvTest::WriteWholeFile(path, build(compression, false));
        try
        {
            Reader().OpenFile(path.string());
            ADD_FAILURE() << "compression " << compression << ": opened";
        }
        catch (const FormatError& e)
        {
            EXPECT_NE(e.GetMessage().find("truncated"), std::string::npos) << e.GetMessage();
        }
        // A 4 x 4 page in one tile of 65536 x 65536 pixels: refused when opened, the tile
        // never allocated.
        const fs::path tiled = m_temp / "hugetile.tif";
        LvTest::WriteWholeFile(tiled, build(compression, true));
        try
        {
            Reader().OpenFile(tiled.string());
            ADD_FAILURE() << "compression " << compression << ": the tiled file opened";
        }
        catch (const FormatError& e)
        {
            EXPECT_NE(e.GetMessage().find("The tiles of page 0 are 65536 x 65536 pixels (4294967296 bytes each), far "
                                          "more than its 4 x 4 pixels need"),
                      std::string::npos)
                << e.GetMessage();
        }
    }
}

// Truncated and corrupted files: every outcome is a clean error (an exception from the open,
// or an invalid plane with an assertion) or a correct plane, never a crash or a wrong plane
// reported as good.
TEST_F(TiffReaderTest, TruncatedAndCorruptedFilesFailCleanly)
{
    PageSpec page;
    page.bits = 16;
    WriteTiff(m_temp / "plain.tif", Pages(3, page));
    const std::string sources[] = {(m_temp / "plain.tif").string(), File("u16_zlib.tif"), File("hyperstack.tif")};
    LvTest::ScopedDialogRecorder recorder;
    int opened = 0;
    int refused = 0;
    for (const std::string& source : sources)
    {
        const std::string whole = LvTest::ReadWholeFile(source);
        Reader intact;
        intact.OpenFile(source);
        std::vector<Raster> truth;
        for (int z = 0; z < intact.GetSize().z; ++z)
            truth.push_back(ReadPlane(intact, z));

        std::vector<std::string> damaged;
        for (size_t length = 0; length < whole.size(); length += std::max<size_t>(1, whole.size() / 40))
            damaged.push_back(whole.substr(0, length));
        for (size_t i = 1; i <= 40; ++i)
        {
            std::string flipped = whole;
            flipped[(i * 7919) % flipped.size()] ^= 0xFF;
            damaged.push_back(flipped);
        }
        for (const std::string& bytes : damaged)
        {
            const fs::path path = m_temp / "damaged.tif";
            LvTest::WriteWholeFile(path, bytes);
            Reader reader;
            try
            {
                reader.OpenFile(path.string());
            }
            catch (const OpenError&)
            {
                ++refused;
                continue;
            }
            catch (const FormatError&)
            {
                ++refused;
                continue;
            }
            ++opened;
            const glm::ivec3 size = reader.GetSize();
            const bool sameShape = size == intact.GetSize() && reader.GetDescriptor() == intact.GetDescriptor();
            for (int z = 0; z < size.z; ++z)
            {
                const size_t before = recorder->AssertionCount();
                const Raster plane = ReadPlane(reader, z);
                if (!plane.Valid())
                {
                    EXPECT_GT(recorder->AssertionCount(), before);
                }
                else if (sameShape && bytes.size() < whole.size())
                {
                    EXPECT_EQ(std::memcmp(plane.GetData(), truth[z].GetData(), plane.GetDataSize()), 0)
                        << source << " cut at " << bytes.size() << " plane " << z;
                }
            }
        }
    }
    EXPECT_GT(opened, 0);
    EXPECT_GT(refused, 0);
}

// Readers of many files keep open handles for at most 100 of them.
TEST_F(TiffReaderTest, TheHandlePoolIsFlushedPastAHundredFiles)
{
    std::vector<std::string> files;
    PageSpec page;
    page.width = 2;
    page.height = 2;
    for (int i = 0; i < 101; ++i)
    {
        files.push_back((m_temp / ("p" + std::to_string(i) + ".tif")).string());
        WriteTiff(files.back(), Pages(1, page));
    }
    Reader reader;
    reader.OpenFiles(files, false);
    ASSERT_EQ(reader.GetSize(), glm::ivec3(2, 2, 101));
    for (int z = 0; z < 100; ++z)
        ASSERT_TRUE(ReadPlane(reader, z).Valid());
    EXPECT_EQ(reader.GetPooledFileCount(), 100u);
    ASSERT_TRUE(ReadPlane(reader, 100).Valid());
    EXPECT_EQ(reader.GetPooledFileCount(), 0u);
}

// Several threads read planes of one reader at once; each gets its own handle.
TEST_F(TiffReaderTest, ConcurrentReadsOfOneReader)
{
    DataProvider provider = OpenTIFF(File("u16_zlib.tif"));
    ASSERT_TRUE(provider.Valid());
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
    {
        threads.emplace_back(
            [&provider, &wrong, t]
            {
                for (int i = 0; i < 20; ++i)
                {
                    const int z = (t + i) % 4;
                    const Raster plane = provider.ReadBlock({0, 0, z}, {7, 6, 1}, 0);
                    if (!plane.Valid() ||
                        Mismatches(plane, z, 1, [](int x, int y, int z, int) { return z * 10000 + y * 100 + x; }))
                        ++wrong;
                }
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The factory opens TIFF stacks without any registration by the caller.
TEST_F(TiffReaderTest, TheFactoryOpensTiffStacks)
{
    EXPECT_TRUE(IsReaderFormatSupported(READER_FORMAT_TIFF, true));
    EXPECT_TRUE(IsReaderFormatSupported(READER_FORMAT_TIFF, false));
    DataProvider provider = OpenTIFF(File("hyperstack.tif"));
    ASSERT_TRUE(provider.Valid());
    EXPECT_EQ(provider.GetSize(), glm::ivec3(9, 8, 4));
    EXPECT_EQ(static_cast<int>(provider.GetChannelsCount()), 3);
    EXPECT_EQ(provider.GetDataSizeForBlock({9, 8, 1}), 6u * 12 * 8);
    EXPECT_TRUE(provider.ReadBlock({0, 0, 2}, {9, 8, 1}, 0).Valid());
    EXPECT_THROW(OpenTIFF((m_temp / "none.tif").string()), OpenError);
}

// One row of the layouts' table (see below): the fields of its line in rows.txt.
void CheckLayoutRow(const std::vector<std::string>& fields, const fs::path& folder)
{
    const std::string& name = fields[1];
    Reader reader;
    if (fields[3] == "refused")
    {
        try
        {
            reader.OpenFile(fields[2]);
            ADD_FAILURE() << name << ": opened where it should be refused (" << fields[4] << ")";
        }
        catch (const FormatError& error)
        {
            EXPECT_NE(std::string(error.what()).find(fields[4]), std::string::npos) << name << ": " << error.what();
        }
        return;
    }
    int frames = 0, depth = 0, height = 0, width = 0, channels = 0;
    glm::vec3 voxel(0.0f);
    ASSERT_EQ(fields.size(), 6u) << name;
    ASSERT_EQ(std::sscanf(fields[4].c_str(), "%d %d %d %d %d", &frames, &depth, &height, &width, &channels), 5);
    ASSERT_EQ(std::sscanf(fields[5].c_str(), "%f %f %f", &voxel.x, &voxel.y, &voxel.z), 3);
    const std::string bytes = LvTest::ReadWholeFile(folder / (fields[0] + ".values"));
    std::vector<int64_t> values(bytes.size() / 8);
    std::memcpy(values.data(), bytes.data(), values.size() * 8);
    ASSERT_EQ(values.size(), size_t(frames) * depth * height * width * channels) << name;
    try
    {
        reader.OpenFile(fields[2]);
    }
    catch (const std::exception& error)
    {
        FAIL() << name << ": refused: " << error.what();
    }
    ASSERT_EQ(reader.GetSize(), glm::ivec3(width, height, depth)) << name;
    ASSERT_EQ(reader.GetFrameCount(), frames) << name;
    ASSERT_EQ(static_cast<int>(reader.GetChannelsCount()), channels) << name;
    std::string unit;
    const glm::vec3 size = reader.GetPhysicalVoxelSize(unit);
    for (int axis = 0; axis < 3; ++axis)
        EXPECT_NEAR(size[axis], voxel[axis], 1e-5f) << name << ", axis " << axis;
    int wrong = 0;
    for (int t = 0; t < frames; ++t)
        for (int z = 0; z < depth; ++z)
        {
            const Raster plane = ReadPlane(reader, z, t);
            ASSERT_TRUE(plane.Valid()) << name << ": plane " << z << " of time point " << t;
            wrong += Mismatches(plane, z, channels, [&](int x, int y, int, int c) {
                return double(values[((((size_t(t) * depth + z) * height + y) * width + x) * channels) + c]);
            });
        }
    EXPECT_EQ(wrong, 0) << name << ": voxels that are not tifffile's";
}

// The layouts of microscopes' software, each file beside tifffile's reading of it (written by
// tests/support/tifflayoutfiles.py, which the host's table converts too): ImageJ's stacks of one
// directory, ScanImage's frames, Zeiss LSM and MetaMorph STK files. Each row opens with the
// slices, channels and time points of that reading and gives its voxels (and LSM's voxel size),
// or is refused with its reason.
TEST(TiffReaderLayouts, FilesReadAsTifffileReadsThem)
{
    const LvTest::SharedFixture fixture = LvTest::WriteSharedFixture(fs::path(LUMIVOX_TIFF_LAYOUT_FILES));
    ASSERT_EQ(fixture.status, 0) << "tifffile (python3-tifffile) could not write the layouts:\n" << fixture.output;
    std::istringstream table(LvTest::ReadWholeFile(fixture.folder / "rows.txt"));
    int rows = 0;
    for (std::string line; std::getline(table, line); ++rows)
    {
        std::vector<std::string> fields;
        for (size_t begin = 0, end = 0; end != std::string::npos; begin = end + 1)
            fields.push_back(line.substr(begin, (end = line.find('\t', begin)) - begin));
        ASSERT_GE(fields.size(), 5u) << line;
        CheckLayoutRow(fields, fixture.folder);
    }
    EXPECT_GT(rows, 0) << "the writer wrote no rows";
}

} // namespace

// A stack cut off inside its fourth page's directory reads as three pages: the reader says so
// in a warning that names the pages found and the directory error; when an ImageJ description
// declares how many images the file holds, the missing pages make the file an error.
TEST_F(TiffReaderTest, ACutOffChainOfPagesIsReported)
{
    for (const bool imageJ : {false, true})
    {
        PageSpec page;
        page.bits = 16;
        if (imageJ)
            page.description = "ImageJ=1.54f\nimages=5\nslices=5\nunit=micron\n";
        const fs::path path = m_temp / (imageJ ? "imagej.tif" : "plain.tif");
        WriteTiff(path, Pages(5, page));
        // Walk the little-endian chain of directories to the fourth one.
        const std::string bytes = LvTest::ReadWholeFile(path);
        const auto u16 = [&](size_t at) { return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8; };
        const auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
        ASSERT_EQ(bytes.substr(0, 2), "II");
        size_t directory = u32(4);
        for (int i = 0; i < 3; ++i)
            directory = u32(directory + 2 + 12 * u16(directory));
        ASSERT_GT(directory, 0u);
        ASSERT_LT(directory + 20, bytes.size());
        LvTest::WriteWholeFile(path, bytes.substr(0, directory + 20));

        LvTest::ScopedLogCapture log;
        Reader reader;
        if (imageJ)
        {
            try
            {
                reader.OpenFile(path.string());
                ADD_FAILURE() << "a file with fewer pages than its description declares opened";
            }
            catch (const FormatError& error)
            {
                EXPECT_NE(std::string(error.what()).find("declares 5 images, but only 3 pages"), std::string::npos)
                    << error.what();
            }
            continue;
        }
        reader.OpenFile(path.string());
        EXPECT_EQ(reader.GetSize(), glm::ivec3(6, 5, 3));
        const std::string text = log.Text();
        EXPECT_NE(text.find("only 3 pages could be read"), std::string::npos) << text;
        EXPECT_NE(text.find("directories ends with an error ("), std::string::npos) << text;
        EXPECT_EQ(Mismatches(ReadPlane(reader, 2), 2, 1, [](int x, int y, int z, int c) { return Sample(z, x, y, c); }),
                  0);
    }
}
