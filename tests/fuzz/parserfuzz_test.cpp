// Mutation fuzzing of the parsers that read untrusted bytes: zip archives, TIFF files,
// raster files, serialised streams and native projects' blocks files. Each test mutates a valid input written by our
// own writers with a fixed seed and checks that the parser returns (failing is fine) without a crash, a sanitizer
// report or an allocation beyond what such small inputs could need.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/voxels/dataprovider.h"
#include "foundation/voxels/dicomreader.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/readerfactory.h"
#include "foundation/voxels/tiffwriter.h"
#include "fuzzsupport.h"
#include "../foundation/voxels/dicomtesthelpers.h"
#include "../projectfileio/blocktesting.h"
#include "sbframework/sbfilesystem/filehandle.h"
#include "sbframework/sbfilesystem/memoryfile.h"
#include "sbframework/sbfilesystem/zipreader.h"
#include "sbframework/sbfilesystem/zipwriter.h"
#include "sbframework/sbserialise.h"
#include "testsupport.h"

namespace
{

// Writes small valid inputs, damages them with random edits and, for the formats with structural
// fields worth aiming at, with boundary values, then drives the readers as far as the damage lets
// them go. Archives and serialised streams are read from memory through HandleOver; the TIFF,
// raster, DICOM and project tests rewrite one file on disk for each mutation, because their
// readers open a path. The archive, TIFF, raster and DICOM tests also count successful opens and
// demand a minimum, so a run in which the damage is turned away at the door fails.
SB::FileHandle HandleOver(const std::string& bytes, const char* path = "fuzz.bin")
{
    return SB::FileHandle(new MemoryFileCopy(bytes.data(), bytes.size()), path);
}

// Takes the length from the file rather than from a terminator, so zero bytes inside binary
// content survive the copy.
std::string Bytes(const SB::FileHandle& file)
{
    return std::string(static_cast<const char*>(file.GetPointerConst()), file.GetSize());
}

// Bytes at multiples of 7 are random and the rest are letters a to e in stretches of 13, so the
// text compresses but not to nothing: byte 20 is 'b' (20 / 13 = 1), byte 21 is random, and byte 66
// is 'a' again. The same seed gives the same text on each run.
std::string Pattern(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    std::string text;
    for (size_t i = 0; i < size; ++i)
        text += char(i % 7 == 0 ? random() : 'a' + (i / 13) % 5);
    return text;
}

using Fuzz::FuzzBytes;
using Fuzz::SweepBoundaries;

} // namespace

