#include "platform/filestate.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testsupport.h"

using namespace SB::Platform;

TEST(FileState, AFileOpenForWritingIsBeingWritten)
{
    LvTest::TempDir dir;
    const auto path = dir / "frame_0001.tif";
    {
        std::ofstream writer(path, std::ios::binary);
        writer << "partial";
        writer.flush();
        EXPECT_TRUE(IsFileBeingWritten(path));
    }
    EXPECT_FALSE(IsFileBeingWritten(path));
    EXPECT_FALSE(IsFileBeingWritten(dir.Path()));          // a folder
    EXPECT_FALSE(IsFileBeingWritten(dir / "missing.tif")); // nothing there
}

TEST(FileState, PollingSeesChangesOfSizeOrTime)
{
    LvTest::TempDir dir;
    const auto path = dir / "growing.raw";
    LvTest::WriteWholeFile(path, "abc");

    EXPECT_FALSE(HasChangedSinceLastPoll(path)); // first look: no evidence
    EXPECT_FALSE(HasChangedSinceLastPoll(path));
    LvTest::WriteWholeFile(path, "abcdef");
    EXPECT_TRUE(HasChangedSinceLastPoll(path));
    EXPECT_FALSE(HasChangedSinceLastPoll(path));
    EXPECT_FALSE(HasChangedSinceLastPoll(dir / "missing.raw"));
}

TEST(FileState, CreationTimeAndSync)
{
    LvTest::TempDir dir;
    LvTest::WriteWholeFile(dir / "a", "1");
    int64_t created = 0;
    ASSERT_TRUE(GetCreationTime(dir / "a", created));
    EXPECT_GT(created, 0);
    EXPECT_FALSE(GetCreationTime(dir / "missing", created));

    EXPECT_TRUE(SyncFile(dir / "a"));
    EXPECT_FALSE(SyncFile(dir / "missing"));
}
