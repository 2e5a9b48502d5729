#include "platform/filelock.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "testsupport.h"

using SB::Platform::FileLock;

namespace
{

// Runs body in a child process and returns its exit code (its own open of any file, so its
// locks are its own).
int InChild(bool (*body)(const char*), const char* path)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(body(path) ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool TryLockOnce(const char* path)
{
    FileLock lock;
    return lock.Lock(path, 0);
}

} // namespace

TEST(FileLock, ExcludesOtherHoldersInThisProcessAndOthers)
{
    LvTest::TempDir dir;
    const auto path = dir / "settings.lock";

    FileLock first;
    ASSERT_TRUE(first.Lock(path, 0));
    EXPECT_TRUE(first.IsLocked());

    FileLock second;
    EXPECT_FALSE(second.Lock(path, 0));
    EXPECT_FALSE(second.Lock(path, 20)); // waits, bounded, then gives up
    EXPECT_EQ(InChild(&TryLockOnce, path.c_str()), 1);

    first.Unlock();
    EXPECT_FALSE(first.IsLocked());
    EXPECT_EQ(InChild(&TryLockOnce, path.c_str()), 0);
    EXPECT_TRUE(second.Lock(path, 0));
}

TEST(FileLock, FailsWhereTheLockFileCannotBeCreated)
{
    LvTest::TempDir dir;
    FileLock lock;
    EXPECT_FALSE(lock.Lock(dir / "missing-folder" / "x.lock", 0));
    EXPECT_FALSE(lock.IsLocked());
}

// A holder that removes its lock file as it lets go leaves no lock behind on a file nobody
// finds: a waiter that opened the removed file takes the one now at the path instead, so a
// third party is still kept out.
TEST(FileLock, AWaiterOfARemovedFileLocksTheFileAtThePath)
{
    LvTest::TempDir dir;
    const auto path = dir / "store.lock";

    FileLock first;
    ASSERT_TRUE(first.Lock(path, 0));
    FileLock second;
    std::thread waiter([&] { EXPECT_TRUE(second.Lock(path, 5000)); });
    // Gives the waiter the time to open the file that is about to be removed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    first.UnlockAndRemove();
    waiter.join();

    ASSERT_TRUE(second.IsLocked());
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(InChild(&TryLockOnce, path.c_str()), 1);
    second.UnlockAndRemove();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(InChild(&TryLockOnce, path.c_str()), 0);
}