TEST(ParserFuzz, ZipArchives)
{
    LvTest::ScopedDialogRecorder recorder;
    LvTest::ScopedLogCapture log;
    const char* key = "fuzz key";
    SB::FileHandle archive(new MemoryFileAppenable(), "fuzz.zip");
    {
        // The writer is finished and destroyed at the end of this block, before the archive's
        // bytes are copied as the seed.
        ZipWriter writer(archive, key);
        ASSERT_TRUE(writer.AddDirectory("folder"));
        // The number after the contents selects the compression method; 0 and 8 are the zip
        // format's stored and deflate. Using several methods, with and without scrambling, gives
        // the mutations more than one decoder to reach.
        ASSERT_TRUE(writer.AddFile("folder/stored.txt", HandleOver(Pattern(300, 1)), 0));
        ASSERT_TRUE(writer.AddFile("folder/deflated.txt", HandleOver(Pattern(900, 2)), 8));
        ASSERT_TRUE(writer.AddFile("lz4.bin", HandleOver(Pattern(700, 3)), 30));
        ASSERT_TRUE(writer.AddDirectory("hidden", true));
        ASSERT_TRUE(writer.AddFile("hidden/scrambled.bin", HandleOver(Pattern(400, 4)), 8, true));
        ASSERT_TRUE(writer.AddFile("hidden/scrambled-lz4.bin", HandleOver(Pattern(200, 5)), 30, true));
        ASSERT_TRUE(writer.AddFile("empty", HandleOver(""), 0));
        ASSERT_TRUE(writer.Finish());
    }
    const std::string bytes = Bytes(archive);
    {
        SB::ZipReader reader(HandleOver(bytes, "fuzz.zip"), key);
        ASSERT_TRUE(reader.IsValid());
        // Eight additions make six entries: the two directories are not counted.
        ASSERT_EQ(reader.GetEntryCount(), 6);
        // Opening a scrambled entry here shows that the writer and the reader agree on the key
        // before any damage is done.
        EXPECT_TRUE(reader.OpenFile("hidden/scrambled.bin").Valid());
    }

    const char* names[] = {"folder/stored.txt",    "folder/deflated.txt",      "lz4.bin",
                           "hidden/scrambled.bin", "hidden/scrambled-lz4.bin", "empty"};
    // Most damage lands in entry data, so many archives still open and reach the decoders.
    int validReaders = 0;
    int openedEntries = 0;
    auto readAll = [&](const std::string& mutated)
    {
        SB::ZipReader reader(HandleOver(mutated, "fuzz.zip"), key);
        validReaders += reader.IsValid();
        // Starts one below the first id and ends one past the last, so ids out of range are tried
        // on each archive: for the undamaged six entries that is -1 to 6. The loop also runs when
        // the reader is not valid.
        for (int id = -1; id <= reader.GetEntryCount(); ++id)
            openedEntries += reader.OpenFileById(id).Valid();
        for (const char* name : names)
        {
            // Looks up the original names, so an archive whose stored names were damaged goes
            // through the failed lookup as well.
            reader.FileExists(name);
            reader.OpenFile(name);
        }
        reader.GetDirectory("hidden");
    };
    for (uint32_t seed : {11u, 12u})
        FuzzBytes(bytes, seed, 1000, readAll);
    // The central directory and the end records, field by field.
    const size_t directory = bytes.find("PK\x01\x02");
    // Without a match the offset would be npos and the sweep below would have no meaningful start.
    ASSERT_NE(directory, std::string::npos);
    SweepBoundaries(bytes, directory, bytes.size(), readAll);
    EXPECT_GT(validReaders, 200);
    // Only the opens by id are counted, not those by name.
    EXPECT_GT(openedEntries, 1000);
}

