/*
 * Checks that a file is replaced whole or left alone. Bytes go to a temporary beside the target,
 * Finish completes it, and only Replace puts it under the target's name, so a reader of the target
 * sees the old content until then. The tests run this sequence directly and through the writers
 * built for whole files, then list the folder to see which temporaries remain. Real processes,
 * pipes, sockets and file attributes are used, so the tests need a POSIX system with extended
 * attributes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "filelayouts.h"
#include "sbframework/sbfilesystem/checkedwrite.h"
#include "sbframework/sbfilesystem/memoryfile.h"
#include "sbframework/sbfilesystem/zipreader.h"
#include "sbframework/sbfilesystem/zipwriter.h"
#include "testsupport.h"

namespace
{

// A set gives a fixed order, which directory iteration does not promise. Names starting with a dot
// are included, so a leftover temporary makes a comparison fail.
std::set<std::string> Names(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

bool WriteAll(SB::ReplacingFile& file, const std::string& bytes)
{
    return file.Write(bytes.data(), bytes.size());
}

} // namespace

// Two writers of one target at once (two downloads to one destination) each write a
// temporary of their own: neither truncates nor interleaves with the other, and the target
// ends as the last complete one.
TEST(ReplacingFile, TwoWritersOfOneTargetNeverShareATemporary)
{
    LvTest::TempDir folder;
    const std::filesystem::path target = folder / "volume.zip";
    LvTest::WriteWholeFile(target, "old");

    // Both writers are open before either writes, and their writes alternate below. With a shared
    // temporary the target would end up with mixed pieces, not three equal words in a row.
    SB::ReplacingFile first(target);
    SB::ReplacingFile second(target);
    ASSERT_TRUE(first.Good());
    ASSERT_TRUE(second.Good());
    EXPECT_NE(first.GetTemporaryPath(), second.GetTemporaryPath());
    EXPECT_TRUE(SB::FileSystem::IsTemporarySiblingName(first.GetTemporaryPath().filename().string(), "volume.zip"));
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(WriteAll(first, "first "));
        ASSERT_TRUE(WriteAll(second, "second "));
    }
    // Finish comes before Replace. The second writer is still open at this point, and its
    // temporary must survive the first one's replacement for its own Finish and Replace to succeed
    // later.
    ASSERT_TRUE(first.Finish());
    std::error_code error;
    ASSERT_TRUE(first.Replace(error)) << error.message();
    EXPECT_EQ(LvTest::ReadWholeFile(target), "first first first ");

    // An abandoned writer leaves the target with the first writer's content and removes its own
    // temporary, but not the second's; the final listing shows only the target.
    SB::ReplacingFile third(target);
    third.Abandon();

    ASSERT_TRUE(second.Finish());
    ASSERT_TRUE(second.Replace(error)) << error.message();
    EXPECT_EQ(LvTest::ReadWholeFile(target), "second second second ");
    EXPECT_EQ(Names(folder.Path()), std::set<std::string>{"volume.zip"});
}

// Every way of writing a whole file, over the layouts a user's file comes in.
TEST(ReplacingFile, EveryWriterKeepsWhatTheUserHasWhereverTheFileStands)
{
    // Each block below passes the helper a file name and a function that writes these bytes to the
    // path it receives and returns whether that worked. The trace text tells which writer a
    // failure belongs to, since the checks themselves are shared.
    const std::string bytes = "<settings version=\"2\"/>\n";
    {
        SCOPED_TRACE("FileSystem::ReplaceWhole");
        LvTest::CheckWriterOverFileLayouts(
            "settings.xml", [&](const std::filesystem::path& path)
            { return SB::FileSystem::ReplaceWhole(path, SB::Location::WorkingDir, bytes.data(), bytes.size()); });
    }
    {
        SCOPED_TRACE("ReplacingFile, in pieces");
        LvTest::CheckWriterOverFileLayouts("download.zip",
                                           [&](const std::filesystem::path& path)
                                           {
                                               SB::ReplacingFile file(path);
                                               std::error_code error;
                                               // The chain stops at the first failure, so Replace
                                               // is reached only when both pieces and Finish
                                               // succeeded. The pieces are the first 5 bytes and
                                               // the rest.
                                               return WriteAll(file, bytes.substr(0, 5)) &&
                                                      WriteAll(file, bytes.substr(5)) && file.Finish() &&
                                                      file.Replace(error);
                                           });
    }
    {
        SCOPED_TRACE("WriteFileChecked");
        LvTest::CheckWriterOverFileLayouts(
            "library.json", [&](const std::filesystem::path& path)
            { return SB::WriteFileChecked(path, SB::Location::WorkingDir, bytes, "test file"); });
    }
    {
        SCOPED_TRACE("ReplacingFileStream, as the zip writer writes");
        LvTest::CheckWriterOverFileLayouts("show.zip",
                                           [&](const std::filesystem::path& path)
                                           {
                                               // The plain pointer is kept because Commit is called
                                               // on the stream itself, while the writes go through
                                               // the handle. Commit comes last, once both pieces
                                               // are in.
                                               auto* stream = new SB::ReplacingFileStream(path);
                                               SB::FileHandle file(stream, path);
                                               return file.Write(bytes.data(), 5) &&
                                                      file.Write(bytes.data() + 5, bytes.size() - 5) &&
                                                      stream->Commit();
                                           });
    }
    // The source stands in a folder of its own, apart from the paths the copy is written to.
    LvTest::TempDir sources;
    LvTest::WriteWholeFile(sources / "exported.txt", bytes);
    {
        SCOPED_TRACE("FileSystem::Copy");
        LvTest::CheckWriterOverFileLayouts("copy.txt",
                                           [&](const std::filesystem::path& path)
                                           {
                                               return SB::FileSystem::Copy(sources / "exported.txt",
                                                                           SB::Location::WorkingDir, path,
                                                                           SB::Location::WorkingDir);
                                           });
    }
    {
        SCOPED_TRACE("ZipReader::UnzipTo");
        LvTest::CheckWriterOverFileLayouts("slide.png",
                                           [&](const std::filesystem::path& path)
                                           {
                                               // The archive is built in memory with one entry
                                               // named after the target, so unpacking into the
                                               // parent folder writes exactly the path under test.
                                               SB::FileHandle archive(new MemoryFileAppenable(), "archive.zip");
                                               {
                                                   ZipWriter writer(archive, "");
                                                   SB::FileHandle entry(new MemoryFileAppenable(), "entry");
                                                   entry.Write(bytes.data(), bytes.size());
                                                   // Writing left the position at the end; without
                                                   // going back to the start, the entry would have
                                                   // nothing left to read.
                                                   entry.Seek(0);
                                                   writer.AddFile(path.filename().string(), entry, 0);
                                               }
                                               // The inner scope has ended the writer before the
                                               // archive is rewound and handed to the reader.
                                               archive.Seek(0);
                                               SB::ZipReader reader(archive, "");
                                               return reader.UnzipTo(path.parent_path());
                                           });
    }
}

// A refusal names its true reason, and a crashed writer's temporary goes while a live one's
// stays.
TEST(ReplacingFile, ARefusalSaysWhyAndOnlyDeadWritersTemporariesGo)
{
    LvTest::TempDir folder;
    std::filesystem::create_directories(folder / "cell.hoc");
    std::string failure;
    EXPECT_FALSE(SB::FileSystem::ReplaceWhole(folder / "cell.hoc", SB::Location::WorkingDir, "x", 1, &failure));
    EXPECT_EQ(failure, "Cannot open " + (folder / "cell.hoc").string() + " for writing: Is a directory");
    // The link points to itself, so resolving it never reaches a file. Only the system's reason is
    // looked for here, not the whole message.
    std::filesystem::create_symlink("loop", folder / "loop");
    EXPECT_FALSE(SB::FileSystem::ReplaceWhole(folder / "loop", SB::Location::WorkingDir, "x", 1, &failure));
    EXPECT_NE(failure.find("Too many levels of symbolic links"), std::string::npos) << failure;

    // A pipe without a reader and a socket cannot take a file's text; neither waits.
    const struct
    {
        const char* name;
        int (*make)(const std::filesystem::path&);
        const char* reason;
    } specials[] = {
        {"cell.fifo", [](const std::filesystem::path& p) { return ::mkfifo(p.c_str(), 0644); },
         "it is a pipe that no process reads"},
        {"cell.socket", [](const std::filesystem::path& p) { return ::mknod(p.c_str(), S_IFSOCK | 0644, 0); },
         "it is a socket, not a file"},
    };
    for (const auto& special : specials)
    {
        ASSERT_EQ(special.make(folder / special.name), 0) << special.name;
        EXPECT_FALSE(SB::FileSystem::ReplaceWhole(folder / special.name, SB::Location::WorkingDir, "x", 1, &failure));
        EXPECT_EQ(failure, "Cannot open " + (folder / special.name).string() + " for writing: " + special.reason);
    }

    // Process 1 is alive: its temporary is someone's write in progress.
    const std::string live = ".notes.txt.1-0.tmp";
    LvTest::WriteWholeFile(folder / live, "in progress");
    ASSERT_TRUE(SB::FileSystem::ReplaceWhole(folder / "notes.txt", SB::Location::WorkingDir, "x", 1));
    // The refused targets are still there as they were, and neither the refusals nor the
    // successful write left a temporary of their own.
    EXPECT_EQ(Names(folder.Path()),
              (std::set<std::string>{live, "cell.fifo", "cell.hoc", "cell.socket", "loop", "notes.txt"}));
}

// A writer that dies leaves a temporary the next write of the file removes; the same
// temporary said to be written on another machine (a folder shared over the network, whose
// writer this machine cannot see) stays.
TEST(ReplacingFile, OnlyThisMachinesDeadWritersTemporariesGo)
{
    LvTest::TempDir folder;
    const std::filesystem::path target = folder / "notes.txt";
    // Leaves behind the temporary of a process that really died and returns its name, or an empty
    // string if none appeared. The name is found by comparing the folder before and after, so a
    // second call is not confused by the first one's leftover.
    const auto crash = [&target]
    {
        const std::set<std::string> before = Names(target.parent_path());
        // The child inherits unwritten stdio buffers, so they are emptied before the fork to keep
        // output from appearing twice.
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child == 0)
        {
            // The object is never deleted and _exit runs no destructors or exit handlers, so
            // nothing cleans up the temporary. It also keeps the child from returning into the
            // test runner.
            auto* file = new SB::ReplacingFile(target);
            _exit(file->Write("half", 4) ? 0 : 1);
        }
        // Waiting also reaps the child. Until then its process number would still exist, and the
        // writer could pass for a live one.
        int status = 0;
        ::waitpid(child, &status, 0);
        std::set<std::string> left;
        for (const std::string& name : Names(target.parent_path()))
            if (before.count(name) == 0)
                left.insert(name);
        // A non-fatal check, because the fatal kind returns without a value and cannot be used in
        // a function that returns one.
        EXPECT_EQ(left.size(), 1u);
        return left.empty() ? std::string() : *left.begin();
    };
    const std::string elsewhere = crash();
    const std::filesystem::path moved = folder / elsewhere;
    // The buffer is larger than the mark needs; the length returned by getxattr cuts it to size
    // below. A negative length means the attribute could not be read, and the test is skipped
    // because it has nothing to alter.
    std::string mark(512, '\0');
    const ssize_t length = ::getxattr(moved.c_str(), "user.lumivox.writer", mark.data(), mark.size());
    if (length < 0)
        GTEST_SKIP() << "this file system keeps no user attributes";
    mark.resize(size_t(length));
    // Only the first word is exchanged, and the rest is kept from the space on: "host 12 34" would
    // become "another-machine 12 34".
    mark = "another-machine" + mark.substr(mark.find(' '));
    ASSERT_EQ(::setxattr(moved.c_str(), "user.lumivox.writer", mark.data(), mark.size(), 0), 0);
    // This second leftover keeps its own mark. Both writers are dead, so the altered first word is
    // what must spare the earlier temporary while this one goes.
    const std::string here = crash();
    ASSERT_TRUE(SB::FileSystem::ReplaceWhole(target, SB::Location::WorkingDir, "x", 1));
    EXPECT_EQ(Names(folder.Path()), (std::set<std::string>{elsewhere, "notes.txt"})) << here << " was to go";
}

// A long file handed to the disk while it grows (pieces that straddle each hand-over) arrives
// whole and in order.
TEST(ReplacingFile, ALongFileWrittenInPiecesArrivesWhole)
{
    LvTest::TempDir folder;
    const std::filesystem::path target = folder / "download.zip";
    // The size is 9449529 bytes, which pieces of 777777 cover in 13 writes: 12 full ones and a
    // last one of 116205.
    std::string bytes((size_t(9) << 20) + 12345, '\0');
    // The content varies with the position, so a lost, repeated or swapped piece does not go
    // unnoticed as it would in a run of equal bytes.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 2654435761u) >> 13);
    SB::ReplacingFile file(target);
    constexpr size_t PIECE = 777777;
    for (size_t at = 0; at < bytes.size(); at += PIECE)
        ASSERT_TRUE(file.Write(bytes.data() + at, std::min(PIECE, bytes.size() - at)));
    ASSERT_TRUE(file.Finish());
    std::error_code error;
    ASSERT_TRUE(file.Replace(error)) << error.message();
    // Compared inside EXPECT_TRUE so that a failure does not print two strings of 9 MiB.
    EXPECT_TRUE(LvTest::ReadWholeFile(target) == bytes);
}

// A rewrite of the bytes a file holds leaves it as it is (the same file, no temporary left);
// other bytes replace it.
TEST(WriteFileChecked, TheBytesTheFileHoldsLeaveItAsItIs)
{
    LvTest::TempDir folder;
    const std::filesystem::path target = folder / "library.json";
    // The inode number tells a file left alone from one replaced by a rename. The old file still
    // exists while its replacement is written, so the two cannot share a number.
    const auto fileId = [&target]
    {
        struct stat status{};
        EXPECT_EQ(::stat(target.c_str(), &status), 0);
        return status.st_ino;
    };
    ASSERT_TRUE(SB::WriteFileChecked(target, SB::Location::WorkingDir, "{ \"a\" : 1 }", "test file"));
    const ino_t written = fileId();
    EXPECT_TRUE(SB::WriteFileChecked(target, SB::Location::WorkingDir, "{ \"a\" : 1 }", "test file"));
    EXPECT_EQ(fileId(), written);
    // Each text is written over the one before: first the same length with one digit changed, then
    // one more byte after an equal start, then nothing at all. Neither an equal length nor an
    // equal beginning may count as unchanged, and an empty text must still empty the file.
    for (const std::string other : {"{ \"a\" : 2 }", "{ \"a\" : 2 } ", ""})
    {
        EXPECT_TRUE(SB::WriteFileChecked(target, SB::Location::WorkingDir, other, "test file"));
        EXPECT_EQ(LvTest::ReadWholeFile(target), other);
    }
    EXPECT_EQ(Names(folder.Path()), std::set<std::string>{"library.json"});
}
