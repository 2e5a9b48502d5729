/*
 * Checks reading of zip archives by building them in memory, handing the bytes to a reader and
 * comparing what comes back with the entries they were built from. Most archives come from the
 * project's own writer through BuildArchive. Some are then patched at computed offsets to reach
 * one header field, and others are made by a Python script, so that the reader is also held to
 * archives it shares no code with. Where the outcome includes a message, a log capture is set up
 * before the reader is constructed, because opening alone may already log. File ids count file
 * entries only, in archive order, so folders shift them against the entry list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sbframework/sbfilesystem/diskfile.h"
#include "sbframework/sbfilesystem/memoryfile.h"
#include "sbframework/sbfilesystem/zipreader.h"
#include "sbframework/sbfilesystem/zipwriter.h"
#include "testsupport.h"
#include "ziptestsupport.h"

using namespace ZipTest;
namespace fs = std::filesystem;

namespace
{

const char* const KEY = "a resource key";

// Crosses three methods, plain or scrambled, and four contents into 24 files, then adds two named
// files and three folders. The number in a name gives its case as 8 * method index + 4 * scrambled
// + content index: f13.bin is 8 + 4 + 1, so method 8, scrambled, content "x". Tests here rely on
// "a/b" holding no subfolder and on c.txt sorting before the f files.
std::vector<Entry> MixedEntries()
{
    std::vector<Entry> entries = {Folder("a/"), Folder("a/b/"), Folder("hidden/", true)};
    const std::vector<std::string> contents = {"", "x", Compressible(100000), RandomBytes(3000, 9)};
    int n = 0;
    for (const int method : {0, 8, 30})
        for (const bool scramble : {false, true})
            for (const std::string& content : contents)
                entries.push_back(File("a/b/f" + std::to_string(n++) + ".bin", content, method, scramble));
    entries.push_back(File("hidden/notes.txt", "scrambled notes", 8, true));
    entries.push_back(File("a/b/c.txt", "c", 8));
    return entries;
}

// Writes a Python script into dir and runs it with the given arguments.
int RunPython(const LvTest::TempDir& dir, const std::string& script, const std::string& arguments,
              std::string* output = nullptr)
{
    // The script is always make.py, so a second call with the same directory overwrites the first
    // script. The arguments go to a shell unquoted and must not contain spaces or shell
    // characters.
    LvTest::WriteWholeFile(dir / "make.py", script);
    return RunCommand("/usr/bin/python3 " + (dir / "make.py").string() + " " + arguments, output);
}

SB::FileHandle OpenDisk(const fs::path& path)
{
    return SB::FileHandle(new SB::DiskFile(path, SB::IFile::FILE_READ), path);
}

// Overwrites four bytes in place, lowest byte first as zip fields are stored. The length stays the
// same, so offsets computed earlier remain right after a patch. The caller must make sure that at
// + 4 lies within the string, since operator[] does not check.
void PutU32(std::string& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i));
}

void PutU64(std::string& bytes, size_t at, uint64_t value)
{
    // The low half goes first, which together with PutU32 gives eight little-endian bytes.
    PutU32(bytes, at, static_cast<uint32_t>(value));
    PutU32(bytes, at + 4, static_cast<uint32_t>(value >> 32));
}

} // namespace

TEST(ZipReader, EveryMethodAndScramblingReadsBackByteExactly)
{
    // The list is kept beside the archive because it is the expected result: each entry is looked
    // up under the name it was added with, scrambled ones included.
    const std::vector<Entry> entries = MixedEntries();
    SB::ZipReader reader(HandleOver(BuildArchive(entries, KEY)), KEY);
    ASSERT_TRUE(reader.IsValid());
    for (const Entry& entry : entries)
    {
        if (entry.folder)
        {
            EXPECT_TRUE(reader.DirExists(entry.name)) << entry.name;
            continue;
        }
        const SB::FileHandle file = reader.OpenFile(entry.name);
        ASSERT_TRUE(file.Valid()) << entry.name;
        // Compared inside EXPECT_TRUE rather than EXPECT_EQ, so a mismatch in a 100000-byte file
        // prints its name and not both contents.
        EXPECT_TRUE(Contents(file) == entry.content) << entry.name;
        EXPECT_EQ(file.GetPath(), fs::path(entry.name)); // the name inside the archive
        // Contents reads through the pointer and the size, so the position must still be at the
        // start for a caller who reads the handle as a stream.
        EXPECT_EQ(file.Tell(), 0u);
    }
}

// Both slashes separate, and "." parts and doubled slashes drop out. Case counts, a leading slash
// or drive finds nothing, and ".." is refused even where it would lead back to an existing file,
// as in "a/b/../b/c.txt". A trailing slash is accepted for a folder but not for a file.
TEST(ZipReader, PathsAreMatchedByTheArchiveRules)
{
    SB::ZipReader reader(HandleOver(BuildArchive(MixedEntries(), KEY)), KEY);
    ASSERT_TRUE(reader.IsValid());
    struct Case
    {
        const char* path;
        bool file;
        bool folder;
    };
    const Case cases[] = {
        {"a/b/c.txt", true, false},
        {"a\\b\\c.txt", true, false},
        {"a/b\\c.txt", true, false},
        {"A/b/c.txt", false, false},
        {"/a/b/c.txt", false, false},
        {"a/b/c.txt/", false, false},
        {"a/./b/c.txt", true, false},
        {"a/b/../b/c.txt", false, false},
        {"C:/a/b/c.txt", false, false},
        {"a/b", false, true},
        {"a/b/", false, true},
        {"a/b/.", false, true},
        {"", false, true},
        {"a", false, true},
        {"a//b", false, true},
        {"b", false, false},
        {"a/b/c", false, false},
        {"hidden/notes.txt", true, false},
    };
    // All three queries run on each path, so FileExists and OpenFile cannot drift apart and no
    // path counts as both file and folder.
    for (const Case& c : cases)
    {
        EXPECT_EQ(reader.FileExists(c.path), c.file) << c.path;
        EXPECT_EQ(reader.DirExists(c.path), c.folder) << c.path;
        EXPECT_EQ(reader.OpenFile(c.path).Valid(), c.file) << c.path;
    }
    // These compare pointers: different spellings of a folder must lead to the same node, not to
    // equal copies.
    EXPECT_EQ(reader.GetDirectory(""), reader.GetDirectory("."));
    EXPECT_EQ(reader.GetDirectory("a/b/"), reader.GetDirectory("a/b/."));
    const SB::ZipReader::Directory* b = reader.GetDirectory("a/b");
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->m_subdirectories.empty());
    EXPECT_EQ(b->m_files.begin()->first, "c.txt"); // byte order: "c.txt" < "f0.bin"
    EXPECT_EQ(reader.GetFilePath(), fs::path("memory.zip"));
}

TEST(ZipReader, NamesBeyondAsciiSurviveTheCodePage)
{
    // é and ª exist in ISO 8859-1 (code page 437 holds them at other bytes); Ω does not and
    // is stored as flagged UTF-8. Folder names are converted like file names.
    const std::string folder = "caf\xC3\xA9\xC2\xAA/";
    // The omega forces this whole name into UTF-8, folder part included, while the folder's own
    // entry is stored in code page 437. Both spellings must therefore be converted before they are
    // matched, or the file would land in a second folder.
    const std::string file = folder + "\xCE\xA9-\xC3\xBC.txt";
    const std::string bytes = BuildArchive({Folder(folder), File(file, "omega", 8), File("\xC3\xA9.txt", "e", 0)});
    EXPECT_NE(bytes.find("caf\x82\xA6/"), std::string::npos); // code page 437 bytes
    SB::ZipReader reader(HandleOver(bytes));
    ASSERT_TRUE(reader.IsValid());
    EXPECT_TRUE(reader.DirExists(folder));
    EXPECT_EQ(Contents(reader.OpenFile(file)), "omega");
    // Passes a C string where the line above passes a std::string, so both ways of naming an entry
    // are used with bytes beyond ASCII.
    EXPECT_EQ(Contents(reader.OpenFile(std::string("\xC3\xA9.txt").c_str())), "e");
}

TEST(ZipReader, LaterEntriesWinAndRepeatedFoldersKeepTheirFiles)
{
    const std::string bytes = BuildArchive({Folder("d/"), File("d/x.txt", "first", 0), Folder("d/"),
                                            File("d/y.txt", "y", 8), File("d/x.txt", "second", 8)});
    SB::ZipReader reader(HandleOver(bytes));
    ASSERT_TRUE(reader.IsValid());
    // Five entries were added but the two folders take no id: 0 is the first x.txt, 1 is y.txt and
    // 2 the second x.txt. The replaced file loses its name but stays reachable by id.
    EXPECT_EQ(reader.GetEntryCount(), 3);
    EXPECT_EQ(Contents(reader.OpenFile("d/x.txt")), "second");
    EXPECT_EQ(Contents(reader.OpenFileById(0)), "first");
    EXPECT_EQ(Contents(reader.OpenFile("d/y.txt")), "y");
}

// Earlier archives gave folder entries 32-bit sizes of 0 in the central header, yet a ZIP64
// block holding sizes and offset. The block is read by position whenever it holds all three.
TEST(ZipReader, ReadsFolderEntriesOfTheEarlierLayout)
{
    std::string bytes = BuildArchive({File("a.txt", "a", 0), Folder("empty/"), File("b.txt", "b", 8)});
    // The central headers follow the entry order, so the second signature belongs to "empty/". The
    // search resumes 4 bytes on to step over the first signature.
    const size_t first = bytes.find("PK\x01\x02");
    const size_t folder = bytes.find("PK\x01\x02", first + 4);
    ASSERT_EQ(bytes.substr(folder + 46, 6), "empty/");
    // In a central header the compressed size is at 20, the uncompressed size at 24 and the name
    // at 46. The writer puts 0xFFFFFFFF in both sizes to point to the ZIP64 block. With zeros
    // there and only the offset still marked, a reader going strictly by the markers would take
    // the block's first value, a size of 0, for the offset.
    PutU32(bytes, folder + 20, 0);
    PutU32(bytes, folder + 24, 0);
    SB::ZipReader reader(HandleOver(bytes));
    EXPECT_TRUE(reader.IsValid());
    EXPECT_TRUE(reader.DirExists("empty"));
    EXPECT_EQ(reader.GetEntryCount(), 2);
    EXPECT_EQ(Contents(reader.OpenFile("b.txt")), "b");
}

// A size of 0 must not be confused with a failed open: the handle has to be valid for both
// compressed methods although there is nothing to decode.
TEST(ZipReader, EmptyLz4EntryIsAnEmptyFileNotAnEmptyHandle)
{
    SB::ZipReader reader(HandleOver(BuildArchive({File("empty", "", 30), File("empty8", "", 8)})));
    for (const char* name : {"empty", "empty8"})
    {
        const SB::FileHandle file = reader.OpenFile(name);
        ASSERT_TRUE(file.Valid()) << name;
        EXPECT_EQ(file.GetSize(), 0u) << name;
    }
}

TEST(ZipReader, WrongKeyGivesGarbageOrDecodingFailures)
{
    LvTest::ScopedLogCapture log;
    const std::string text = Compressible(20000);
    const std::string bytes =
        BuildArchive({File("s0", text, 0, true), File("s8", text, 8, true), File("s30", text, 30, true)}, KEY);
    SB::ZipReader reader(HandleOver(bytes), "not the key");
    // Entries are reached by id here because the names are descrambled with the wrong key as well.
    // Unreadable names must still be counted, or the ids below would point elsewhere.
    ASSERT_EQ(reader.GetEntryCount(), 3);
    const SB::FileHandle stored = reader.OpenFileById(0);
    ASSERT_TRUE(stored.Valid());
    // A stored entry has no decoding step that could notice the wrong key, so it opens at full
    // length with wrong bytes. Methods 8 and 30 have to decode those bytes and fail.
    EXPECT_EQ(stored.GetSize(), text.size());
    EXPECT_NE(Contents(stored), text);
    EXPECT_FALSE(reader.OpenFileById(1).Valid());
    EXPECT_FALSE(reader.OpenFileById(2).Valid());
    EXPECT_NE(log.Text().find("Error decompressing"), std::string::npos);
    EXPECT_FALSE(reader.FileExists("s0")); // the names are garbage too
    // Without any key the plain archive reads as usual; an id out of range is logged.
    EXPECT_FALSE(reader.OpenFileById(3).Valid());
    // "memory.zip" is the default path of HandleOver. Valid ids run from 0 to 2, so 3 is the first
    // one past the end.
    EXPECT_NE(log.Text().find("Zip file memory.zip has no ID 3 to open."), std::string::npos);
}

TEST(ZipReader, NotAnArchiveIsInvalidAndSaysWhy)
{
    // The first three inputs share this capture and must leave it empty, so they have to stay
    // ahead of the truncated archive, which does log.
    LvTest::ScopedLogCapture log;
    EXPECT_FALSE(SB::ZipReader(HandleOver("")).IsValid());
    EXPECT_FALSE(SB::ZipReader(HandleOver("plain text, not a zip archive")).IsValid());
    EXPECT_FALSE(SB::ZipReader(SB::FileHandle()).IsValid());
    EXPECT_EQ(log.Text(), ""); // silently
    // Begins like an archive, but its end record is gone.
    std::string bytes = BuildArchive({File("a", "a", 0)});
    // Without a comment the end record is the last 22 bytes, so dropping one byte leaves no
    // complete record while the local header at the start is still intact.
    bytes.resize(bytes.size() - 1);
    SB::ZipReader cut(HandleOver(bytes, "cut.zip"));
    EXPECT_FALSE(cut.IsValid());
    EXPECT_NE(log.Text().find("Zip file cut.zip missing end of central directory sign."), std::string::npos);
    EXPECT_NE(log.Text().find("File:zipreader.cpp\nline:"), std::string::npos);
}

// Every prefix of a small archive must be refused cleanly or read with intact content.
TEST(ZipReader, EveryTruncationFailsCleanly)
{
    const std::vector<Entry> entries = {Folder("d/"), File("d/s.txt", "stored text", 0),
                                        File("d/z.txt", Compressible(600), 8, true),
                                        File("l.bin", Compressible(300), 30)};
    const std::string bytes = BuildArchive(entries, KEY);
    LvTest::ScopedLogCapture log;
    // Stops one short of the full length, so every archive tried here lacks at least its last byte
    // and must be invalid. The number of readers grows with the archive size, which is why the
    // contents are kept small.
    for (size_t length = 0; length < bytes.size(); ++length)
    {
        SB::ZipReader reader(HandleOver(bytes.substr(0, length)), KEY);
        EXPECT_FALSE(reader.IsValid()) << length;
        // Runs even though the reader is invalid: if it kept entries from a cut archive, they may
        // fail to open but must not deliver altered content.
        for (int id = 0; id < reader.GetEntryCount(); ++id)
        {
            const SB::FileHandle file = reader.OpenFileById(id);
            if (file.Valid())
            {
                // The folder at index 0 has no id, so id 0 belongs to entries[1].
                EXPECT_TRUE(Contents(file) == entries[id + 1].content) << length;
            }
        }
    }
}

// Every byte of a small archive changed in turn: whatever the reader accepts, it must not
// crash, hang or allocate beyond the file.
TEST(ZipReader, CorruptedBytesNeverCrash)
{
    const std::string bytes = BuildArchive({Folder("d/"), File("d/s.txt", "stored", 0),
                                            File("d/z", Compressible(400), 8), File("l", "lz4 lz4 lz4 lz4", 30)});
    LvTest::ScopedLogCapture log;
    for (size_t at = 0; at < bytes.size(); ++at)
    {
        // The values are the extremes of a byte read as signed or unsigned, which push sizes,
        // counts and offsets to their limits. Where the byte already holds the value, the archive
        // is simply unchanged.
        for (const uint8_t value : {0x00, 0x7F, 0x80, 0xFF})
        {
            // Starts from the intact bytes each time, so the damage never adds up and a failure
            // can be traced to one position and value.
            std::string damaged = bytes;
            damaged[at] = static_cast<char>(value);
            SB::ZipReader reader(HandleOver(damaged));
            // The result is ignored on purpose, since some changes leave a readable entry. Opening
            // matters because decoding and the local header are exercised here as well as the
            // directory.
            for (int id = 0; id < reader.GetEntryCount(); ++id)
                reader.OpenFileById(id);
        }
    }
}

TEST(ZipReader, SizesAndCountsBeyondTheFileAreRefused)
{
    LvTest::ScopedLogCapture log;
    const std::string bytes = BuildArchive({File("a.txt", Compressible(1000), 8), File("b.txt", "bbbb", 0)});
    // Works back from the end: the end record takes 22 bytes, the ZIP64 locator 20 and the ZIP64
    // end record 56. This holds only while the archive has no comment.
    const size_t end = bytes.size() - 22;
    const size_t end64 = end - 20 - 56;
    const size_t directory = bytes.find("PK\x01\x02");
    ASSERT_NE(directory, std::string::npos);
    // Skips the 46 fixed bytes and the 5 of "a.txt". In the block, a 4-byte header comes first,
    // then the uncompressed size at 4, the compressed size at 12 and the local header offset at
    // 20. In the ZIP64 end record, the total entry count is at 32 and the directory start at 48.
    const size_t firstBlock = directory + 46 + 5; // ZIP64 block of the first central header

    struct Case
    {
        const char* what;
        size_t at;
        uint64_t value;
        bool eightBytes;
        const char* message;
    };
    const Case cases[] = {
        {"entry count", end64 + 32, 0x7FFFFFFF, true, "more than its central directory holds"},
        {"directory start", end64 + 48, 0xFFFFFFFFFFull, true, "central directory outside the file"},
        {"local header offset", firstBlock + 20, 1ull << 40, true, "missing local header"},
        {"compressed size", firstBlock + 12, 1ull << 40, true, "runs past the end of the file"},
        {"uncompressed size", firstBlock + 4, 1ull << 42, true, "Error decompressing a.txt"},
    };
    for (const Case& c : cases)
    {
        // Without clearing, a message from an earlier case could satisfy the search of a later
        // one.
        log.Clear();
        std::string damaged = bytes;
        if (c.eightBytes)
            PutU64(damaged, c.at, c.value);
        else
            PutU32(damaged, c.at, static_cast<uint32_t>(c.value));
        SB::ZipReader reader(HandleOver(damaged));
        // Holds whether the reader refuses the whole directory or only this entry; the message
        // tells which check caught the value.
        EXPECT_FALSE(reader.OpenFile("a.txt").Valid()) << c.what;
        EXPECT_NE(log.Text().find(c.message), std::string::npos) << c.what << ": " << log.Text();
    }
}

// Python's zipfile makes the archive because it stores such names as given. Only the two names
// under "ok" stay inside the target.
TEST(ZipReader, HostileNamesAreNeverExtractedOutsideTheTarget)
{
    if (!HaveTool("/usr/bin/python3"))
        GTEST_SKIP() << "/usr/bin/python3 absent";
    LvTest::TempDir dir;
    const fs::path archive = dir / "hostile.zip";
    const std::string script = "import sys, zipfile\n"
                               "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                               "    for n in ['../up.txt', '/abs.txt', 'a/../../up2.txt', '..\\\\win.txt',\n"
                               "              'C:/drive.txt', 'ok/../../up3.txt', 'ok/fine.txt', 'ok\\\\win.txt']:\n"
                               "        z.writestr(zipfile.ZipInfo(n), 'payload ' + n)\n";
    ASSERT_EQ(RunPython(dir, script, archive.string()), 0);

    LvTest::ScopedLogCapture log;
    // The target lies two levels down so that a name climbing one level, such as "../up.txt",
    // would still land inside the temporary directory, where the scan below finds it.
    const fs::path target = dir / "deep" / "target";
    SB::ZipReader reader(OpenDisk(archive));
    EXPECT_TRUE(reader.IsValid());
    // Skipped names are logged but do not count as failures, so the result is true as long as the
    // remaining files are written.
    EXPECT_TRUE(reader.UnzipTo(target));
    EXPECT_NE(log.Text().find("unsafe name: ../up.txt"), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("unsafe name: C:/drive.txt"), std::string::npos) << log.Text();

    // Scans the whole temporary directory, not just the target, to catch escaped files. The script
    // and the archive drop out by their extensions, and sorting is needed because the iteration
    // order is unspecified.
    std::vector<std::string> written;
    for (const auto& item : fs::recursive_directory_iterator(dir.Path()))
        if (item.is_regular_file() && item.path().extension() == ".txt")
            written.push_back(fs::relative(item.path(), dir.Path()).generic_string());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"deep/target/ok/fine.txt", "deep/target/ok/win.txt"}));
    // The backslash became a folder separator on disk, while the payload still shows the name as
    // it stood in the archive.
    EXPECT_EQ(LvTest::ReadWholeFile(target / "ok" / "win.txt"), "payload ok\\win.txt");
}

TEST(ZipReader, UnzipToWritesTheWholeTree)
{
    LvTest::TempDir dir;
    const std::vector<Entry> entries = MixedEntries();
    SB::ZipReader reader(HandleOver(BuildArchive(entries, KEY)), KEY);
    // The old text is longer than the new content "c", so overwriting without truncating would
    // leave a tail and fail the comparison.
    LvTest::WriteWholeFile(dir / "a" / "b" / "c.txt", "old content to be replaced");
    ASSERT_TRUE(reader.UnzipTo(dir.Path()));
    for (const Entry& entry : entries)
    {
        if (entry.folder)
            EXPECT_TRUE(fs::is_directory(dir / entry.name)) << entry.name;
        else
            EXPECT_TRUE(LvTest::ReadWholeFile(dir / entry.name) == entry.content) << entry.name;
    }
}

TEST(ZipReader, ReadsArchivesMadeByPython)
{
    if (!HaveTool("/usr/bin/python3"))
        GTEST_SKIP() << "/usr/bin/python3 absent";
    LvTest::TempDir dir;
    // Plain deflated and stored entries without folder entries, an archive comment, ZIP64
    // headers forced on small entries, and names in UTF-8.
    const std::string script = "import sys, zipfile\n"
                               "body = ''.join('row %d of the table\\n' % (i % 50) for i in range(20000)).encode()\n"
                               "out = sys.argv[1]\n"
                               "with zipfile.ZipFile(out + '/plain.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
                               "    z.writestr('shaders/basic.vert', 'void main() {}')\n"
                               "    z.writestr('body.txt', body)\n"
                               "    z.writestr(zipfile.ZipInfo('raw.bin'), bytes(range(256)) * 4)\n"
                               "    z.writestr('caf\\u00e9/\\u03a9.txt', 'unicode')\n"
                               "with zipfile.ZipFile(out + '/comment.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
                               "    z.comment = b'PK\\x05\\x06 looks like a record but is part of the comment'\n"
                               "    z.writestr('body.txt', body)\n"
                               "with zipfile.ZipFile(out + '/zip64.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
                               "    z.mkdir('dir') if hasattr(z, 'mkdir') else z.writestr('dir/', '')\n"
                               "    with z.open('dir/body.txt', 'w', force_zip64=True) as f:\n"
                               "        f.write(body)\n"
                               "    with z.open('small.txt', 'w', force_zip64=True) as f:\n"
                               "        f.write(b'small')\n";
    std::string output;
    ASSERT_EQ(RunPython(dir, script, dir.Path().string(), &output), 0) << output;
    // Must repeat the script's expression exactly, as the two bodies are compared byte for byte.
    std::string body;
    for (int i = 0; i < 20000; ++i)
        body += "row " + std::to_string(i % 50) + " of the table\n";
    // Four runs of all 256 byte values, so zero bytes and values above 0x7F are covered in a
    // stored entry.
    std::string raw;
    for (int r = 0; r < 4; ++r)
        for (int i = 0; i < 256; ++i)
            raw.push_back(static_cast<char>(i));

    SB::ZipReader plain(OpenDisk(dir / "plain.zip"));
    ASSERT_TRUE(plain.IsValid());
    EXPECT_EQ(Contents(plain.OpenFile("shaders/basic.vert")), "void main() {}");
    EXPECT_TRUE(Contents(plain.OpenFile("body.txt")) == body);
    EXPECT_TRUE(Contents(plain.OpenFile("raw.bin")) == raw);
    EXPECT_EQ(Contents(plain.OpenFile("caf\xC3\xA9/\xCE\xA9.txt")), "unicode");
    // The script adds no folder entries to this archive, so the folder exists only because a file
    // path runs through it.
    EXPECT_TRUE(plain.DirExists("shaders"));

    // The comment starts with an end record signature. Read as a record, its comment length would
    // be the letters "co", 0x6F63 or 28515, which does not reach the end of the file exactly, so
    // the search must go on to the real record.
    SB::ZipReader comment(OpenDisk(dir / "comment.zip"));
    ASSERT_TRUE(comment.IsValid());
    EXPECT_TRUE(Contents(comment.OpenFile("body.txt")) == body);

    // force_zip64 puts 64-bit sizes into the local headers even of entries whose sizes would fit
    // in 32 bits.
    SB::ZipReader zip64(OpenDisk(dir / "zip64.zip"));
    ASSERT_TRUE(zip64.IsValid());
    EXPECT_TRUE(Contents(zip64.OpenFile("dir/body.txt")) == body);
    EXPECT_EQ(Contents(zip64.OpenFile("small.txt")), "small");
}

TEST(ZipReader, ThreadsOpenEntriesOfOneReaderAtOnce)
{
    std::vector<Entry> entries;
    // i % 3 picks the method and i % 2 the scrambling, so the 16 entries cover all six
    // combinations. The sizes differ, so mixed-up entries cannot compare equal.
    for (int i = 0; i < 16; ++i)
        entries.push_back(File("e" + std::to_string(i), Compressible(5000 + i * 100),
                               i % 3 == 0 ? 0 : (i % 3 == 1 ? 8 : 30), i % 2 == 0));
    LvTest::TempDir dir;
    const fs::path path = dir / "shared.zip";
    LvTest::WriteWholeFile(path, BuildArchive(entries, KEY));
    // One reader over one disk file serves all threads, so a seek and its read must not be split
    // by another thread's. A reader over memory would not put that to the test.
    SB::ZipReader reader(OpenDisk(path), KEY);
    ASSERT_TRUE(reader.IsValid());
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&, t]
            {
                // The lambda takes t by value because the loop changes it; the rest is by
                // reference and outlives the threads, which are joined below. Mismatches are
                // counted and checked once afterwards.
                for (int round = 0; round < 20; ++round)
                    for (size_t i = 0; i < entries.size(); ++i)
                    {
                        // Threads start at entries 0, 5, 10 and 15, so at any moment they tend to
                        // be on different entries and methods.
                        const size_t which = (i + t * 5) % entries.size();
                        if (Contents(reader.OpenFile(entries[which].name)) != entries[which].content)
                            ++mismatches;
                    }
            });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// The end record is found by looking back from the end for one whose comment reaches exactly
// to the end of the file. A comment may itself hold bytes that read as an end record; one
// whose own comment would stop short of the end is not the archive's, and neither is the
// real record once junk follows its comment.
TEST(ZipReader, AnEndRecordInsideTheCommentIsNotTakenForTheArchives)
{
    LvTest::ScopedLogCapture log;
    std::string bytes = BuildArchive({File("a.txt", "alpha", 0), File("d/b.txt", Compressible(500), 8)});
    // Makes sure that the archive ends in a record without a comment, because the patch below
    // takes its last two bytes for the comment length.
    ASSERT_EQ(bytes.substr(bytes.size() - 22, 4), "PK\x05\x06");
    // A decoy end record listing no entries, with an empty comment of its own, then more text.
    std::string decoy("PK\x05\x06", 4);
    // Signature plus 18 zeros make a complete 22-byte record. Its own comment length is 0, so it
    // ends 25 bytes before the end of the file and must be passed over.
    decoy.append(18, '\0');
    const std::string comment = "note: " + decoy + " and text after the decoy";
    // The length must be written before the comment is appended, while the field is still at the
    // end. The comment has 6 + 22 + 25 = 53 bytes, so the low byte is 0x35 and the high byte 0.
    bytes[bytes.size() - 2] = static_cast<char>(comment.size() & 0xFF);
    bytes[bytes.size() - 1] = static_cast<char>(comment.size() >> 8);
    bytes += comment;

    SB::ZipReader reader(HandleOver(bytes));
    EXPECT_TRUE(reader.IsValid());
    EXPECT_EQ(reader.GetEntryCount(), 2);
    EXPECT_EQ(Contents(reader.OpenFile("a.txt")), "alpha");
    EXPECT_TRUE(Contents(reader.OpenFile("d/b.txt")) == Compressible(500));
    EXPECT_EQ(log.Text(), "");

    // The real record's comment now stops 4 bytes short of the end and the decoy's 29 short, so
    // neither qualifies.
    SB::ZipReader appended(HandleOver(bytes + "junk", "appended.zip"));
    EXPECT_FALSE(appended.IsValid());
    EXPECT_EQ(appended.GetEntryCount(), 0);
    EXPECT_NE(log.Text().find("Zip file appended.zip missing end of central directory sign."), std::string::npos)
        << log.Text();
}

// One entry that cannot be decoded must not cost the rest of the archive: the files beside
// it and the folders after it are still written, and the failure is told.
TEST(ZipReader, UnzipToGoesOnPastADamagedEntryAndSaysSo)
{
    std::string bytes =
        BuildArchive({File("a-damaged.bin", Compressible(2000), 8), File("b-good.txt", "beside", 0), Folder("sub/"),
                      File("sub/inner.txt", "inner", 8), File("sub/deeper/last.txt", Compressible(300), 30)});
    // A first deflate byte of 0xFF declares a block of the reserved type: undecodable.
    const size_t local = bytes.find("PK\x03\x04");
    ASSERT_EQ(local, 0u);
    // The data starts after the 30 fixed bytes, the name and the extra field, whose lengths are at
    // 26 and 28. Casting to uint8_t first keeps a byte above 0x7F from turning negative and
    // spoiling the sum.
    const size_t nameLength = static_cast<uint8_t>(bytes[26]) | static_cast<uint8_t>(bytes[27]) << 8;
    const size_t extraLength = static_cast<uint8_t>(bytes[28]) | static_cast<uint8_t>(bytes[29]) << 8;
    ASSERT_EQ(bytes.substr(30, nameLength), "a-damaged.bin");
    bytes[30 + nameLength + extraLength] = static_cast<char>(0xFF);

    LvTest::ScopedLogCapture log;
    LvTest::TempDir dir;
    SB::ZipReader reader(HandleOver(bytes));
    ASSERT_TRUE(reader.IsValid());
    // False reports the one failure; the checks below show that extraction still went on past it.
    EXPECT_FALSE(reader.UnzipTo(dir.Path()));
    EXPECT_NE(log.Text().find("Error decompressing a-damaged.bin"), std::string::npos) << log.Text();
    // Decoding has to succeed before the file is created, otherwise an empty or partial one would
    // remain.
    EXPECT_FALSE(fs::exists(dir / "a-damaged.bin"));
    EXPECT_EQ(LvTest::ReadWholeFile(dir / "b-good.txt"), "beside");
    EXPECT_EQ(LvTest::ReadWholeFile(dir / "sub" / "inner.txt"), "inner");
    // "sub/deeper" has no entry of its own, so its folder must be created from the file's path.
    EXPECT_TRUE(LvTest::ReadWholeFile(dir / "sub" / "deeper" / "last.txt") == Compressible(300));
}