TEST(ParserFuzz, TiffFiles)
{
    LvTest::ScopedDialogRecorder recorder;
    LvTest::ScopedLogCapture log;
    LvTest::TempDir dir;

    struct Source
    {
        // bytesPerVoxel covers all samples of a pixel together: 4 bytes with 2 samples means 16
        // bits each, and 3 bytes with 3 samples means 8 bits each.
        int width, height, bytesPerVoxel, samples;
        TiffSampleFormat format;
    };
    const Source sources[] = {
        {7, 5, 1, 1, TIFF_SAMPLES_UNSIGNED},
        {6, 4, 4, 2, TIFF_SAMPLES_UNSIGNED},
        {5, 3, 3, 3, TIFF_SAMPLES_UNSIGNED},
        {4, 6, 4, 1, TIFF_SAMPLES_FLOAT},
    };
    std::vector<std::string> files;
    for (const Source& source : sources)
    {
        // Rows are padded to a multiple of 4 bytes: 7 pixels of 1 byte take 8, 5 pixels of 3 bytes
        // take 16 rather than 15, and 6 pixels of 4 bytes stay at 24.
        const int stride = (source.width * source.bytesPerVoxel + 3) / 4 * 4;
        const std::string pixels = Pattern(size_t(stride) * source.height, source.width);
        const auto path = dir / ("source" + std::to_string(files.size()) + ".tif");
        ASSERT_EQ(WriteTiffImage(reinterpret_cast<const uint8_t*>(pixels.data()), source.width, source.height,
                                 source.bytesPerVoxel, source.samples, path, source.format),
                  0);
        files.push_back(LvTest::ReadWholeFile(path));
    }
    const std::string path = (dir / "fuzz.tif").string();
    auto readAll = [&](const std::string& bytes)
    {
        LvTest::WriteWholeFile(path, bytes);
        // Opening reports a malformed file by its documented exception; reads never throw.
        DataProvider provider;
        // Only the opening is inside the try, so an exception from ReadBlock below would leave the
        // lambda and fail the test.
        try
        {
            provider = OpenTIFF(path);
        }
        catch (const std::exception&)
        {
            return false;
        }
        if (!provider.Valid())
            return false;
        const glm::ivec3 size = provider.GetSize();
        // The extents come from the opened file, so a damaged header decides how many planes are
        // read and how large they are.
        for (int frame = 0; frame < provider.GetFrameCount(); ++frame)
            for (int z = 0; z < size.z; ++z)
                provider.ReadBlock({0, 0, z}, {size.x, size.y, 1}, frame);
        return true;
    };
    for (const std::string& file : files)
        ASSERT_TRUE(readAll(file));

    uint32_t seed = 21;
    // The header and the first directory of each file, entry by entry.
    for (const std::string& file : files)
    {
        uint32_t directory = 0;
        std::memcpy(&directory, file.data() + 4, 4);
        // Makes sure that both bytes of the entry count lie inside the file before they are
        // indexed.
        ASSERT_LT(directory + 2u, file.size());
        // A TIFF directory is a 2-byte entry count, 12 bytes per entry and a 4-byte offset to the
        // next directory, so 10 entries span 2 + 120 + 4 = 126 bytes. The casts to uint8_t stop a
        // byte of 0x80 or more from being sign-extended and spoiling the sum.
        const size_t entries = uint8_t(file[directory]) | uint8_t(file[directory + 1]) << 8;
        SweepBoundaries(file, 0, 8, readAll);
        SweepBoundaries(file, directory, directory + 2 + entries * 12 + 4, readAll);
    }
    // Counts the random edits only; the undamaged files and the sweeps above don't add to it.
    int opened = 0;
    for (const std::string& file : files)
        FuzzBytes(file, seed++, 300, [&](const std::string& bytes) { opened += readAll(bytes); });
    EXPECT_GT(opened, 50) << "the mutated files should still reach the plane reads";
}

TEST(ParserFuzz, RasterFiles)
{
    LvTest::ScopedDialogRecorder recorder;
    LvTest::ScopedLogCapture log;
    LvTest::TempDir dir;
    std::vector<std::string> files;
    for (Raster::DataType type : {Raster::DataType(0), Raster::DataType(3), Raster::DataType(7)})
    {
        Raster raster = Raster::ConstructEmpty(type, {5, 3, 2});
        // Every fifth byte varies while the others hold one value for 16 positions, giving the
        // encoder both runs and breaks: byte 17 is 1, and byte 20 is 740 reduced to 228.
        for (uint64_t i = 0; i < raster.GetDataSize(); ++i)
            raster.GetData()[i] = uint8_t(i % 5 ? i / 16 : i * 37);
        const std::string path = (dir / ("raster" + std::to_string(int(type)))).string();
        ASSERT_TRUE(raster.Export(path));
        files.push_back(LvTest::ReadWholeFile(path));
    }
    const std::string path = (dir / "fuzz").string();
    uint32_t seed = 31;
    int imported = 0;
    auto import = [&](const std::string& bytes)
    {
        LvTest::WriteWholeFile(path, bytes);
        Raster raster;
        if (raster.Import(path))
        {
            ++imported;
            // An import that reports success must leave a usable raster; a refused one is not
            // examined.
            EXPECT_TRUE(raster.Valid());
        }
    };
    for (const std::string& file : files)
    {
        SweepBoundaries(file, 0, 24, import); // the five header words and the block length
        FuzzBytes(file, seed++, 500, import);
    }
    EXPECT_GT(imported, 50) << "the mutated files should still reach the decoder";
}

