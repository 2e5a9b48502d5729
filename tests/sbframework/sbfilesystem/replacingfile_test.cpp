#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "sbframework/sbfilesystem/checkedwrite.h"
#include "testsupport.h"

namespace
{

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

    SB::ReplacingFile first(target, ".part");
    SB::ReplacingFile second(target, ".part");
    ASSERT_TRUE(first.Good());
    ASSERT_TRUE(second.Good());
    EXPECT_EQ(first.GetTemporaryPath(), folder / "volume.zip.part");
    EXPECT_EQ(second.GetTemporaryPath(), folder / "volume.zip.1.part");
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(WriteAll(first, "first "));
        ASSERT_TRUE(WriteAll(second, "second "));
    }
    ASSERT_TRUE(first.Finish());
    std::error_code error;
    ASSERT_TRUE(first.Replace(error)) << error.message();
    EXPECT_EQ(LvTest::ReadWholeFile(target), "first first first ");

    // A third writer starting now takes the plain name again: its holder is gone.
    SB::ReplacingFile third(target, ".part");
    EXPECT_EQ(third.GetTemporaryPath(), folder / "volume.zip.part");
    third.Abandon();

    ASSERT_TRUE(second.Finish());
    ASSERT_TRUE(second.Replace(error)) << error.message();
    EXPECT_EQ(LvTest::ReadWholeFile(target), "second second second ");
    EXPECT_EQ(Names(folder.Path()), std::set<std::string>{"volume.zip"});
}

// A temporary left by a writer that died (nobody holds it) is taken over and emptied; a
// writer abandoned beside a working one removes only its own temporary.
TEST(ReplacingFile, ALeftTemporaryIsReusedAndAnAbandonedOneTakesOnlyItsOwn)
{
    LvTest::TempDir folder;
    const std::filesystem::path target = folder / "settings.xml";
    LvTest::WriteWholeFile(folder / "settings.xml.tmp", "half of an earlier save that never ");

    SB::ReplacingFile kept(target, ".tmp");
    ASSERT_TRUE(kept.Good());
    EXPECT_EQ(kept.GetTemporaryPath(), folder / "settings.xml.tmp");
    {
        SB::ReplacingFile dropped(target, ".tmp");
        ASSERT_TRUE(WriteAll(dropped, "dropped"));
    }
    ASSERT_TRUE(WriteAll(kept, "<settings/>"));
    ASSERT_TRUE(kept.Finish());
    std::error_code error;
    ASSERT_TRUE(kept.Replace(error)) << error.message();
    EXPECT_EQ(LvTest::ReadWholeFile(target), "<settings/>");
    EXPECT_EQ(Names(folder.Path()), std::set<std::string>{"settings.xml"});
}

// A long file handed to the disk while it grows (pieces that straddle each hand-over) arrives
// whole and in order.
TEST(ReplacingFile, ALongFileWrittenInPiecesArrivesWhole)
{
    LvTest::TempDir folder;
    const std::filesystem::path target = folder / "download.zip";
    std::string bytes((size_t(9) << 20) + 12345, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 2654435761u) >> 13);
    SB::ReplacingFile file(target, ".part");
    constexpr size_t PIECE = 777777;
    for (size_t at = 0; at < bytes.size(); at += PIECE)
        ASSERT_TRUE(file.Write(bytes.data() + at, std::min(PIECE, bytes.size() - at)));
    ASSERT_TRUE(file.Finish());
    std::error_code error;
    ASSERT_TRUE(file.Replace(error)) << error.message();
    EXPECT_TRUE(LvTest::ReadWholeFile(target) == bytes);
}

// A rewrite of the bytes a file holds leaves it as it is (the same file, no temporary left);
// other bytes replace it.
TEST(WriteFileChecked, TheBytesTheFileHoldsLeaveItAsItIs)
{
    LvTest::TempDir folder;
    const std::filesystem::path target = folder / "library.json";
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
    for (const std::string other : {"{ \"a\" : 2 }", "{ \"a\" : 2 } ", ""})
    {
        EXPECT_TRUE(SB::WriteFileChecked(target, SB::Location::WorkingDir, other, "test file"));
        EXPECT_EQ(LvTest::ReadWholeFile(target), other);
    }
    EXPECT_EQ(Names(folder.Path()), std::set<std::string>{"library.json"});
}
