/*
 * Checks the process queries against the live system, so the memory figures are tested by their
 * relations to each other rather than by fixed values. The working directory tests really move the
 * process into a temporary directory and compare or provoke a failure there. The directory belongs
 * to the whole process, so each move is undone on scope exit.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "misc/systeminfo.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace
{

// Changes the working directory for its lifetime.
class ScopedWorkingDirectory
{
public:
    explicit ScopedWorkingDirectory(const fs::path& directory) : m_previous(fs::current_path())
    {
        fs::current_path(directory);
    }
    // Declare the object after the TempDir: locals are destroyed in reverse order, so the process
    // leaves the directory before the TempDir's destructor runs.
    ~ScopedWorkingDirectory() { fs::current_path(m_previous); }

private:
    fs::path m_previous;
};

} // namespace

TEST(SystemInfo, WorkingDirectoryIsUtf8AndWhole)
{
    LvTest::TempDir temp;
    // Longer than the 259 characters a fixed Windows buffer holds, and not ASCII.
    fs::path directory = temp.Path() / "caf\xC3\xA9";
    // Each pass adds 41 bytes, a separator and 40 letters.
    while (directory.string().size() <= 300)
        directory /= std::string(40, 'd');
    fs::create_directories(directory);
    const ScopedWorkingDirectory scoped(directory);
    // The system reports the directory with symbolic links resolved, so the expected path is
    // resolved too.
    EXPECT_EQ(GetWorkingDirectory(), fs::canonical(directory).string());
}

TEST(SystemInfo, DeletedWorkingDirectoryGivesEmptyTextAndWarning)
{
    LvTest::TempDir temp;
    const fs::path directory = temp / "gone";
    fs::create_directory(directory);
    const ScopedWorkingDirectory scoped(directory);
    // Linux lets an empty directory be removed while a process stands in it; asking for its path
    // then fails.
    fs::remove(directory);
    LvTest::ScopedLogCapture log;
    EXPECT_EQ(GetWorkingDirectory(), "");
    EXPECT_NE(log.Text().find("working directory"), std::string::npos) << log.Text();
}

TEST(SystemInfo, MemoryStatusIsConsistent)
{
    const MemoryStatus status = GetMemoryStatus();
    EXPECT_GT(status.totalPhysical, 0u);
    EXPECT_LE(status.availablePhysical, status.totalPhysical);
    EXPECT_LE(status.memoryLoad, 100u);
    // The page file figures have to cover physical memory as well, so without swap they may equal
    // it.
    EXPECT_GE(status.totalPageFile, status.totalPhysical);
    EXPECT_GE(status.availablePageFile, status.availablePhysical);
    EXPECT_GT(status.totalVirtual, 0u);
    EXPECT_LT(status.availableVirtual, status.totalVirtual);
    EXPECT_EQ(status.availableExtendedVirtual, 0u);
    EXPECT_GT(GetProcessMemoryUsage(), 0u);
}
