// Images as the front end makes them, read back by the engine's own image readers and by
// libtiff's tool: encoded bytes, written files (direct and queued), scaling, the raster type
// taken apart, colour texts, the scripting entries, sizes beyond 32 bits, and the exports
// that read one field of a record.

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "capture/saveimage.h"
#include "csharpclient.h"
#include "datalibraries/supplementallibrary.h"
#include "datalibraries/volumelibrary.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/swcmanager/swcgraph.h"
#include "foundation/swcmanager/swcmanager.h"
#include "foundation/voxels/jpegreader.h"
#include "foundation/voxels/pngreader.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/renderschemes/render.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "multiplayer/serverinfo.h"
#include "network/datagram.h"
#include "network/tcpmessage.h"
#include "projectfileio/projectiotypes.h"
#include "publishing/viewdatasupplier.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbfilesystem/zipreader.h"
#include "sbframework/sbfilesystem/ziprecords.h"
#include "sbframework/sbvr/screenbuffersizes.h"
#include "taskmanager/taskmanager.h"
#include "usagereporter/usagereporter.h"

using namespace CSharpClient;
namespace fs = std::filesystem;

namespace {

// Each test gets hooks, an empty recording and a folder of its own making. The folder name carries
// the process id, so two runs of the program at once do not overwrite each other's images.
class CSharpImages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RegisterHooks();
        // Emptied here because many tests end by expecting that nothing was raised; an exception
        // left over from an earlier test would fail them.
        Recorded().Clear();
        folder = fs::temp_directory_path() / ("csharp-images-" + std::to_string(getpid()));
        fs::create_directories(folder);
    }
    // Files still being written by the task manager would race with this removal, so tests that
    // queue writes wait until it is idle first.
    void TearDown() override { fs::remove_all(folder); }

    std::string File(const std::string& name) const { return (folder / name).string(); }

    fs::path folder;
};

// A depth-1 raster whose every byte differs from its neighbours, filled through the row
// addresses the front end gets; 16- and 32-bit samples use the whole range.
Raster* PatternRaster(Raster::DataType type, int width, int height)
{
    glm::ivec3 size(width, height, 1);
    // The size crosses by address and the raster returned belongs to the caller, who frees it
    // through `CSharp_delete_Raster`.
    auto* raster = Call<Raster*>("CSharp_Raster_ConstructEmpty__SWIG_0", int(type), &size);
    const int rowBytes = Call<int>("CSharp_Raster_GetScanLineSize", raster);
    for (int y = 0; y < height; ++y)
    {
        auto* row = static_cast<uint8_t*>(Call<void*>("CSharp_Raster_GetScanLinePtr__SWIG_1", raster, y, 0));
        // Byte 2 of row 1 becomes 14 + 31 + 2 = 47, and larger sums wrap at 256. The content
        // depends on type and size alone, so a second call rebuilds an identical raster.
        for (int i = 0; i < rowBytes; ++i)
            row[i] = uint8_t(7 * i + 31 * y + (i * y) % 13);
    }
    return raster;
}

// Smooth content for the lossy encoder: gradients, no sharp edges.
Raster* GradientRaster(Raster::DataType type, int width, int height)
{
    glm::ivec3 size(width, height, 1);
    auto* raster = Call<Raster*>("CSharp_Raster_ConstructEmpty__SWIG_0", int(type), &size);
    // Bytes per voxel equals the channel count for 8-bit types alone, so this helper must not be
    // given wider samples.
    const int channels = int(Raster::GetBytesPerVoxel(type));
    for (int y = 0; y < height; ++y)
    {
        auto* row = static_cast<uint8_t*>(Call<void*>("CSharp_Raster_GetScanLinePtr__SWIG_1", raster, y, 0));
        // For the 32 x 24 RGB raster the largest value is 40 + 62 + 69 + 60 = 231. It must stay
        // under 256: a wrap to 0 would create the sharp edge that a lossy encoder reproduces
        // badly.
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                row[x * channels + c] = uint8_t(40 + 2 * x + 3 * y + 30 * c);
    }
    return raster;
}

// The image readers give the top row first; the writers put the raster's last row on top.
Raster ReadBack(IReader& reader, glm::ivec3 size)
{
    // Mirroring undoes that flip, so the result can be compared row by row with the raster that
    // was written.
    return reader.ReadBlock(glm::ivec3(0), size, 0).MirrorY();
}

