#include <gtest/gtest.h>

#include <string>

#include "sbframework/sbfilesystem/diskfile.h"
#include "sbframework/sbfilesystem/filehandle.h"
#include "testsupport.h"

using SB::IFile;

namespace
{

SB::FileHandle OpenDisk(const std::filesystem::path& path, IFile::MODE mode)
{
    return SB::FileHandle(new SB::DiskFile(path, mode), path);
}

} // namespace

// Each mode applied to an existing file holding "hello": write "XY" at the start and see
// what the file holds afterwards and whether the old content could be read.
TEST(DiskFile, ModesTreatAnExistingFileAsTheCStreamModesDo)
{
    struct Case
    {
        IFile::MODE mode;
        bool canRead;
        std::string after;
    };
    const Case cases[] = {
        {IFile::FILE_READ, true, "hello"},
        {IFile::FILE_WRITE, false, "XY"},
        {IFile::FILE_APPEND, false, "helloXY"},
        {IFile::FILE_APPEND_PLUS, true, "helloXY"},
        {IFile::FILE_READ_UPDATE, true, "XYllo"},
        {IFile::FILE_WRITE_UPDATE, false, "XY"},
        // Update at the end: the content is kept, never truncated.
        {IFile::FILE_APPEND_UPDATE, true, "helloXY"},
    };
    LvTest::TempDir dir;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        const auto path = dir / "mode.bin";
        LvTest::WriteWholeFile(path, "hello");
        {
            SB::FileHandle file = OpenDisk(path, c.mode);
            ASSERT_TRUE(file.Valid());
            char first[5] = {};
            EXPECT_EQ(file.Read(first, 5), c.canRead);
            if (c.canRead)
            {
                EXPECT_EQ(std::string(first, 5), "hello");
            }
            file.Seek(0);
            EXPECT_EQ(file.Write("XY", 2), c.mode != IFile::FILE_READ);
        }
        EXPECT_EQ(LvTest::ReadWholeFile(path), c.after);
    }
}

TEST(DiskFile, OpenFailuresLeaveTheFileInvalid)
{
    LvTest::TempDir dir;
    SB::DiskFile missing(dir / "missing.bin", IFile::FILE_READ);
    EXPECT_FALSE(missing.Valid());
    char byte;
    EXPECT_FALSE(missing.Read(&byte, 1));
    EXPECT_FALSE(missing.Write("x", 1));
    EXPECT_EQ(missing.GetSize(), 0u);

    LvTest::WriteWholeFile(dir / "present.bin", "abc");
    SB::DiskFile unknownMode(dir / "present.bin", static_cast<IFile::MODE>(7));
    EXPECT_FALSE(unknownMode.Valid());
    EXPECT_STREQ(SB::DiskFile::StreamMode(static_cast<IFile::MODE>(-1)), "");

    // Open replaces the stream; a failed open leaves the file invalid.
    SB::DiskFile file(dir / "present.bin", IFile::FILE_READ);
    ASSERT_TRUE(file.Valid());
    EXPECT_FALSE(file.Open(dir / "missing.bin", IFile::FILE_READ));
    EXPECT_FALSE(file.Valid());
    EXPECT_TRUE(file.Open(dir / "present.bin", IFile::FILE_READ));
    EXPECT_EQ(file.GetSize(), 3u);
}

TEST(DiskFile, UpdateStreamsSwitchBetweenReadingAndWriting)
{
    LvTest::TempDir dir;
    const auto path = dir / "update.bin";
    LvTest::WriteWholeFile(path, "0123456789");
    SB::DiskFile file(path, IFile::FILE_READ_UPDATE);
    char buffer[3] = {};
    ASSERT_TRUE(file.Read(buffer, 2));
    ASSERT_TRUE(file.Write("ab", 2)); // no seek in between
    ASSERT_TRUE(file.Read(buffer, 3));
    EXPECT_EQ(std::string(buffer, 3), "456");
    EXPECT_EQ(file.GetSize(), 10u);
    EXPECT_EQ(file.Tell(), 7u); // GetSize keeps the position
    ASSERT_TRUE(file.Write("cd", 2));
    file.Flush();
    EXPECT_EQ(LvTest::ReadWholeFile(path), "01ab456cd9");

    // The size counts bytes still in the stream's buffer, and after reading again those that
    // the switch to reading wrote out.
    file.Seek(10);
    ASSERT_TRUE(file.Write("XYZ", 3));
    EXPECT_EQ(file.GetSize(), 13u);
    file.Seek(8);
    ASSERT_TRUE(file.Read(buffer, 3));
    EXPECT_EQ(std::string(buffer, 3), "d9X");
    EXPECT_EQ(file.GetSize(), 13u);
    EXPECT_EQ(file.Tell(), 11u);
}

TEST(DiskFile, HandlesShareOnePositionAndTheLastOneClosesTheFile)
{
    LvTest::TempDir dir;
    // Paths are UTF-8.
    const auto path = dir / "b\xc3\xa9ton \xe6\xb0\xb4.bin";
    {
        SB::FileHandle first = OpenDisk(path, IFile::FILE_WRITE_UPDATE);
        ASSERT_TRUE(first.Valid());
        EXPECT_EQ(first.GetPath(), path);
        EXPECT_EQ(first.GetPointerConst(), nullptr);
        SB::FileHandle second = first;
        ASSERT_TRUE(first.Write("abc", 3));
        EXPECT_EQ(second.Tell(), 3u);
        ASSERT_TRUE(second.Write(L"d", sizeof(wchar_t)));
        EXPECT_EQ(first.Tell(), 3u + sizeof(wchar_t));
    }
    const std::string bytes = LvTest::ReadWholeFile(path);
    ASSERT_EQ(bytes.size(), 3u + sizeof(wchar_t));
    EXPECT_EQ(bytes.substr(0, 4), "abcd");
}