// DICOM headers: explicit little endian with nested sequences, implicit little endian without
// preamble, big endian, and encapsulated JPEG 2000 fragments with an offset table. Lengths are
// checked against the file, so no mutation allocates beyond it or reads past it; a plane either
// reads or is refused (JPEG 2000 code streams that do not decode throw their documented error).
TEST(ParserFuzz, DicomFiles)
{
    LvTest::ScopedDialogRecorder recorder;
    LvTest::ScopedLogCapture log;
    LvTest::TempDir dir;
    using DicomTest::DicomBytes;
    std::vector<std::string> files = {DicomTest::SmallImage(5, 3, 2)};
    {
        DicomBytes d;
        d.Implicit(0x0008, 0x0005, DicomBytes::Text("ISO_IR 100"));
        // A length of 0xFFFFFFFF means undefined, so the reader has to find the end of the
        // sequence by its closing delimiter. The text values carry a trailing space because DICOM
        // values have even length.
        d.Implicit(0x0008, 0x1140, 0xFFFFFFFFu).Item().Implicit(0x0008, 0x1150, "1.2.3 ").ItemEnd().SequenceEnd();
        d.Implicit(0x0020, 0x0013, "4 ");
        d.Implicit(0x0028, 0x0010, d.U16(3)).Implicit(0x0028, 0x0011, d.U16(4));
        d.Implicit(0x0028, 0x0100, d.U16(8)).Implicit(0x0028, 0x0103, d.U16(1));
        // 3 rows of 4 columns at 8 bits need exactly these 12 bytes. The explicit length keeps the
        // zero byte from ending the string early.
        d.Implicit(0x7FE0, 0x0010, std::string("\x80\x01\x02\x7F\xFF\x00\x10\x20\x30\x40\x50\x60", 12));
        files.push_back(d.Bytes());
    }
    {
        DicomBytes d;
        // Set before the first element is added, so that the numbers built through d follow the
        // byte order that the transfer syntax below announces.
        d.bigEndian = true;
        d.Preamble().Meta("1.2.840.10008.1.2.2");
        d.Explicit(0x0009, 0x0010, "UN", std::string(20, 'u'));
        d.Explicit(0x0028, 0x0010, "US", d.U16(2)).Explicit(0x0028, 0x0011, "US", d.U16(3));
        d.Explicit(0x0028, 0x0100, "US", d.U16(16)).Explicit(0x0028, 0x0101, "US", d.U16(12));
        // 2 rows of 3 columns at 16 bits allocated make 12 bytes, although only 12 bits of each
        // value are stored.
        d.Explicit(0x7FE0, 0x0010, "OW", std::string("\x0F\xFF\x00\x01\x08\x00\x00\x02\x01\x00\x00\x00", 12));
        files.push_back(d.Bytes());
    }
    {
        DicomBytes d;
        d.Preamble().Meta("1.2.840.10008.1.2.4.90");
        d.Explicit(0x0028, 0x0008, "IS", "2 ");
        d.Explicit(0x0028, 0x0010, "US", d.U16(4)).Explicit(0x0028, 0x0011, "US", d.U16(4));
        d.Explicit(0x0028, 0x0100, "US", d.U16(8));
        // Undefined length marks the pixel data as encapsulated: a list of items follows, closed
        // by the sequence delimiter.
        d.ExplicitLength(0x7FE0, 0x0010, "OB", 0xFFFFFFFFu, "");
        // The offset table holds one 32-bit offset per frame, counted from the first fragment's
        // item tag. The second is 24 because the first fragment takes an 8-byte item header and 16
        // bytes of data.
        d.Item(8).Raw(d.U32(0)).Raw(d.U32(24));
        d.Item(16).Raw(std::string("\xFF\x4F\xFF\x51\x00\x29\x00\x00\x00\x00\x00\x04\x00\x00\x00\x04", 16));
        d.Item(8).Raw(std::string("\xFF\x4F\xFF\x51\x00\x00\xFF\xD9", 8));
        d.SequenceEnd();
        files.push_back(d.Bytes());
    }
    const std::string path = (dir / "fuzz.dcm").string();
    int parsed = 0;
    auto readAll = [&](const std::string& bytes)
    {
        LvTest::WriteWholeFile(path, bytes);
        DICOMReader reader;
        reader.OpenFiles({path});
        const glm::ivec3 size = reader.GetSize();
        if (size.z > 0)
            ++parsed;
        // The try sits inside the loop, so a refused plane doesn't keep the later ones from being
        // read. Exceptions other than std::logic_error escape and fail the test.
        for (int z = 0; z < size.z; ++z)
            try
            {
                reader.ReadBlock({0, 0, z}, {size.x, size.y, 1}, 0);
            }
            catch (const std::logic_error&)
            {
            }
    };
    for (const std::string& file : files)
        readAll(file);
    // The JPEG 2000 file holds no decodable code stream: its series stays empty.
    EXPECT_EQ(parsed, 3) << log.Text();
    uint32_t seed = 41;
    for (const std::string& file : files)
    {
        SweepBoundaries(file, 0, file.size(), readAll, 2);
        FuzzBytes(file, seed++, 400, readAll);
    }
    // The total includes the three undamaged files and the sweeps as well as the random edits.
    EXPECT_GT(parsed, 200) << "the mutated files should still reach the plane reads";
}

