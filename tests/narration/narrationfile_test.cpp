// The narration file record: its byte layout, a round trip, damaged files that must neither
// crash nor allocate what their counts claim, and the narration player's file writers.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/voxels/raster.h"
#include "narration/narrationfile.h"
#include "narration/narrationplayer.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbfilesystem/memoryfile.h"
#include "sbframework/sbserialise.h"
#include "scopedenv.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace
{

// Writing leaves the position at the end, so the handle is rewound; otherwise a reader would find
// no bytes left.
SB::FileHandle MemoryOf(const std::string& bytes)
{
    SB::FileHandle file = NewMemoryFileHandle();
    file.Write(bytes.data(), bytes.size());
    file.Seek(0);
    return file;
}

// Copies the value as it lies in memory, which on a little-endian machine is the file's byte
// order. Taking a signed value lets the tests write negative counts and lengths.
std::string Le32(int32_t value)
{
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

// Blob lengths are unsigned 64-bit numbers in the file, whereas counts and string lengths take
// four signed bytes.
std::string Le64(uint64_t value)
{
    std::string bytes(8, '\0');
    std::memcpy(bytes.data(), &value, 8);
    return bytes;
}

} // namespace

TEST(NarrationFileTest, EmptyRecordIsThirtyFourBytesAndANameIsLengthThenBytes)
{
    NarrationFile empty;
    empty.header.minBuildNumber = 7;
    const std::string bytes = NarrationFileBytes(empty);
    // In order: format version, build number, the counts of the two lists, the duration in
    // seconds, and the lengths of the recording and the preview.
    ASSERT_EQ(bytes.size(), 34u); // 2 + 4 + 4 + 4 + 4 + 8 + 8
    // Version 1 in two bytes, then build 7 in four. The length is passed to the string because the
    // literal contains zero bytes and would otherwise end at the first.
    EXPECT_EQ(bytes.substr(0, 6), std::string("\x01\x00\x07\x00\x00\x00", 6));
    EXPECT_EQ(bytes.substr(6), std::string(28, '\0'));

    NarrationFile named;
    named.projectNames = {"abc"};
    const std::string withName = NarrationFileBytes(named);
    // From byte 6, just past the header: count 1, name length 3, then the name, 4 + 4 + 3 = 11
    // bytes. The literal is split before "abc" because those letters are hex digits and would be
    // read as part of the last escape.
    EXPECT_EQ(withName.substr(6, 11), std::string("\x01\x00\x00\x00\x03\x00\x00\x00" "abc", 11));
}

TEST(NarrationFileTest, RoundTripKeepsEveryFieldAndTheThumbnailLayout)
{
    NarrationFile record;
    record.header.minBuildNumber = 4242;
    // The empty second name checks that a length of zero survives and does not end the list early.
    record.projectNames = {"Brain", ""};
    record.supplementaryFilePaths = {"slide1.png"};
    record.narration.narrationDurationSeconds = 95;
    record.narration.recording.Write("stream", 6);
    // A 3 x 2 x 1 RGB8 thumbnail: 16 header bytes and two rows of 9 bytes padded to 12.
    Raster thumbnail = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(3, 2, 1));
    // Each byte gets a different value, so swapped or shifted bytes would show in the comparison
    // of the previews.
    for (uint64_t i = 0; i < thumbnail.GetDataSize(); ++i)
        thumbnail.GetData()[i] = uint8_t(i + 1);
    SB::Serialise(record.preview, thumbnail);
    // 16 header bytes + 2 rows of 12 = 40.
    EXPECT_EQ(record.preview.GetSize(), 40u);

    NarrationFile read;
    SB::Deserialise(MemoryOf(NarrationFileBytes(record)), read);
    EXPECT_EQ(read.header.formatVersion, 1);
    EXPECT_EQ(read.header.minBuildNumber, 4242u);
    EXPECT_EQ(read.projectNames, record.projectNames);
    EXPECT_EQ(read.supplementaryFilePaths, record.supplementaryFilePaths);
    EXPECT_EQ(read.narration.narrationDurationSeconds, 95);
    EXPECT_EQ(read.narration.recording.ReadWholeFile(), "stream");
    EXPECT_EQ(read.preview.ReadWholeFile(), record.preview.ReadWholeFile());
}

