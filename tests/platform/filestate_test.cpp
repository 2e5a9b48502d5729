/*
 * Runs the file checks against real files in a temporary folder: one held open by a writer, one a
 * second process opens, one that grows, and paths where nothing exists, which give false. The poll
 * check remembers what it saw of a path between calls, so the order of the calls in its test
 * matters.
 */
#include "platform/filestate.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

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
        // The stream stays open after the flush; the end of the block closes it, and that close
        // turns the answer to false.
        writer.flush();
        EXPECT_TRUE(IsFileBeingWritten(path));
    }
    EXPECT_FALSE(IsFileBeingWritten(path));
    EXPECT_FALSE(IsFileBeingWritten(dir.Path()));          // a folder
    EXPECT_FALSE(IsFileBeingWritten(dir / "missing.tif")); // nothing there
}

TEST(FileState, TheCheckLeavesNoLeaseBehind)
{
    LvTest::TempDir dir;
    const auto path = dir / "done.tif";
    LvTest::WriteWholeFile(path, "whole");
    ASSERT_FALSE(IsFileBeingWritten(path));
    // Another process opening the file for writing without waiting: a lease still held by
    // this one would refuse it (EWOULDBLOCK) until broken.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        // _exit ends the child without running the exit handlers and stream flushes it inherited
        // from the test process.
        _exit(fd >= 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(IsFileBeingWritten(path));
}

TEST(FileState, PollingSeesChangesOfSizeOrTime)
{
    LvTest::TempDir dir;
    const auto path = dir / "growing.raw";
    LvTest::WriteWholeFile(path, "abc");

    EXPECT_FALSE(HasChangedSinceLastPoll(path)); // first look: no evidence
    EXPECT_FALSE(HasChangedSinceLastPoll(path));
    // The size goes from 3 to 6 bytes, so the change shows even if both writes get the same
    // timestamp.
    LvTest::WriteWholeFile(path, "abcdef");
    EXPECT_TRUE(HasChangedSinceLastPoll(path));
    EXPECT_FALSE(HasChangedSinceLastPoll(path));
    EXPECT_FALSE(HasChangedSinceLastPoll(dir / "missing.raw"));
}

TEST(FileState, CreationTime)
{
    LvTest::TempDir dir;
    LvTest::WriteWholeFile(dir / "a", "1");
    int64_t created = 0;
    ASSERT_TRUE(GetCreationTime(dir / "a", created));
    EXPECT_GT(created, 0);
    EXPECT_FALSE(GetCreationTime(dir / "missing", created));
}
