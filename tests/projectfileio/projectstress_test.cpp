// Native projects under concurrency and crashes: readers, writers and cache eviction mixed
// on one project (run under TSan too), and a process killed while it appends blocks, whose
// file must reopen as an interrupted conversion with nothing else damaged.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "blocktesting.h"
#include "projectfileio/projectio.h"
#include "scopedenv.h"

extern char** environ;

using namespace ProjectIO;
namespace fs = std::filesystem;
using LvTest::MakeBlock;
using LvTest::SeedOf;

namespace
{

const glm::ivec3 StressBlock(16, 16, 16); // 4 KiB of R8
constexpr int StressNodes = 73;           // height 2
constexpr auto StressLimit = std::chrono::seconds(60);

Raster StressContent(int t, int p)
{
    return MakeBlock(Raster::R8, StressBlock, SeedOf(t, p), (t + p) % 3 == 0);
}

// Adds every block of frames [first, last) from `writers` threads, in a shuffled order, half
// of them kept in the cache with a reservation from the project's budget; meanwhile
// `readers` threads ask for random blocks of the frames the project has, polled and
// synchronously, and check every block they get. Returns the number of wrong blocks seen.
int Churn(Project& project, int first, int last, int writers, int readers, int& seen)
{
    std::vector<std::pair<int, int>> order;
    for (int t = first; t < last; ++t)
        for (int p = 0; p < StressNodes; ++p)
            order.emplace_back(t, p);
    std::shuffle(order.begin(), order.end(), std::mt19937(first + 7));

    const auto deadline = std::chrono::steady_clock::now() + StressLimit;
    std::atomic<size_t> next{0};
    std::atomic<int> writing{writers};
    std::atomic<int> wrong{0};
    std::atomic<int> valid{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
    {
        threads.emplace_back(
            [&, w]
            {
                Project copy = project;
                for (size_t i = next++; i < order.size() && std::chrono::steady_clock::now() < deadline; i = next++)
                {
                    const auto [t, p] = order[i];
                    Raster block = StressContent(t, p);
                    const bool cache = (i + w) % 2 == 0;
                    if (cache)
                        block.AssignMemoryReservation(copy.GetReserver().Reserve(block.GetDataSize()));
                    if (!copy.AddBlock(block, t, p, MemoryReservation(), cache))
                        ++refused;
                }
                --writing;
            });
    }
    for (int r = 0; r < readers; ++r)
    {
        threads.emplace_back(
            [&, r]
            {
                Project copy = project;
                std::mt19937 random(r + 100 * first);
                for (int round = 0; (writing.load() > 0 || round < 200) && std::chrono::steady_clock::now() < deadline;
                     ++round)
                {
                    const int frames = std::max(1, std::min(copy.GetFrameCount(), last));
                    const int t = static_cast<int>(random() % frames);
                    const int p = static_cast<int>(random() % StressNodes);
                    Raster block;
                    if (r == 0 && round % 4 == 0)
                        block = copy.GetBlockSynchronous(t, p, MemoryReservation(), round % 8 == 0);
                    else
                        block = copy.GetBlock(t, p, true);
                    if (block.Valid())
                        ++valid;
                    if (block.Valid() && !LvTest::SameBytes(block, StressContent(t, p)))
                        ++wrong;
                    if (round % 16 == 0)
                        std::this_thread::yield();
                }
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(next.load() >= order.size(), true) << "the writers ran out of time";
    seen = valid.load();
    return wrong.load();
}

using ProjectStressTest = LvTest::ProjectFolderTest;

} // namespace

// Writers append while readers poll and read synchronously and a small budget makes the
// cache evict all the time: first during a conversion, then in the opened project, which
// grows by new frames. Every block seen is right, the budget holds, and after closing every
// block of every frame reopens byte for byte.
TEST_F(ProjectStressTest, ReadersWritersAndEvictionTogether)
{
    const uint64_t budget = 256 * 1024;
    {
        Project project = CreateProject(Parent(), "stress");
        project.Init(UINT8, SingleChannel, StressBlock, 3, 2);
        project.SetMaxCacheSize(budget);
        int seen = 0;
        EXPECT_EQ(Churn(project, 0, 3, 2, 3, seen), 0);
        EXPECT_GT(seen, 0);
        project.FinilizeConversion();
        EXPECT_EQ(project.GetStatus(), PS_CONVERSION_DONE);
        EXPECT_EQ(project.GetWriteError(), "");
    }
    {
        Project project = OpenProject(Parent() / "stress");
        ASSERT_EQ(project.GetStatus(), PS_VALID);
        project.SetMaxCacheSize(budget);
        std::atomic<bool> done{false};
        uint64_t highest = 0;
        std::thread monitor(
            [&]
            {
                while (!done.load())
                {
                    highest = std::max(highest, project.GetReserver().GetUsed());
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            });
        int seen = 0;
        EXPECT_EQ(Churn(project, 3, 6, 2, 3, seen), 0);
        EXPECT_GT(seen, 0);
        done = true;
        monitor.join();
        EXPECT_LT(highest, budget) << "what the cache and the reads in flight hold stays within the budget";
        project.Wait();
        EXPECT_EQ(project.GetFrameCount(), 6);
        EXPECT_EQ(project.GetWriteError(), "");
    }
    Project project = OpenProject(Parent() / "stress");
    ASSERT_EQ(project.GetStatus(), PS_VALID);
    ASSERT_EQ(project.GetFrameCount(), 6);
    int wrong = 0;
    for (int t = 0; t < 6; ++t)
        for (int p = 0; p < StressNodes; ++p)
            wrong +=
                LvTest::SameBytes(project.GetBlockSynchronous(t, p, MemoryReservation(), false), StressContent(t, p))
                    ? 0
                    : 1;
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(m_recorder->AssertionCount(), 0u);
}

// The child half of the crash test: spawned by the parent below with the folder in
// LV_BLOCKS_CRASH_DIR, it converts without end until it is killed.
TEST(ProjectCrashChild, AppendUntilKilled)
{
    const char* folder = std::getenv("LV_BLOCKS_CRASH_DIR");
    if (!folder)
        GTEST_SKIP() << "run by ProjectStressTest.AProcessKilledWhileAppending";
    Project project = CreateProject(folder, "crash");
    project.SetCitation("written before the crash");
    project.Init(UINT16, SingleChannel, glm::ivec3(32, 32, 16), 100, 2);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int i = 0; std::chrono::steady_clock::now() < deadline && i < 100 * StressNodes; ++i)
    {
        const int t = i / StressNodes;
        const int p = i % StressNodes;
        project.AddBlock(MakeBlock(Raster::R16, glm::ivec3(32, 32, 16), SeedOf(t, p), false), t, p, MemoryReservation(),
                         false);
        if (i % 32 == 31)
            project.Wait();
    }
}

// A process killed (SIGKILL) in the middle of appending: its blocks file reopens as an
// interrupted conversion and is left byte for byte as it was; every record it completed is
// intact; its metadata survives; a finished project beside it is untouched.
TEST_F(ProjectStressTest, AProcessKilledWhileAppending)
{
    const glm::ivec3 size(32, 32, 16);
    {
        Project neighbour = CreateProject(Parent(), "neighbour");
        neighbour.Init(UINT8, SingleChannel, StressBlock, 1, 1);
        for (int p = 0; p < 9; ++p)
            ASSERT_TRUE(neighbour.AddBlock(StressContent(0, p), 0, p, MemoryReservation(), false));
        neighbour.FinilizeConversion();
    }
    const fs::path neighbourFile = Parent() / "neighbour" / "neighbour.lvg";
    const std::string neighbourBytes = LvTest::ReadWholeFile(neighbourFile);

    const fs::path lvg = Parent() / "crash" / "crash.lvg";
    pid_t child = 0;
    {
        LvTest::ScopedEnvironmentVariable folder("LV_BLOCKS_CRASH_DIR", Parent().string());
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        std::string self = "/proc/self/exe";
        std::string filter = "--gtest_filter=ProjectCrashChild.AppendUntilKilled";
        char* argv[] = {self.data(), filter.data(), nullptr};
        ASSERT_EQ(posix_spawn(&child, self.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    // Kill it once it has appended a good number of 32 KiB records and is still at it.
    const bool appending = LvTest::WaitFor(
        [&]
        {
            std::error_code error;
            return fs::file_size(lvg, error) > 40u * 32 * 1024 && !error;
        },
        std::chrono::seconds(60));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(appending) << "the child did not append in time";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    const std::string killed = LvTest::ReadWholeFile(lvg);
    {
        Project project = OpenProject(Parent() / "crash");
        EXPECT_EQ(project.GetStatus(), PS_CONVERSION_WAS_INTERRUPTED);
        EXPECT_EQ(m_recorder->CountAssertions("Lvg file is broken."), 1u);
        EXPECT_EQ(project.GetCitation(), "written before the crash");
        EXPECT_FALSE(project.AddBlock(MakeBlock(Raster::R16, size, 1, false), 0, 0, MemoryReservation(), false));
        EXPECT_FALSE(project.GetBlock(0, 0, true).Valid());
    }
    EXPECT_EQ(LvTest::ReadWholeFile(lvg), killed) << "an interrupted file is left as it is";

    // Every complete record is one of the blocks the child wrote, intact.
    SB::FileHandle file = SB::FileSystem::OpenFile(lvg, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    file.Seek(36);
    int complete = 0;
    for (;;)
    {
        BlockRecord record;
        if (!ReadBlockRecordHeader(file, record) || !ReadBlockRecordPayload(file, record))
            break;
        const Raster expected = MakeBlock(Raster::R16, size, SeedOf(record.timepoint, record.pyramidPath), false);
        Raster decoded = Raster::ConstructEmpty(Raster::R16, size);
        EXPECT_TRUE(DecodeVolumePayload(record.payload.get(), static_cast<uint64_t>(record.size), decoded.GetData(),
                                        decoded.GetDataSize()));
        EXPECT_TRUE(LvTest::SameBytes(decoded, expected)) << complete;
        ++complete;
    }
    EXPECT_GE(complete, 30);

    EXPECT_EQ(OpenProject(Parent() / "neighbour").GetStatus(), PS_VALID);
    EXPECT_EQ(LvTest::ReadWholeFile(neighbourFile), neighbourBytes);
}