TEST(ParserFuzz, SerialisedStreams)
{
    LvTest::ScopedDialogRecorder recorder;
    LvTest::ScopedLogCapture log;
    SB::FileHandle stream(new MemoryFileAppenable(), "");
    SB::Serialise(stream, std::string("a string of text"));
    SB::Serialise(stream, std::vector<std::string>{"one", "", "three"});
    // The empty string, key and vector put zero lengths into the stream, next to lengths that have
    // content behind them.
    SB::Serialise(stream, std::map<std::string, std::vector<uint8_t>>{{"k", {1, 2, 3}}, {"", {}}});
    SB::Serialise(stream, std::vector<std::pair<int32_t, std::string>>{{1, "x"}, {-7, "yz"}});
    const std::string bytes = Bytes(stream);

    FuzzBytes(bytes, 41, 2000,
              [](const std::string& mutated)
              {
                  SB::FileHandle file = HandleOver(mutated);
                  std::string text;
                  std::vector<std::string> texts;
                  std::map<std::string, std::vector<uint8_t>> map;
                  std::vector<std::pair<int32_t, std::string>> pairs;
                  // Reads in the order the values were written. Results are ignored, so after a
                  // damaged value the later reads start wherever the stream was left, and
                  // returning is the whole check.
                  SB::Deserialise(file, text);
                  SB::Deserialise(file, texts);
                  SB::Deserialise(file, map);
                  SB::Deserialise(file, pairs);
              });
}

// A finished project whose blocks file is damaged: opening reports a status, and every
// block of a project that still opens is read synchronously.
class ProjectFuzz : public LvTest::ProjectFolderTest
{
};

TEST_F(ProjectFuzz, DamagedBlocksFiles)
{
    const glm::ivec3 blockSize(8, 8, 4);
    const int frames = 2;
    const std::filesystem::path lvg = LvTest::CreateFinishedProject(Parent(), "fuzz", Raster::R8, blockSize, frames, 1);
    const std::string bytes = LvTest::ReadWholeFile(lvg);
    {
        // The undamaged project must open first, and it is closed again at the end of this block,
        // before its blocks file is overwritten.
        ProjectIO::Project project = ProjectIO::OpenProject(lvg.parent_path());
        ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    }
    auto readAll = [&](const std::string& mutated)
    {
        // Rewrites the whole blocks file, so damage doesn't add up between mutations; the
        // project's other files stay intact.
        LvTest::WriteWholeFile(lvg, mutated);
        ProjectIO::Project project = ProjectIO::OpenProject(lvg.parent_path());
        if (project.GetStatus() != ProjectIO::PS_VALID)
            return;
        for (int t = 0; t < frames; ++t)
            for (int p = 0; p < 9; ++p)
                project.GetBlockSynchronous(t, p, MemoryReservation(), false);
    };
    // The tail (block index and its trailer), word by word, then random damage anywhere.
    SweepBoundaries(bytes, bytes.size() - std::min<size_t>(bytes.size(), 160), bytes.size(), readAll, 4);
    FuzzBytes(bytes, 51, 300, readAll);
}