// Largest difference of any byte of two rasters' rows (-1 when the layouts differ).
int LargestDifference(const Raster& a, const Raster& b)
{
    // Only size and row length are compared, not the data type, so two types of equal width pass
    // as alike. Tests that care about the type check it separately.
    if (a.GetSize() != b.GetSize() || a.GetScanLineSize() != b.GetScanLineSize())
        return -1;
    int largest = 0;
    for (int z = 0; z < a.GetSize().z; ++z)
        for (int y = 0; y < a.GetSize().y; ++y)
        {
            // Rows are fetched one at a time by y and z, so the comparison does not assume that
            // they lie back to back in memory.
            const uint8_t* p = a.GetScanLinePtr(y, z);
            const uint8_t* q = b.GetScanLinePtr(y, z);
            for (uint64_t i = 0; i < a.GetScanLineSize(); ++i)
                largest = std::max(largest, std::abs(int(p[i]) - int(q[i])));
        }
    return largest;
}

// Returns what the command printed. The exit status is dropped and a failed start gives an empty
// text, so callers add `2>&1` to have error messages show up in the failed comparison.
std::string Shell(const std::string& command)
{
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r"))
    {
        std::array<char, 4096> chunk{};
        size_t got = 0;
        // `fread` may return less than a full chunk; the loop appends what came and stops at zero,
        // which means end of output or an error.
        while ((got = fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
            output.append(chunk.data(), got);
        pclose(pipe);
    }
    return output;
}

// Goes through a string so that the bytes can be streamed to a file by length, with zero bytes
// kept.
std::string Bytes(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

TEST_F(CSharpImages, PngBytesAndFilesDecodeToThePixelsWritten)
{
    // The list covers one to four channels in 8 bits and one, three and four in 16 bits, so both
    // sample widths and their byte order are exercised.
    const Raster::DataType types[] = {Raster::R8, Raster::RG8, Raster::RGB8, Raster::RGBA8,
                                      Raster::R16, Raster::RGB16, Raster::RGBA16};
    for (Raster::DataType type : types)
    {
        SCOPED_TRACE(int(type));
        Raster* raster = PatternRaster(type, 13, 7);
        auto* bytes = Call<std::vector<uint8_t>*>("CSharp_Raster2PNG", raster);
        ASSERT_NE(bytes, nullptr);
        // The bytes from the export must equal those of a direct engine call, which relies on the
        // encoder giving the same output for the same raster.
        EXPECT_EQ(*bytes, Raster2PNG(*raster));
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the reader opens it.
        std::ofstream(File("bytes.png"), std::ios::binary) << Bytes(*bytes);
        // The vector was handed over by the export and is owned by the test from then on.
        delete bytes;

        // Direct, queued (the default) and from the bytes: all decode to the raster.
        Call<void>("CSharp_WritePngFile__SWIG_0", raster, File("direct.png").c_str(), int(SB::Location::WorkingDir), 0u);
        // Checked before any waiting: with the flag 0 the file must exist as soon as the call
        // returns.
        EXPECT_TRUE(fs::exists(File("direct.png")));
        Call<void>("CSharp_WritePngFile__SWIG_1", raster, File("queued.png").c_str(), int(SB::Location::WorkingDir));
        // The queued write holds its own copy: the front end may free its raster at once.
        Call<void>("CSharp_delete_Raster", raster);
        // The same pattern is built again to compare with, since the raster that was queued is
        // already gone.
        raster = PatternRaster(type, 13, 7);
        // Without this wait the reader could find "queued.png" missing or half written.
        TaskManager::GetInstance().WaitUntilIdle();
        for (const char* name : {"bytes.png", "direct.png", "queued.png"})
        {
            PNGReader reader;
            reader.OpenFiles({File(name)});
            // An assertion, because reading a block of 13 x 7 from an image of another size would
            // say nothing useful.
            ASSERT_EQ(reader.GetSize(), glm::ivec3(13, 7, 1)) << name;
            EXPECT_EQ(LargestDifference(ReadBack(reader, {13, 7, 1}), *raster), 0) << name;
        }
        // An independent decoder reads the same pixels (8-bit layouts; the last row on top).
        if (type == Raster::R8 || type == Raster::RG8 || type == Raster::RGB8 || type == Raster::RGBA8)
        {
            std::string expected;
            // Rows are appended from 6 down to 0, which puts the raster's last row first, as it
            // lies in the file.
            for (int y = 6; y >= 0; --y)
                expected.append(reinterpret_cast<const char*>(raster->GetScanLinePtr(y, 0)), raster->GetScanLineSize());
            std::string hex;
            for (unsigned char c : expected)
            {
                char pair[3];
                // Three characters hold two hex digits and the closing NUL; the zero padding keeps
                // a byte such as 7 two digits wide, as "07".
                std::snprintf(pair, sizeof pair, "%02x", c);
                hex += pair;
            }
            // Needs Python 3 with Pillow on the test machine. The script prints width, height and
            // the pixel bytes in hex on one line, and an import or decoding error lands in the
            // same output.
            const std::string decoded = Shell("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                              "im = Image.open(sys.argv[1]); print(im.size[0], im.size[1], im.tobytes().hex())\" '" +
                                              File("direct.png") + "' 2>&1");
            EXPECT_EQ(decoded, "13 7 " + hex + "\n");
        }
        Call<void>("CSharp_delete_Raster", raster);
    }
    EXPECT_TRUE(Recorded().raised.empty());
}

TEST_F(CSharpImages, JpegBytesAndFilesDecodeCloseToThePixelsWritten)
{
    for (Raster::DataType type : {Raster::R8, Raster::RGB8})
    {
        SCOPED_TRACE(int(type));
        Raster* raster = GradientRaster(type, 32, 24);
        // 100 is the highest quality, which keeps the loss small enough for the tight limit below.
        auto* bytes = Call<std::vector<uint8_t>*>("CSharp_Raster2JPEG", raster, uint8_t(100));
        ASSERT_NE(bytes, nullptr);
        ASSERT_GT(bytes->size(), 2u);
        // FF D8 is the marker that opens a JPEG stream, so this tells an encoded image from raw
        // pixels before any decoding.
        EXPECT_EQ((*bytes)[0], 0xFF);
        EXPECT_EQ((*bytes)[1], 0xD8);
        std::ofstream(File("bytes.jpg"), std::ios::binary) << Bytes(*bytes);
        delete bytes;
        // The write goes through the task manager, so the file is read only after the wait on the
        // next line.
        Call<void>("CSharp_WriteJpegFile", raster, File("queued.jpg").c_str(), int(SB::Location::WorkingDir), uint8_t(100));
        TaskManager::GetInstance().WaitUntilIdle();
        for (const char* name : {"bytes.jpg", "queued.jpg"})
        {
            JPEGReader reader;
            reader.OpenFiles({File(name)});
            ASSERT_EQ(reader.GetSize(), glm::ivec3(32, 24, 1)) << name;
            const int difference = LargestDifference(ReadBack(reader, {32, 24, 1}), *raster);
            // A layout mismatch is reported as -1, which would pass the upper limit below; this
            // lower bound turns it into a failure.
            EXPECT_GE(difference, 0) << name;
            // JPEG does not give back exact pixels. A difference of up to 6 out of 255 per byte is
            // accepted, while swapped channels, which lie 30 apart, would exceed it.
            EXPECT_LE(difference, 6) << name;
        }
        Call<void>("CSharp_delete_Raster", raster);
    }
    EXPECT_TRUE(Recorded().raised.empty());
}

TEST_F(CSharpImages, TiffFilesReadBackThroughTheReaderExportsAndLibtiff)
{
    struct Row
    {
        Raster::DataType type;
        // The number of samples per pixel, passed to the writer and later looked for in the output
        // of `tiffinfo`.
        int samples;
        const char* bits;
    };
    const Row rows[] = {{Raster::R8, 1, "Bits/Sample: 8"},   {Raster::R16, 1, "Bits/Sample: 16"},
                        {Raster::RGB8, 3, "Bits/Sample: 8"}, {Raster::R32, 1, "Bits/Sample: 32"},
                        {Raster::RF, 1, "Bits/Sample: 32"}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(int(row.type));
        Raster* raster = PatternRaster(row.type, 11, 5);
        // The byte pattern is replaced with real floats for this type. At x = 3, y = 1 the value
        // is 0.75 - 1.5 = -0.75; steps of a quarter are exact in binary, so the byte comparison
        // below has no rounding to allow for.
        if (row.type == Raster::RF)
            for (int y = 0; y < 5; ++y)
            {
                auto* values = static_cast<float*>(Call<void*>("CSharp_Raster_GetScanLinePtr__SWIG_1", raster, y, 0));
                for (int x = 0; x < 11; ++x)
                    values[x] = 0.25f * x - 1.5f * y;
            }
        // The final 0 asks for a direct write; the variant after it has no such argument and
        // queues. Both file names are reused for the next type, so the queue must be empty before
        // the loop goes on.
        Call<void>("CSharp_WriteTiffFile__SWIG_0", raster, row.samples, File("direct.tif").c_str(), 0u);
        Call<void>("CSharp_WriteTiffFile__SWIG_1", raster, row.samples, File("queued.tif").c_str());
        TaskManager::GetInstance().WaitUntilIdle();
        for (const char* name : {"direct.tif", "queued.tif"})
        {
            void* reader = Call<void*>("CSharp_new_TIFFReader");
            Call<void>("CSharp_TIFFReader_OpenFile", reader, File(name).c_str());
            glm::ivec3 offset(0);
            glm::ivec3 size(11, 5, 1);
            // Offset and size cross by address. The raster returned is a new object that the test
            // has to delete, separately from the reader.
            auto* read = Call<Raster*>("CSharp_TIFFReader_ReadBlock", reader, &offset, &size, 0);
            ASSERT_NE(read, nullptr) << name;
            // Checked apart from the pixels, because R32 and RF have rows of the same length and
            // the byte comparison cannot tell them apart.
            EXPECT_EQ(read->GetDataType(), row.type) << name;
            EXPECT_EQ(LargestDifference(read->MirrorY(), *raster), 0) << name;
            Call<void>("CSharp_delete_Raster", read);
            Call<void>("CSharp_delete_TIFFReader", reader);

            // `tiffinfo` reads the file without the engine's code, so an error shared by the
            // engine's writer and reader would still be noticed. The tool has to be on the path.
            const std::string info = Shell("tiffinfo '" + File(name) + "' 2>&1");
            EXPECT_NE(info.find("Image Width: 11 Image Length: 5"), std::string::npos) << info;
            EXPECT_NE(info.find(row.bits), std::string::npos) << info;
            EXPECT_NE(info.find("Samples/Pixel: " + std::to_string(row.samples)), std::string::npos) << info;
        }
        Call<void>("CSharp_delete_Raster", raster);
    }
    EXPECT_TRUE(Recorded().raised.empty());
}

TEST_F(CSharpImages, ResizeGivesTheEnginesResult)
{
    for (Raster::DataType type : {Raster::R8, Raster::RGBA8, Raster::R16, Raster::RF})
    {
        SCOPED_TRACE(int(type));
        Raster* raster = PatternRaster(type, 17, 9);
        // One target is smaller, one larger and one equal to the 17 x 9 source, so shrinking,
        // growing and the unchanged size are each tried.
        for (glm::ivec2 to : {glm::ivec2(8, 4), glm::ivec2(40, 30), glm::ivec2(17, 9)})
        {
            auto* resized = Call<Raster*>("CSharp_Resize", raster, &to);
            ASSERT_NE(resized, nullptr);
            // The expected pixels come from the engine's own `Resize`, so this checks that the
            // export passes its arguments and result on faithfully, not the quality of the
            // scaling.
            const Raster expected = Resize(*raster, to);
            EXPECT_EQ(resized->GetSize(), glm::ivec3(to, 1));
            EXPECT_EQ(resized->GetDataType(), type);
            EXPECT_EQ(LargestDifference(*resized, expected), 0);
            // Even at equal size the result is a separate raster: it is deleted here while the
            // source is used again for the next size.
            Call<void>("CSharp_delete_Raster", resized);
        }
        Call<void>("CSharp_delete_Raster", raster);
    }
    EXPECT_TRUE(Recorded().raised.empty());
}

TEST_F(CSharpImages, NullArgumentsAreRefusedWithTheirMessages)
{
    Raster* raster = PatternRaster(Raster::R8, 4, 4);
    glm::vec3 spacing(1.0f);
    struct Row
    {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; the raster and
        // the spacing reach them as arguments.
        void (*call)(Raster*, glm::vec3*);
        const char* message;
    };
    // Where a row passes two nulls, the message names the first of them, which fixes the order of
    // the checks from left to right. The segment rows show it: a null mask is reported before the
    // null spacing, and the spacing once the mask is given.
    const Row rows[] = {
        {"png of null", [](Raster*, glm::vec3*) { Call<void*>("CSharp_Raster2PNG", nullptr); },
         "Attempt to dereference null Raster"},
        {"jpeg of null", [](Raster*, glm::vec3*) { Call<void*>("CSharp_Raster2JPEG", nullptr, uint8_t(90)); },
         "Attempt to dereference null Raster"},
        {"resize to null", [](Raster* r, glm::vec3*) { Call<void*>("CSharp_Resize", r, nullptr); },
         "Attempt to dereference null glm::ivec2"},
        {"png to null name",
         [](Raster* r, glm::vec3*) { Call<void>("CSharp_WritePngFile__SWIG_0", r, nullptr, 9, 0u); }, "null string"},
        {"jpeg to null name",
         [](Raster* r, glm::vec3*) { Call<void>("CSharp_WriteJpegFile", r, nullptr, 9, uint8_t(90)); }, "null string"},
        {"tiff to null name", [](Raster* r, glm::vec3*) { Call<void>("CSharp_WriteTiffFile__SWIG_1", r, 1, nullptr); },
         "null string"},
        {"type into null outputs",
         [](Raster*, glm::vec3*) { Call<void>("CSharp_RasterTypeToDataTypeAndChannel", 0, nullptr, nullptr); },
         "ProjectIO::DataType & type is null"},
        {"channels into null",
         [](Raster*, glm::vec3*) {
             // A valid first output lets the call get past its check, so that the message concerns
             // the channels.
             ProjectIO::DataType dataType{};
             Call<void>("CSharp_RasterTypeToDataTypeAndChannel", 0, &dataType, nullptr);
         },
         "ProjectIO::Channels & type is null"},
        {"segments of a null mask, null spacing",
         [](Raster* r, glm::vec3*) { Call<void*>("CSharp_SLIC", r, nullptr, nullptr, 1.0f, 10); },
         "Raster const & type is null"},
        {"segments with null spacing",
         [](Raster* r, glm::vec3*) { Call<void*>("CSharp_SLIC", r, r, nullptr, 1.0f, 10); },
         "glm::vec3 const & type is null"},
        {"script with null arguments",
         [](Raster*, glm::vec3*) { Call<const char*>("CSharp_RunPythonScript", "print(1)", nullptr); },
         "std::vector< std::string > const & type is null"},
        {"null script",
         [](Raster*, glm::vec3*) {
             // A valid but empty argument list, so that the null script is the one thing to
             // refuse.
             std::vector<std::string> arguments;
             Call<const char*>("CSharp_RunPythonScript", nullptr, &arguments);
         },
         "null string"},
    };
    for (const Row& row : rows)
    {
        // Emptied per row, since `Only()` must see the raise of this call alone.
        Recorded().Clear();
        row.call(raster, &spacing);
        EXPECT_EQ(Recorded().Only().message, row.message) << row.what;
    }
    // The refused writes must not have created a file, not even an empty one.
    EXPECT_TRUE(fs::is_empty(folder));
    Call<void>("CSharp_delete_Raster", raster);
}

TEST_F(CSharpImages, RasterTypesTakeThemselvesApartLikeTheEngine)
{
    // The types run from 0 to 19; two values on either side test what happens outside the range.
    for (int type = -2; type <= 21; ++type)
    {
        // 77 is a marker that the export has to overwrite. An output it left alone would show up
        // as 77 in the comparison.
        ProjectIO::DataType dataType = ProjectIO::DataType(77);
        ProjectIO::Channels channels = ProjectIO::Channels(77);
        Call<void>("CSharp_RasterTypeToDataTypeAndChannel", type, &dataType, &channels);
        ProjectIO::DataType expectedType{};
        ProjectIO::Channels expectedChannels{};
        // The engine is called directly with the same number, so export and engine must agree for
        // values outside the range as well.
        ProjectIO::RasterTypeToDataTypeAndChannel(Raster::DataType(type), expectedType, expectedChannels);
        EXPECT_EQ(int(dataType), int(expectedType)) << type;
        EXPECT_EQ(int(channels), int(expectedChannels)) << type;
        // Outside the range both outputs become -1, stated here as numbers so that a change in the
        // engine cannot pass just because both sides changed together.
        if (type < 0 || type > 19)
        {
            EXPECT_EQ(int(dataType), -1) << type;
            EXPECT_EQ(int(channels), -1) << type;
        }
        else
        {
            // Back again: the pair names the type.
            EXPECT_EQ(int(ProjectIO::DataTypeAndChannelToRasterType(dataType, channels)), type);
        }
    }
    EXPECT_TRUE(Recorded().raised.empty());
}

TEST_F(CSharpImages, ColoursReadRedGreenBlueAlpha)
{
    // The number holds alpha, red, green, blue from the top byte down, and the text moves alpha to
    // the end: 0x80FF0000 has alpha 80 and red ff, giving "ff000080". Leading zeros are kept, as
    // "00000f00" shows.
    const std::pair<uint32_t, const char*> rows[] = {{0x80FF0000u, "ff000080"}, {0x0000000Fu, "00000f00"},
                                                     {0xFF123456u, "123456ff"}, {0x00000000u, "00000000"},
                                                     {0xFFFFFFFFu, "ffffffff"}, {0x01020304u, "02030401"}};
    // The export takes a signed int, so colours with alpha of 80 or more cross as negative numbers
    // with the same bits.
    for (const auto& [colour, text] : rows)
        EXPECT_EQ(Text(Call<const char*>("CSharp_argbInt2rgbaHexStr", int(colour))), text) << std::hex << colour;
    EXPECT_TRUE(Recorded().raised.empty());
}

TEST_F(CSharpImages, ScriptingEntriesAnswerThroughTheInterpreterCompanion)
{
    void* arguments = Call<void*>("CSharp_new_StringList__SWIG_0");
    EXPECT_EQ(Text(Call<const char*>("CSharp_RunPythonScript", "result = 1", arguments)), "");
    Call<void>("CSharp_delete_StringList", arguments);

    // This build segments nothing: the answer is a raster without data, never a mask.
    Raster* image = PatternRaster(Raster::R8, 8, 8);
    Raster* mask = PatternRaster(Raster::R8, 8, 8);
    glm::vec3 spacing(1.0f, 1.0f, 2.0f);
    // Image and mask go in as addresses and the answer is a further raster that the caller
    // deletes.
    auto* labels = Call<Raster*>("CSharp_SLIC", image, mask, &spacing, 10.0f, 4);
    // The handle itself must not be null: a missing segmentation is told by an invalid raster,
    // which still has to be freed.
    ASSERT_NE(labels, nullptr);
    EXPECT_FALSE(Call<unsigned>("CSharp_Raster_Valid", labels));
    Call<void>("CSharp_delete_Raster", labels);
    Call<void>("CSharp_delete_Raster", image);
    Call<void>("CSharp_delete_Raster", mask);
    EXPECT_TRUE(Recorded().raised.empty());
}

TEST_F(CSharpImages, SizesBeyond32BitsSaturate)
{
    // A file-mapped raster of 5 GiB: the file is sparse, nothing is touched.
    glm::ivec3 size(65536, 16384, 5);
    // 65536 x 16384 x 5 bytes is 5 x 2^30, more than 32 bits can count. The file lies in the
    // test's folder and goes with it.
    void* raster =
        Call<void*>("CSharp_Raster_ConstructEmptyFileMapped", int(Raster::R8), &size, File("large.raw").c_str());
    ASSERT_NE(raster, nullptr);
    // A mapping the system refuses shows as an invalid raster, not as a null handle, and then the
    // test is skipped rather than failed.
    if (!Call<unsigned>("CSharp_Raster_Valid", raster))
        GTEST_SKIP() << "no room for a 5 GiB mapping here";
    EXPECT_EQ(static_cast<Raster*>(raster)->GetDataSize(), 5ull << 30);
    // 5 GiB does not fit, so the largest 32-bit number is returned. Cutting off the upper bits
    // would give 1 GiB, a believable but false size.
    EXPECT_EQ(Call<unsigned>("CSharp_Raster_GetDataSize", raster), 4294967295u);
    EXPECT_EQ(Call<unsigned>("CSharp_Raster_size", raster), 4294967295u);
    EXPECT_EQ(Call<unsigned>("CSharp_Raster_GetBytesPerVoxel__SWIG_0", raster), 1u);
    // This overload needs no raster: four channels of 32 bits make 16 bytes.
    EXPECT_EQ(Call<unsigned>("CSharp_Raster_GetBytesPerVoxel__SWIG_1", int(Raster::RGBA32)), 16u);
    EXPECT_EQ(Call<int>("CSharp_Raster_GetScanLineSize", raster), 65536);
    Call<void>("CSharp_delete_Raster", raster);
    EXPECT_TRUE(Recorded().raised.empty());
}

TEST_F(CSharpImages, SetDataTypeChangesTheTypeOnly)
{
    // RGBA8 and RG16 both take 4 bytes per voxel, so the 6 x 3 raster holds 72 bytes under either
    // type and the change needs no new memory.
    Raster* raster = PatternRaster(Raster::RGBA8, 6, 3);
    // A copy is taken first, because comparing the raster's memory with itself later would prove
    // nothing.
    const std::vector<uint8_t> before(raster->GetData(), raster->GetData() + raster->GetDataSize());
    Call<void>("CSharp_Raster_SetDataType", raster, int(Raster::RG16));
    EXPECT_EQ(Call<int>("CSharp_Raster_GetDataType", raster), int(Raster::RG16));
    EXPECT_EQ(raster->GetSize(), glm::ivec3(6, 3, 1));
    EXPECT_EQ(std::vector<uint8_t>(raster->GetData(), raster->GetData() + raster->GetDataSize()), before);
    Call<void>("CSharp_delete_Raster", raster);
}

// Each single-field export against the engine's own field: a value written on the engine's
// side is what the export reads, and addresses are the field's own.
TEST_F(CSharpImages, SingleFieldExportsReadTheirFields)
{
    ROIManager::RoiMeta meta;
    // A negative number shows that the field crosses as signed.
    meta.id = -12345;
    EXPECT_EQ(Call<int>("CSharp_ROIManager_RoiMeta_id_get", &meta), -12345);

    auto* node = Call<SWCManager::ContractedNode*>("CSharp_new_SWCManager_ContractedNode");
    // Read before anything is written: a node made by the export must start as unvisited and with
    // a parent vertex of 0.
    EXPECT_EQ(Call<unsigned>("CSharp_SWCManager_ContractedNode_isVisited_get", node), 0u);
    EXPECT_EQ(Call<int64_t>("CSharp_SWCManager_ContractedNode_parentVertex_get", node), 0);
    // 2^40 would read as 0 if cut to 32 bits, and the negative value below shows that the sign
    // survives in 64 bits as well.
    node->parentVertex = int64_t(1) << 40;
    node->parentNode = -(int64_t(1) << 35);
    node->isVisited = true;
    EXPECT_EQ(Call<int64_t>("CSharp_SWCManager_ContractedNode_parentVertex_get", node), int64_t(1) << 40);
    EXPECT_EQ(Call<int64_t>("CSharp_SWCManager_ContractedNode_parentNode_get", node), -(int64_t(1) << 35));
    EXPECT_EQ(Call<unsigned>("CSharp_SWCManager_ContractedNode_isVisited_get", node), 1u);
    Call<void>("CSharp_delete_SWCManager_ContractedNode", node);

    SWCP::Vertex vertex(int64_t(1) << 33, 7, 0.0, 0.0, 0.0, 1.0f);
    EXPECT_EQ(Call<int64_t>("CSharp_Vertex_id_get", &vertex), int64_t(1) << 33);
    EXPECT_EQ(Call<int>("CSharp_Vertex_type_get", &vertex), 7);

    Network::TCPPacketHeader tcp;
    // With the upper half lost this would read as 5, so the low part is set to make a truncated
    // size easy to recognise.
    tcp.dataSize = (uint64_t(1) << 36) + 5;
    EXPECT_EQ(Call<uint64_t>("CSharp_TCPPacketHeader_dataSize_get", &tcp), (uint64_t(1) << 36) + 5);
    Network::UDPPacketHeader udp;
    // Lies above the largest signed 32-bit number, so the sequence must cross as unsigned; `ack`
    // has another value so that the two getters cannot be confused.
    udp.sequence = 0xFFFFFFF0u;
    udp.ack = 42;
    EXPECT_EQ(Call<unsigned>("CSharp_UDPPacketHeader_sequence_get", &udp), 0xFFFFFFF0u);
    EXPECT_EQ(Call<unsigned>("CSharp_UDPPacketHeader_ack_get", &udp), 42u);
    ServerInfo server;
    server.address = 0x7f000001u;
    EXPECT_EQ(Call<unsigned>("CSharp_ServerInfo_address_get", &server), 0x7f000001u);

    ViewProject view;
    view.id = 9876;
    EXPECT_EQ(Call<int>("CSharp_ViewProject_id_get", &view), 9876);
    VolumeLibrary::LibraryEntry entry;
    entry.type = VolumeLibrary::SPARSE;
    // The literal 1 is used instead of the enumerator because the front end receives a bare
    // number; renumbering the engine's enum would break it, and this line would fail.
    EXPECT_EQ(Call<int>("CSharp_VolumeLibrary_LibraryEntry_type_get", &entry), 1);
    SupplementalLibrary::SupplementalFileEntry file;
    file.index = 3;
    EXPECT_EQ(Call<int>("CSharp_SupplementalLibrary_SupplementalFileEntry_index_get", &file), 3);
    // A class-typed field is answered with its address inside the record, so the pointer is valid
    // only as long as `file` lives.
    EXPECT_EQ(Call<void*>("CSharp_SupplementalLibrary_SupplementalFileEntry_path_get", &file), &file.path);
    UsageReporter::Session session;
    session.buildNumber = -1;
    EXPECT_EQ(Call<int>("CSharp_UsageReporter_Session_buildNumber_get", &session), -1);

    SB::ScreenBufferSizes sizes;
    // Width and height differ so that a getter reading its neighbour's field is caught.
    sizes.m_framebufferWidth = 1920;
    sizes.m_framebufferHeight = 1080;
    EXPECT_EQ(Call<int>("CSharp_ScreenBufferSizes_m_framebufferWidth_get", &sizes), 1920);
    EXPECT_EQ(Call<int>("CSharp_ScreenBufferSizes_m_framebufferHeight_get", &sizes), 1080);

    // Each component has a value of its own, some negative, so neither a swapped axis nor a lost
    // sign can go unnoticed.
    glm::ivec2 two(-4, 5);
    glm::ivec3 three(6, -7, 8);
    EXPECT_EQ(Call<int>("CSharp_ivec2_x_get", &two), -4);
    EXPECT_EQ(Call<int>("CSharp_ivec2_y_get", &two), 5);
    EXPECT_EQ(Call<int>("CSharp_ivec3_x_get", &three), 6);
    EXPECT_EQ(Call<int>("CSharp_ivec3_y_get", &three), -7);

    // The render records' class-typed members by address.
    RenderSchemes::Render::Rule rule;
    // Only the address is compared. The result points into `rule`, so the caller must not delete
    // it.
    EXPECT_EQ(Call<void*>("CSharp_RenderSchemes_Render_Rule_deactivated_get", &rule), &rule.deactivated);
    RenderSchemes::Render::Variant variant;
    EXPECT_EQ(Call<void*>("CSharp_RenderSchemes_Render_Variant_options_get", &variant), &variant.options);

    // The archive records the front end makes: the offset through its setter, the
    // directory's map by address.
    void* zipEntry = Call<void*>("CSharp_new_ZipFileEntry");
    // The top bit is set, so an offset treated as signed somewhere between setter and getter could
    // be noticed.
    Call<void>("CSharp_ZipFileEntry_offset_set", zipEntry, 0xABCDEF01u);
    EXPECT_EQ(Call<unsigned>("CSharp_ZipFileEntry_offset_get", zipEntry), 0xABCDEF01u);
    Call<void>("CSharp_delete_ZipFileEntry", zipEntry);
    SB::ZipReader::Directory directory;
    EXPECT_EQ(Call<void*>("CSharp_ZipReader_Directory_m_subdirectories_get", &directory), &directory.m_subdirectories);

    // A list emptied by Clear.
    void* strings = Call<void*>("CSharp_new_StringList__SWIG_0");
    Call<void>("CSharp_StringList_Add", strings, "a");
    Call<void>("CSharp_StringList_Add", strings, "b");
    // The list had two elements, so the zero size is the work of `Clear`. The vector is then
    // looked at directly, which keeps the size export from vouching for itself.
    Call<void>("CSharp_StringList_Clear", strings);
    EXPECT_EQ(Call<unsigned>("CSharp_StringList_size", strings), 0u);
    EXPECT_TRUE(static_cast<std::vector<std::string>*>(strings)->empty());
    Call<void>("CSharp_delete_StringList", strings);
    EXPECT_TRUE(Recorded().raised.empty());
}

TEST_F(CSharpImages, ZipHeaderFieldExportsGiveTheFieldsOwnAddresses)
{
// The name of the export is put together from the record type and the field: `ZIPFileHeader` with
// `CompressedSize` gives "CSharp_ZIPFileHeader_CompressedSize", whose result must be the address
// of that field in the object. The second check asks twice and expects one answer, so the export
// may not hand out a fresh copy on each call.
#define LV_FIELD(Record, record, Field)                                                          \
    EXPECT_EQ(Call<void*>("CSharp_" #Record "_" #Field, &record), static_cast<void*>(&record.Field)); \
    EXPECT_EQ(Call<void*>("CSharp_" #Record "_" #Field, &record), Call<void*>("CSharp_" #Record "_" #Field, &record));
    // The contents of these records do not matter, since the checks compare addresses and read no
    // values.
    SB::ZIPFileHeader local;
    LV_FIELD(ZIPFileHeader, local, CompressedSize)
    LV_FIELD(ZIPFileHeader, local, CompressionMethod)
    LV_FIELD(ZIPFileHeader, local, ExtraFieldLength)
    SB::ZIPCDFileHeader central;
    // Names such as `Sig` and `CompressedSize` occur in several records at different places, so
    // each record type needs its own export and its own check.
    LV_FIELD(ZIPCDFileHeader, central, FilenameLength)
    LV_FIELD(ZIPCDFileHeader, central, InternalFileAttributes)
    LV_FIELD(ZIPCDFileHeader, central, Offset)
    LV_FIELD(ZIPCDFileHeader, central, Sig)
    LV_FIELD(ZIPCDFileHeader, central, VersionToExtract)
    SB::ZIPEndOfCD end;
    LV_FIELD(ZIPEndOfCD, end, DiskNumber)
    LV_FIELD(ZIPEndOfCD, end, FileCommentLength)
    LV_FIELD(ZIPEndOfCD, end, SizeOfCD)
    SB::ZIP64EndOfCD end64;
    // The 64-bit records are checked by address as well, so no field value is narrowed here: the
    // caller gets a pointer and reads the width itself.
    LV_FIELD(ZIP64EndOfCD, end64, NbRecordsOnThisDisk)
    LV_FIELD(ZIP64EndOfCD, end64, OffsetOfStartCD)
    LV_FIELD(ZIP64EndOfCD, end64, SizeOfCD)
    LV_FIELD(ZIP64EndOfCD, end64, SizeOfEOCD)
    LV_FIELD(ZIP64EndOfCD, end64, VersionMadeBy)
    SB::ZIP64EndOfCDLocator locator;
    LV_FIELD(ZIP64EndOfCDLocator, locator, OffsetOfEndCD)
    LV_FIELD(ZIP64EndOfCDLocator, locator, Sig)
    LV_FIELD(ZIP64EndOfCDLocator, locator, TotalNbDisks)
    SB::ZIPFileExtendedInformationExtraField extra;
    LV_FIELD(ZIPFileExtendedInformationExtraField, extra, CompressedSize)
    LV_FIELD(ZIPFileExtendedInformationExtraField, extra, HeaderID)
    LV_FIELD(ZIPFileExtendedInformationExtraField, extra, UncompressedSize)
    SB::ZIPFileCDExtendedInformationExtraField cdExtra;
    LV_FIELD(ZIPFileCDExtendedInformationExtraField, cdExtra, CompressedSize)
    LV_FIELD(ZIPFileCDExtendedInformationExtraField, cdExtra, Offset)
    LV_FIELD(ZIPFileCDExtendedInformationExtraField, cdExtra, SizeOfExtraField)
#undef LV_FIELD
    EXPECT_TRUE(Recorded().raised.empty());
}

}  // namespace