// Counts, string lengths and blob lengths that the bytes left cannot hold are refused: the
// field stays empty, the failure is reported, and nothing of the claimed size is allocated.
TEST(NarrationFileTest, DamagedFilesAreReadWithoutCrashOrHugeAllocation)
{
    // A sound header, version 1 and build 5, so that the damage in the cases built on it lies in
    // what follows.
    const std::string header = std::string("\x01\x00\x05\x00\x00\x00", 6);
    struct Case
    {
        const char* what;
        std::string bytes;
    };
    // Each claim is far larger than, or impossible for, the bytes behind it: a name of 1 << 30
    // bytes with two left, a recording of 2^62 bytes with two left. The last two cases pass
    // through two empty lists and a duration of 9 to reach the blob lengths.
    const std::vector<Case> cases = {
        {"truncated header", std::string("\x01\x00\x05", 3)},
        {"project count beyond the file", header + Le32(0x7fffffff)},
        {"negative project count", header + Le32(-3)},
        {"name length beyond the file", header + Le32(1) + Le32(1 << 30) + "ab"},
        {"negative name length", header + Le32(1) + Le32(-1)},
        {"recording length beyond the file", header + Le32(0) + Le32(0) + Le32(9) + Le64(uint64_t(1) << 62) + "xy"},
        {"preview length beyond the file", header + Le32(0) + Le32(0) + Le32(9) + Le64(0) + Le64(1000)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // One recorder for each case, so an assertion raised by one cannot satisfy the check of
        // the next.
        LvTest::ScopedDialogRecorder dialogs;
        NarrationFile read;
        SB::Deserialise(MemoryOf(c.bytes), read);
        EXPECT_GT(dialogs->CountAssertions("IO Error"), 0u);
        // When the count was good but the name's length was not, the list may already have an
        // entry; what matters is that it has not grown to the claimed size.
        EXPECT_TRUE(read.projectNames.empty() || read.projectNames[0].size() < 8);
        // Two bytes, "xy", are the most that any case offers as a recording.
        EXPECT_LE(read.narration.recording.GetSize(), 2u);
        EXPECT_EQ(read.preview.GetSize(), 0u);
    }
}

TEST(NarrationFileTest, PlayerWritesNarrationFilesOnlyUnderPlainNames)
{
    LvTest::ScopedLumivoxRoot root;
    LvTest::ScopedDialogRecorder dialogs;
    SB::FileHandle recording = NewMemoryFileHandle();
    recording.Write("abc", 3);
    EXPECT_TRUE(NarrationPlayer::BuildNarrationFile(12, "Intro", recording, 3, {"P"}, {"s.png"}, NewMemoryFileHandle()));
    const fs::path written = SB::FileSystem::GetAbsolutePath("narration/Intro.lvn", SB::Location::ProgramData);
    ASSERT_TRUE(fs::is_regular_file(written));
    // No temporary file may remain beside the finished one.
    EXPECT_FALSE(fs::exists(written.string() + ".tmp"));
    NarrationFile read;
    // The path is already absolute, so it is opened as it stands and not looked up under
    // ProgramData again.
    SB::Deserialise(SB::FileSystem::OpenFile(written, SB::IFile::FILE_READ, SB::Location::WorkingDir), read);
    EXPECT_EQ(read.narration.recording.ReadWholeFile(), "abc");
    EXPECT_EQ(read.header.minBuildNumber, 12u);

    // Names that are empty, mean a folder, or contain either kind of slash could lead out of the
    // narration folder or name no file.
    for (const char* name : {"", ".", "..", "../escape", "a/b", "a\\b"})
    {
        SCOPED_TRACE(name);
        EXPECT_FALSE(NarrationPlayer::BuildNarrationFile(1, name, recording, 1, {}, {}, NewMemoryFileHandle()));
    }
    // Where "../escape" would have landed: one level above the narration folder.
    EXPECT_FALSE(fs::exists(SB::FileSystem::GetAbsolutePath("escape.lvn", SB::Location::ProgramData)));
}

TEST(NarrationFileTest, RequiredSupplementalFilesIgnoreEmptyNames)
{
    NarrationPlayer player;
    player.RequireSupplementalFile("");
    player.RequireSupplementalFile("a.png");
    player.RequireSupplementalFile("a.png");
    // The empty name is skipped and the second "a.png" is a duplicate, so one entry remains.
    EXPECT_EQ(player.GetRequiredSupplementalFiles().size(), 1u);
}

namespace
{

// A record with every field filled and a 3 x 2 RGB8 preview.
std::string SampleFileBytes()
{
    // The record comes to 111 bytes: 6 of header, 22 for the project names, 13 for the
    // supplementary path, 4 of duration, 18 of recording and 48 of preview, each count and length
    // included.
    NarrationFile record;
    record.header.minBuildNumber = 77;
    record.projectNames = {"Brain", "Heart"};
    record.supplementaryFilePaths = {"a.png"};
    record.narration.narrationDurationSeconds = 4;
    record.narration.recording.Write("0123456789", 10);
    SB::Serialise(record.preview, Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(3, 2, 1)));
    return NarrationFileBytes(record);
}

} // namespace

