/*
 * Pins the byte layout the zip writer produces and checks how it reports trouble. Small archives
 * are compared with hand-written hex or read at computed offsets, so a change in the layout shows
 * up even if the project's reader would accept it. Other tests refuse entries, run out of room or
 * write to a full device, then look at the results of the add calls and of Finish. The last one
 * writes a real file and lets unzip and Python judge it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "misc/scrambler.h"
#include "sbframework/sbfilesystem/diskfile.h"
#include "sbframework/sbfilesystem/memoryfile.h"
#include "sbframework/sbfilesystem/zipreader.h"
#include "sbframework/sbfilesystem/zipwriter.h"
#include "testsupport.h"
#include "ziptestsupport.h"

using namespace ZipTest;

namespace
{

// Goes from the highest byte down, so the bytes 86 a6 10 36 give 0x3610A686. The cast to uint8_t
// prevents sign extension from setting the upper bits.
uint32_t U32At(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

uint64_t U64At(const std::string& bytes, size_t at)
{
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    return U32At(bytes, at) | (static_cast<uint64_t>(U32At(bytes, at + 4)) << 32);
}

uint16_t U16At(const std::string& bytes, size_t at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8));
}

// Turns pairs of hex digits into bytes. Spaces may stand between pairs but not inside one, and a
// single digit left at the end is dropped.
std::string Hex(const std::string& hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size();)
    {
        if (hex[i] == ' ')
        {
            ++i;
            continue;
        }
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

// Writes the entries to a real file for the outside tools.
void WriteArchiveFile(const std::filesystem::path& path, const std::vector<Entry>& entries)
{
    SB::FileHandle file(new SB::DiskFile(path, SB::IFile::FILE_WRITE), path);
    // A failed ASSERT only leaves this helper, so the calling test carries on and its tool checks
    // fail as well.
    ASSERT_TRUE(file.Valid());
    ZipWriter writer(file);
    ASSERT_TRUE(AddEntries(writer, entries));
    // Finish is called explicitly because its result is the only word on whether the closing
    // records were written.
    ASSERT_TRUE(writer.Finish());
}

} // namespace

TEST(ZipWriter, ArchiveWithoutEntriesIsTheThreeEndRecords)
{
    const std::string bytes = BuildArchive({});
    // The three records take 56 + 20 + 22 = 98 bytes. The 2c in the first is 44, its size without
    // the leading 12 bytes.
    const std::string expected = Hex("504b0606 2c00000000000000 3e00 2d00 00000000 00000000"
                                     " 0000000000000000 0000000000000000 0000000000000000 0000000000000000"
                                     "504b0607 00000000 0000000000000000 01000000"
                                     "504b0506 0000 0000 0000 0000 ffffffff ffffffff 0000");
    EXPECT_EQ(bytes, expected);
    SB::ZipReader reader(HandleOver(bytes));
    // The reader does not count an archive without entries as valid, yet its root folder can still
    // be asked for.
    EXPECT_FALSE(reader.IsValid());
    EXPECT_EQ(reader.GetDirectory(""), reader.GetDirectory(".")); // the root, empty
    EXPECT_TRUE(reader.GetDirectory("")->m_files.empty());
}

TEST(ZipWriter, StoredEntryLayoutIsFixed)
{
    // The offsets add up as follows: the folder takes 30 + 2 = 32 bytes, so the file starts at
    // 0x20. The file takes 30 + 7 + 20 + 5 = 62, so the directory starts at 94 (0x5e). Its headers
    // take 76 and 81 bytes, 157 (0x9d) in all, which puts the ZIP64 end record at 251 (0xfb). Time
    // and date are zero, so the bytes are the same on every run.
    const std::string bytes = BuildArchive({Folder("d/"), File("d/a.txt", "hello", 0)});
    const std::string expected = Hex(
        // folder: local header, name
        "504b0304 2d00 0000 0000 0000 0000 00000000 00000000 00000000 0200 0000 642f"
        // file: local header, name, ZIP64 block (sizes 5 and 5), data
        "504b0304 2d00 0000 0000 0000 0000 86a61036 ffffffff ffffffff 0700 1400 642f612e747874"
        "0100 1000 0500000000000000 0500000000000000 68656c6c6f"
        // central headers, each with the 24-byte ZIP64 block (sizes, offset)
        "504b0102 3e00 2d00 0000 0000 0000 0000 00000000 ffffffff ffffffff 0200 1c00 0000 0000 0000 00000000 ffffffff"
        " 642f 0100 1800 0000000000000000 0000000000000000 0000000000000000"
        "504b0102 3e00 2d00 0000 0000 0000 0000 86a61036 ffffffff ffffffff 0700 1c00 0000 0000 0000 00000000 ffffffff"
        " 642f612e747874 0100 1800 0500000000000000 0500000000000000 2000000000000000"
        // ZIP64 end record (directory of 157 bytes at 94), locator (record at 251), end record
        "504b0606 2c00000000000000 3e00 2d00 00000000 00000000 0200000000000000 0200000000000000"
        " 9d00000000000000 5e00000000000000"
        "504b0607 00000000 fb00000000000000 01000000"
        "504b0506 0000 0000 0200 0200 ffffffff ffffffff 0000");
    EXPECT_EQ(bytes, expected);
}

TEST(ZipWriter, SizesAndScrambledNamesFollowTheLayout)
{
    const std::string key = "resource key";
    const std::string text = Compressible(5000);
    const std::string bytes =
        BuildArchive({File("empty.lz4", "", 30), File("s/secret.bin", text, 8, true)}, key.c_str());

    // An empty LZ4 entry stores no data: its ZIP64 block gives sizes 0 and 0.
    ASSERT_EQ(U32At(bytes, 0), 0x04034B50u);
    EXPECT_EQ(U16At(bytes, 8), 30);
    // Skips the 30-byte header, the 9 bytes of "empty.lz4" and the block's 4-byte header to the
    // uncompressed size; the compressed size follows 8 bytes later.
    EXPECT_EQ(U64At(bytes, 30 + 9 + 4), 0u);
    EXPECT_EQ(U64At(bytes, 30 + 9 + 12), 0u);

    // The scrambled name is the plain name XORed with the start of the key's stream, in the
    // local header and the central header alike.
    const size_t second = 30 + 9 + 20;
    ASSERT_EQ(U32At(bytes, second), 0x04034B50u);
    EXPECT_EQ(U16At(bytes, second + 6), 1); // scrambled flag
    std::string name = "s/secret.bin";
    // Scrambles the expected name in place with the same key, starting at the beginning of the
    // stream.
    ScrambleBuffer(name.data(), name.size(), key.c_str());
    EXPECT_EQ(bytes.substr(second + 30, name.size()), name);
    // The last central signature belongs to the second entry, the scrambled one.
    const size_t central = bytes.find("PK\x01\x02", 0) == std::string::npos ? 0 : bytes.rfind("PK\x01\x02");
    ASSERT_GT(central, 0u);
    EXPECT_EQ(bytes.substr(central + 46, name.size()), name);
    EXPECT_EQ(bytes.find("microscopy"), std::string::npos); // neither plain nor merely deflated
}

// A refused entry is not a write failure: the call returns false, but IsGood stays true and later
// entries are still accepted. Only Finish closes the archive to further entries.
TEST(ZipWriter, RefusedEntriesLeaveTheArchiveIntact)
{
    LvTest::ScopedLogCapture log;
    SB::FileHandle file(new MemoryFileAppenable(), "refusals.zip");
    {
        ZipWriter writer(file);
        EXPECT_TRUE(writer.AddFile("first.txt", HandleOver("one"), 8));
        EXPECT_FALSE(writer.AddFile("bzip.txt", HandleOver("two"), 12));
        SB::FileHandle unreadable(new SB::DiskFile("/nonexistent/file", SB::IFile::FILE_READ), "x");
        EXPECT_FALSE(writer.AddFile("missing.txt", unreadable, 0));
        EXPECT_FALSE(writer.AddFile("", HandleOver("no name"), 0));
        EXPECT_TRUE(writer.AddFile("last.txt", HandleOver("three"), 30));
        EXPECT_TRUE(writer.IsGood());
        EXPECT_TRUE(writer.Finish());
        EXPECT_FALSE(writer.AddFile("late.txt", HandleOver("four"), 0));
    }
    EXPECT_NE(log.Text().find("unsupported compression method 12"), std::string::npos);
    SB::ZipReader reader(file);
    ASSERT_TRUE(reader.IsValid());
    EXPECT_EQ(reader.GetEntryCount(), 2);
    EXPECT_EQ(Contents(reader.OpenFile("first.txt")), "one");
    EXPECT_EQ(Contents(reader.OpenFile("last.txt")), "three");
}

// A target that takes only so many bytes, as a full disk would.
TEST(ZipWriter, FailedWritesAreReportedAndLeaveNoDirectory)
{
    LvTest::ScopedLogCapture log;
    // The full archive would need 5340 bytes, and each size stops it elsewhere: 10 in the first
    // local header, 60 and 200 in the data that starts at 55, 5200 in the central directory (5087
    // to 5242) and 5300 just inside the ZIP64 locator.
    for (const size_t room : {10, 60, 200, 5200, 5300})
    {
        std::string block(room, '\0');
        // The file works directly on the string's memory, so block must outlive the handle and the
        // writer, and it shows afterwards what was written.
        SB::FileHandle file(new MemoryFileNoCopy(static_cast<void*>(block.data()), block.size()), "full.zip");
        ZipWriter writer(file);
        bool added = writer.AddFile("a.bin", HandleOver(RandomBytes(5000, 1)), 0);
        // AddDirectory stands to the left of && so that it runs even after a failed AddFile.
        added = writer.AddDirectory("d/") && added;
        const bool finished = writer.Finish();
        EXPECT_FALSE(finished) << room;
        EXPECT_FALSE(writer.IsGood()) << room;
        // From 5200 on both entries fit, so the failure first appears in Finish and nothing is
        // claimed about the add calls.
        if (room < 5000)
        {
            EXPECT_FALSE(added) << room;
        }
        // Whatever reached the file is not a readable archive.
        SB::ZipReader reader(HandleOver(block.substr(0, file.Tell())));
        EXPECT_FALSE(reader.IsValid()) << room;
    }
    EXPECT_NE(log.Text().find("could not be written; the archive is incomplete"), std::string::npos);
}

// On Linux /dev/full opens normally, but each write to it fails for lack of space.
TEST(ZipWriter, FullDiskIsReported)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    LvTest::ScopedLogCapture log;
    SB::FileHandle file(new SB::DiskFile("/dev/full", SB::IFile::FILE_WRITE), "/dev/full");
    ASSERT_TRUE(file.Valid());
    ZipWriter writer(file);
    // The result is left unchecked because the bytes may still sit in a buffer. Finish must push
    // them out and notice the failure.
    writer.AddFile("a.txt", HandleOver("small enough to sit in the stream's buffer"), 0);
    EXPECT_FALSE(writer.Finish());
}

TEST(ZipWriter, OtherToolsReadStoredAndDeflatedEntries)
{
    LvTest::TempDir dir;
    const std::filesystem::path path = dir / "tools.zip";
    const std::string big = Compressible(300000);
    // Random bytes hardly compress, so the same noise tests deflate on poor input and serves as a
    // stored entry.
    const std::string noise = RandomBytes(70000, 3);
    WriteArchiveFile(path,
                     {Folder("docs/"), Folder("docs/deep/"), File("docs/readme.txt", "read me\n", 0),
                      File("docs/deep/big.txt", big, 8), File("noise.bin", noise, 8), File("stored.bin", noise, 0),
                      File("empty.txt", "", 8), File("empty0.txt", "", 0), File("caf\xC3\xA9.txt", "accent", 8)});

    // The test is skipped only when neither tool exists; one alone is enough to give a result.
    bool ranATool = false;
    if (HaveTool("/usr/bin/unzip"))
    {
        ranATool = true;
        std::string output;
        EXPECT_EQ(RunCommand("/usr/bin/unzip -t " + path.string(), &output), 0) << output;
        EXPECT_NE(output.find("No errors detected"), std::string::npos) << output;
        // The -p option prints the bare file content, so output can be compared directly;
        // RunCommand replaces the text of the previous run.
        EXPECT_EQ(RunCommand("/usr/bin/unzip -p " + path.string() + " docs/deep/big.txt", &output), 0);
        EXPECT_TRUE(output == big) << output.size();
    }
    if (HaveTool("/usr/bin/python3"))
    {
        ranATool = true;
        // Lists every entry with its size and CRC check, then prints two contents' digests.
        const std::string script = "import sys, zipfile, hashlib\n"
                                   "z = zipfile.ZipFile(sys.argv[1])\n"
                                   "assert z.testzip() is None\n"
                                   "for i in z.infolist():\n"
                                   "    print(i.filename, i.file_size, i.is_dir())\n"
                                   "print(hashlib.sha256(z.read('docs/deep/big.txt')).hexdigest())\n"
                                   "print(z.read('caf\\u00e9.txt').decode())\n";
        LvTest::WriteWholeFile(dir / "check.py", script);
        std::string output;
        // An assert failing in the script gives a nonzero exit status, so a bad CRC found by
        // testzip ends the test here with Python's message.
        ASSERT_EQ(RunCommand("/usr/bin/python3 " + (dir / "check.py").string() + " " + path.string(), &output), 0)
            << output;
        EXPECT_NE(output.find("docs/ 0 True"), std::string::npos) << output;
        EXPECT_NE(output.find("docs/deep/big.txt 300000 False"), std::string::npos) << output;
        EXPECT_NE(output.find("stored.bin 70000 False"), std::string::npos) << output;
        EXPECT_NE(output.find("accent"), std::string::npos) << output;
    }
    if (!ranATool)
        GTEST_SKIP() << "neither unzip nor /usr/bin/python3 present";
}
