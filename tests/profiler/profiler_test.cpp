#include <gtest/gtest.h>

#include <thread>

#include "profiler/profiler.h"
#include "profiler/profilerlog.h"

TEST(ProfilerLog, RecordsEveryLineEnd)
{
    ProfilerLog& log = ProfilerLog::Instance();
    log.Clear();
    log.AddLogF("a%d\nb", 1);
    log.AddLogF("c\n\n");
    EXPECT_EQ(log.GetText(), "a1\nbc\n\n");
    EXPECT_EQ(log.GetLineEnds(), (std::vector<size_t>{3, 6, 7}));
}

TEST(ProfilerLog, ConcurrentWritersLoseNothing)
{
    ProfilerLog& log = ProfilerLog::Instance();
    log.Clear();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&log] {
            for (int i = 0; i < 500; ++i)
                log.AddLogF("line %d\n", i);
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(log.GetLineEnds().size(), 4000u);
}

TEST(Profiler, ThreadStatesAndPools)
{
    Profiler& profiler = Profiler::Instance();
    profiler.RegisterThreadPool("pool", {101, 102});
    EXPECT_EQ(profiler.GetThreadState(101), Profiler::THREAD_WAITING);
    profiler.SetThreadState(102, Profiler::THREAD_WORKING);
    profiler.SetThreadState(999, Profiler::THREAD_THROTTLED);
    EXPECT_EQ(profiler.GetThreadState(102), Profiler::THREAD_WORKING);
    EXPECT_EQ(profiler.GetThreadState(999), Profiler::THREAD_THROTTLED);
    const auto pools = profiler.GetThreadPools();
    ASSERT_FALSE(pools.empty());
    EXPECT_EQ(pools.back().name, "pool");
    EXPECT_EQ(pools.back().threadIds, (std::vector<uint32_t>{101, 102}));

    profiler.SetMemoryLimit(1000);
    profiler.SetReservedMemory(250);
    EXPECT_EQ(profiler.GetMemoryLimit(), 1000u);
    EXPECT_EQ(profiler.GetReservedMemory(), 250u);
}

TEST(Profiler, ThreadIdsDifferBetweenThreads)
{
    const uint32_t here = Profiler::CurrentThreadId();
    uint32_t there = here;
    std::thread([&there] { there = Profiler::CurrentThreadId(); }).join();
    EXPECT_NE(here, there);
}