TEST(NarrationFileTest, CheckedReadTakesWellFormedFilesWhole)
{
    const std::string bytes = SampleFileBytes();
    // An empty string means that no fault was found; otherwise the string names the fault.
    EXPECT_EQ(CheckNarrationFileBytes(bytes), "");
    NarrationFile read;
    std::string error;
    ASSERT_TRUE(ReadNarrationFileBytes(bytes, read, &error)) << error;
    EXPECT_EQ(read.projectNames, (std::vector<std::string>{"Brain", "Heart"}));
    // The recording is handed over rewound, so a reader starts at its first byte.
    EXPECT_EQ(read.narration.recording.Tell(), 0u);
    // Writing the record again must give the same bytes, which also covers the fields not compared
    // one by one.
    EXPECT_EQ(NarrationFileBytes(read), bytes);
    // The empty record, as written by a fresh take without thumbnail.
    EXPECT_EQ(CheckNarrationFileBytes(NarrationFileBytes(NarrationFile())), "");
}

// Every truncation, newer versions, impossible counts and lengths, pictures that are not one
// raster, and bytes after the record: refused whole, with the fault named and nothing read.
TEST(NarrationFileTest, CheckedReadRefusesDamagedFilesWhole)
{
    const std::string good = SampleFileBytes();
    std::vector<std::pair<std::string, std::string>> cases;
    // Every proper prefix of the sample, from no bytes at all to one byte short.
    for (size_t cut = 0; cut < good.size(); ++cut)
        cases.push_back({"cut at " + std::to_string(cut), good.substr(0, cut)});
    const std::string zeroLists = std::string(6, '\0') + Le32(0) + Le32(0) + Le32(0);
    // The length written before the preview is the preview's true size, so these cases are about
    // the picture inside the blob and not about the blob's bounds.
    auto withPreview = [&](const std::string& preview) { return zeroLists + Le64(0) + Le64(preview.size()) + preview; };
    // The 16 bytes in front of a raster's pixels: type, width, height and depth.
    const std::string rasterHeader = Le32(Raster::RGB8) + Le32(3) + Le32(2) + Le32(1);
    cases.push_back({"version 2", std::string("\x02\x00", 2) + good.substr(2)});
    // Byte 10 is where the project names begin, after the 6-byte header and the 4-byte count that
    // is replaced here.
    cases.push_back({"count 0x7fffffff", std::string(6, '\0') + Le32(0x7fffffff) + good.substr(10)});
    // 2^63 has only the top bit set, so it would turn negative if it were ever taken as a signed
    // number.
    cases.push_back({"recording 2^63", zeroLists + Le64(uint64_t(1) << 63) + Le64(0)});
    cases.push_back({"preview 2^63", zeroLists + Le64(0) + Le64(uint64_t(1) << 63)});
    // Two rows of 9 bytes, each padded to 12, need 24 bytes; this case has one too few and the
    // next one too many.
    cases.push_back({"preview short of its rows", withPreview(rasterHeader + std::string(23, 'x'))});
    cases.push_back({"preview longer than its rows", withPreview(rasterHeader + std::string(25, 'x'))});
    cases.push_back({"preview of an unknown type", withPreview(Le32(20) + Le32(1) + Le32(1) + Le32(1) + "xxxx")});
    // Three sides of 2^31 - 1 multiply to about 2^93, which overflows 64 bits, so a size worked
    // out without care could come out small.
    cases.push_back({"preview of a huge size",
                     withPreview(Le32(Raster::RGBA32) + Le32(0x7fffffff) + Le32(0x7fffffff) + Le32(0x7fffffff) + "x")});
    cases.push_back({"bytes after the record", good + "z"});
    for (const auto& [what, bytes] : cases)
    {
        SCOPED_TRACE(what);
        EXPECT_NE(CheckNarrationFileBytes(bytes), "");
        NarrationFile read;
        // The error argument may be left out, as here.
        EXPECT_FALSE(ReadNarrationFileBytes(bytes, read));
        // A refusal leaves the record empty even when the fault comes after fields that could have
        // been read.
        EXPECT_TRUE(read.projectNames.empty());
        EXPECT_EQ(read.narration.recording.GetSize(), 0u);
    }
}

TEST(NarrationFileTest, RefusedFileIsLoggedWithItsPath)
{
    LvTest::ScopedLogCapture log;
    // The bytes live in memory, but the handle carries a path, and that path is what the log line
    // must name.
    SB::FileHandle file(new MemoryFileAppenable(), "narration/Broken.lvn");
    // Just the version; the build number that should follow is absent.
    file.Write("\x01\x00", 2);
    file.Seek(0);
    NarrationFile read;
    EXPECT_FALSE(ReadNarrationFile(file, read));
    EXPECT_NE(log.Text().find("Refused narration file 'narration/Broken.lvn'"), std::string::npos) << log.Text();
}

// An independent reader and writer of the layout, in Python's struct module: it reads what we
// write field by field, and writes a file that we read.
TEST(NarrationFileTest, PythonStructReaderAndWriterAgreeWithOurs)
{
    LvTest::TempDir folder;
    // The '<' in each format means little-endian without padding, so '<HI' takes 6 bytes. In read
    // mode the script asserts that the preview ends exactly at the end of the file, and a failed
    // assert gives a non-zero exit code.
    const std::string script = R"(import struct, sys
def string(b, o):
    n, = struct.unpack_from('<i', b, o)
    return b[o + 4:o + 4 + n].decode(), o + 4 + n
def blob(b, o):
    n, = struct.unpack_from('<Q', b, o)
    return b[o + 8:o + 8 + n], o + 8 + n
if sys.argv[1] == 'read':
    b = open(sys.argv[2], 'rb').read()
    version, build = struct.unpack_from('<HI', b, 0)
    o = 6
    lists = []
    for _ in range(2):
        n, = struct.unpack_from('<i', b, o)
        o += 4
        names = []
        for _ in range(n):
            s, o = string(b, o)
            names.append(s)
        lists.append(names)
    seconds, = struct.unpack_from('<i', b, o)
    recording, o = blob(b, o + 4)
    preview, o = blob(b, o)
    assert o == len(b)
    print(version, build, '|'.join(lists[0]), '|'.join(lists[1]), seconds, recording.decode(), len(preview))
else:
    def text(s):
        return struct.pack('<i', len(s)) + s.encode()
    out = struct.pack('<HI', 1, 321) + struct.pack('<i', 2) + text('Brain') + text('Heart') + struct.pack('<i', 0)
    out += struct.pack('<i', 42) + struct.pack('<Q', 6) + b'stream' + struct.pack('<Q', 0)
    open(sys.argv[2], 'wb').write(out)
)";
    NarrationFile record;
    record.header.minBuildNumber = 7;
    record.projectNames = {"A", "Bee"};
    record.supplementaryFilePaths = {"s.png"};
    record.narration.narrationDurationSeconds = 12;
    record.narration.recording.Write("abc", 3);
    SB::Serialise(record.preview, Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(3, 2, 1)));
    LvTest::WriteWholeFile(folder / "ours.lvn", NarrationFileBytes(record));
    std::string output;
    ASSERT_EQ(LvTest::RunPythonScript(folder.Path(), script, "read '" + (folder / "ours.lvn").string() + "'", output), 0)
        << output;
    // Version, build, project names, supplementary paths, seconds, recording and the preview's
    // size: 16 + 2 * 12 = 40.
    EXPECT_EQ(output, "1 7 A|Bee s.png 12 abc 40\n");

    ASSERT_EQ(LvTest::RunPythonScript(folder.Path(), script, "write '" + (folder / "theirs.lvn").string() + "'", output),
              0)
        << output;
    NarrationFile theirs;
    ASSERT_TRUE(ReadNarrationFileBytes(LvTest::ReadWholeFile(folder / "theirs.lvn"), theirs));
    EXPECT_EQ(theirs.header.minBuildNumber, 321u);
    EXPECT_EQ(theirs.projectNames, (std::vector<std::string>{"Brain", "Heart"}));
    EXPECT_EQ(theirs.narration.narrationDurationSeconds, 42);
    EXPECT_EQ(theirs.narration.recording.ReadWholeFile(), "stream");
    // Our writer must reproduce the other writer's file byte for byte, empty list and empty
    // preview included.
    EXPECT_EQ(NarrationFileBytes(theirs), LvTest::ReadWholeFile(folder / "theirs.lvn"));
}

namespace
{

// The eight bytes of the double as they lie in memory, so NaN and infinity can be written into a
// stream too.
std::string Double(double value)
{
    std::string bytes(8, '\0');
    std::memcpy(bytes.data(), &value, 8);
    return bytes;
}

// A record of the recorded stream: time, size, then that many bytes of items.
std::string StreamRecord(double time, const std::string& items)
{
    // The fixed part is 8 + 4 = 12 bytes; the size counts only the items after it.
    return Double(time) + Le32(int32_t(items.size())) + items;
}

} // namespace

// Streams a player would wait on for good, or read past: times that are no number or never
// come within the declared duration, sizes off by one, a stream cut inside a record.
TEST(NarrationFileTest, StreamCheckRefusesRecordsThatCouldNeverBePlayed)
{
    const std::string item = Le32(244) + Le32(7); // a timepoint item, 8 bytes
    // 12 bytes of time and size plus the 8-byte item make 20, which is why the cases below expect
    // the second record at byte 20.
    const std::string first = StreamRecord(0.0, item);
    const std::string second = StreamRecord(0.5, item);
    struct Case
    {
        const char* what;
        std::string stream;
        int32_t seconds;
        const char* fault; // "" when the stream passes
    };
    // The duration is in whole seconds with the fraction cut off, so 4 still admits a record at
    // 4.99 s but not one at 5.01 s. A wrong size shows up one record later: 9 puts the next record
    // at 12 + 9 = 21, and 7 puts it at 19. A cut after 15 bytes leaves 3 of the 8 item bytes.
    const std::vector<Case> cases = {
        {"empty", "", 0, ""},
        {"two records", first + second, 0, ""},
        {"a record in the second after the cut-down duration", first + StreamRecord(4.99, item), 4, ""},
        {"empty items", StreamRecord(1.0, ""), 1, ""},
        {"NaN", first + StreamRecord(std::nan(""), item), 10, "record 1 at byte 20 has no finite time"},
        {"infinity", first + StreamRecord(HUGE_VAL, item), 10, "record 1 at byte 20 has no finite time"},
        {"1e300", first + StreamRecord(1e300, item), 10, "comes at 1e+300 s, after the declared duration of 10 s"},
        {"just past the duration", first + StreamRecord(5.01, item), 4, "after the declared duration of 4 s"},
        {"negative time", StreamRecord(-1.0, item), 4, "record 0 at byte 0 has a negative time"},
        {"size one too large", Double(0.0) + Le32(9) + item + second, 10, "record 1 at byte 21"},
        {"size one too small", Double(0.0) + Le32(7) + item + second, 10, "record 1 at byte 19"},
        {"size beyond the stream", Double(0.0) + Le32(1000) + item, 10, "holds 1000 bytes, more than the 8 left"},
        {"cut inside the time", first + second.substr(0, 5), 10, "record 1 at byte 20 is cut short"},
        {"cut inside the size", first + second.substr(0, 10), 10, "record 1 at byte 20 is cut short"},
        {"cut inside the items", first + second.substr(0, 15), 10, "holds 8 bytes, more than the 3 left"},
        {"negative duration", first, -1, "the declared duration of -1 s is negative"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        SB::FileHandle stream = MemoryOf(c.stream);
        // Starts the check from the middle of the stream: it must still examine every record from
        // byte 0 and afterwards put the position back where it was.
        stream.Seek(c.stream.size() / 2);
        const std::string fault = CheckNarrationStream(stream, c.seconds);
        EXPECT_EQ(stream.Tell(), c.stream.size() / 2);
        // An empty text would be found in any string, so a stream that should pass is compared for
        // equality instead.
        if (std::string(c.fault).empty())
            EXPECT_EQ(fault, "");
        else
            EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
    }
    // A handle with no file behind it counts as an empty stream and has no fault.
    EXPECT_EQ(CheckNarrationStream(SB::FileHandle(), 0), "");
}
