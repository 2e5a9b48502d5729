/*
 * Exercises the process-wide Profiler and ProfilerLog instances: log text and line-end offsets,
 * thread states and pools, memory figures, graph history and the layout of thread buttons. Text
 * goes in through AddLogF and comes back through GetText, CopyForCrash or a file written by
 * DumpLog. Both instances outlive a test, so the log tests clear the log first, and the one that
 * lowers its cap puts the default back. Two tests write from several threads at once and check the
 * totals after joining them.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <regex>
#include <sstream>
#include <thread>

#include "misc/scrambler.h"
#include "profiler/profiler.h"
#include "profiler/profilerlog.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "testsupport.h"

namespace
{
// The line ends of a text, found independently of the log's bookkeeping.
std::vector<size_t> LineEndsOf(const std::string& text)
{
    // An end is the offset just past the newline, so "a\nb" gives {2} and an unfinished last line
    // gives none.
    std::vector<size_t> ends;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n')
            ends.push_back(i + 1);
    return ends;
}
} // namespace

TEST(ProfilerLog, RecordsEveryLineEnd)
{
    ProfilerLog& log = ProfilerLog::Instance();
    log.Clear();
    log.AddLogF("a%d\nb", 1);
    // This finishes the line "b" left open by the first call, so ends must be offsets into the
    // whole text, not into one append: newlines at 2, 5 and 6 give 3, 6 and 7.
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
    // 8 writers times 500 lines. The lines total 35120 bytes, so the count holds only while the
    // log's cap is at least that large.
    EXPECT_EQ(log.GetLineEnds().size(), 4000u);
}

TEST(Profiler, ThreadStatesAndPools)
{
    Profiler& profiler = Profiler::Instance();
    profiler.RegisterThreadPool("pool", {101, 102});
    EXPECT_EQ(profiler.GetThreadState(101), Profiler::THREAD_WAITING);
    profiler.SetThreadState(102, Profiler::THREAD_WORKING);
    // 999 belongs to no pool; a state is kept per thread id and needs no registration.
    profiler.SetThreadState(999, Profiler::THREAD_THROTTLED);
    EXPECT_EQ(profiler.GetThreadState(102), Profiler::THREAD_WORKING);
    EXPECT_EQ(profiler.GetThreadState(999), Profiler::THREAD_THROTTLED);
    auto pools = profiler.GetThreadPools();
    // Holds only if nothing else in the process has registered a pool before this point.
    ASSERT_EQ(pools.size(), 1u);
    EXPECT_EQ(pools.back().name, "pool");
    EXPECT_EQ(pools.back().threadIds, (std::vector<uint32_t>{101, 102}));

    // Registering a pool again replaces its list: new ids start waiting, ids only in the
    // old list keep their states. Pools come in name order.
    profiler.RegisterThreadPool("pool", {102, 103});
    profiler.RegisterThreadPool("a pool", {7});
    // 102 was working and is in both lists; registering again sets it back to waiting.
    EXPECT_EQ(profiler.GetThreadState(102), Profiler::THREAD_WAITING);
    EXPECT_EQ(profiler.GetThreadState(101), Profiler::THREAD_WAITING);
    profiler.SetThreadState(101, Profiler::THREAD_THROTTLED);
    profiler.RegisterThreadPool("pool", {103});
    // 101 is not in the new list, so its state survives the call.
    EXPECT_EQ(profiler.GetThreadState(101), Profiler::THREAD_THROTTLED);
    pools = profiler.GetThreadPools();
    ASSERT_EQ(pools.size(), 2u);
    EXPECT_EQ(pools[0].name, "a pool");
    EXPECT_EQ(pools[1].threadIds, (std::vector<uint32_t>{103}));
    EXPECT_STREQ(Profiler::ThreadStateName(Profiler::THREAD_THROTTLED), "Throttled");
    EXPECT_STREQ(Profiler::ThreadStateName(Profiler::THREAD_WORKING), "Working");
    EXPECT_STREQ(Profiler::ThreadStateName(Profiler::THREAD_WAITING), "Waiting");

    profiler.SetMemoryLimit(1000);
    profiler.SetReservedMemory(250);
    EXPECT_EQ(profiler.GetMemoryLimit(), 1000u);
    EXPECT_EQ(profiler.GetReservedMemory(), 250u);
}

TEST(Profiler, ThreadIdsDifferBetweenThreads)
{
    const uint32_t here = Profiler::CurrentThreadId();
    // Starting equal to here makes the check fail if the thread never writes its id.
    uint32_t there = here;
    std::thread([&there] { there = Profiler::CurrentThreadId(); }).join();
    EXPECT_NE(here, there);
}

TEST(ProfilerLog, ACappedLogDropsWholeOldestLines)
{
    ProfilerLog& log = ProfilerLog::Instance();
    log.Clear();
    // 30 lines are 270 bytes, so the cap must force trimming; at most 11 whole lines (99 bytes)
    // fit.
    log.SetCapacity(100);
    for (int i = 0; i < 30; ++i)
        log.AddLogF("line %03d\n", i); // 9 bytes each
    const std::string text = log.GetText();
    EXPECT_LE(text.size(), 100u);
    // Whole lines only, the newest last, in order.
    EXPECT_EQ(text.rfind("line 029\n"), text.size() - 9);
    EXPECT_EQ(text.size() % 9, 0u);
    EXPECT_EQ(text.substr(0, 5), "line ");
    // Dropping old lines shifts the text, so the stored ends must shift with it; a fresh count
    // over the trimmed text exposes stale offsets.
    EXPECT_EQ(log.GetLineEnds(), LineEndsOf(text));
    // Characters 5 to 7 hold the line number. If 11 lines remain, the first is 019 and 30 - 19 =
    // 11, which shows that no line in between is lost.
    const int first = std::stoi(text.substr(5, 3));
    EXPECT_EQ(text.size() / 9, size_t(30 - first));

    // A line longer than the cap is kept whole; the lines before it go.
    log.AddLogF("%s\n", std::string(150, 'x').c_str());
    EXPECT_EQ(log.GetText(), std::string(150, 'x') + "\n");
    EXPECT_EQ(log.GetLineEnds(), (std::vector<size_t>{151}));
    // An unfinished overlong line keeps its text and drops the finished lines before it.
    log.Clear();
    log.AddLogF("short\n");
    log.AddLogF("%s", std::string(120, 'y').c_str());
    EXPECT_EQ(log.GetText(), std::string(120, 'y'));
    EXPECT_TRUE(log.GetLineEnds().empty());
    // No other test sets the capacity, so a cap of 100 left here would trim their logs too.
    log.SetCapacity(ProfilerLog::DEFAULT_CAPACITY);
    log.Clear();
}

TEST(ProfilerLog, TheCrashCopyIsTheTextAndAppendsAskToScroll)
{
    ProfilerLog& log = ProfilerLog::Instance();
    log.Clear();
    // Uses up a request left by earlier appends, so the next take can only report the append
    // below.
    log.TakeScrollToBottom();
    log.AddLogF("one\ntwo\n");
    EXPECT_TRUE(log.TakeScrollToBottom());
    EXPECT_FALSE(log.TakeScrollToBottom());
    EXPECT_EQ(log.CopyForCrash(), "one\ntwo\n");
    EXPECT_EQ(log.CopyForCrash(0), "one\ntwo\n");
}

TEST(Profiler, DumpLogWritesTheScrambledLogAtTheStartAndNothingForAnEmptyLog)
{
    LvTest::TempDir folder;
    const std::filesystem::path path = folder / "crash.txt";
    ProfilerLog& log = ProfilerLog::Instance();
    log.Clear();
    Profiler::Instance().DumpLog(SB::FileSystem::OpenFile(path, SB::IFile::FILE_WRITE, SB::Location::WorkingDir));
    EXPECT_EQ(LvTest::ReadWholeFile(path), "");

    log.AddLogF("alpha\nbeta %d\n", 2);
    // Filler longer than the log shows which bytes the dump touches: the 13 of the text change,
    // the other 27 stay.
    LvTest::WriteWholeFile(path, std::string(40, '#'));
    Profiler::Instance().DumpLog(SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ_UPDATE, SB::Location::WorkingDir));
    std::string stored = LvTest::ReadWholeFile(path);
    ASSERT_EQ(stored.size(), 40u);
    std::string head = stored.substr(0, 13);
    EXPECT_NE(head, "alpha\nbeta 2\n");
    // Scrambling again with the same key restores the text, so one function serves both
    // directions.
    ScrambleBuffer(head.data(), head.size(), Profiler::GetLogKey());
    EXPECT_EQ(head, "alpha\nbeta 2\n");
    EXPECT_EQ(stored.substr(13), std::string(27, '#'));
    EXPECT_EQ(std::string(Profiler::GetLogKey()).size(), 64u);
    log.Clear();
}

TEST(Profiler, ThreadButtonsFillRowsOfTheSquareRootsWidth)
{
    // 5 threads: 2 columns, rows of 2, 2 and 1.
    std::vector<bool> ends;
    for (int i = 0; i < 5; ++i)
        ends.push_back(Profiler::EndsButtonRow(i, 5));
    // The fifth button does not end its row although it is the last one; only full rows are
    // marked.
    EXPECT_EQ(ends, (std::vector<bool>{false, true, false, true, false}));
    // 9 threads: 3 columns; 1 thread: every button ends its row.
    EXPECT_TRUE(Profiler::EndsButtonRow(2, 9));
    EXPECT_FALSE(Profiler::EndsButtonRow(3, 9));
    EXPECT_TRUE(Profiler::EndsButtonRow(0, 1));
}

TEST(Profiler, GraphsTakeOneSampleATenthOfASecondAndWrapAfter400)
{
    Profiler::GraphHistory graphs;
    const std::array<float, Profiler::GraphHistory::SERIES_COUNT> values{1, 2, 3, 4, 5, 6};
    // The first frame only starts the clock.
    EXPECT_FALSE(graphs.Sample(10.0, values));
    // The first sample comes only 0.05 s after the clock starts; the 0.1 s spacing applies from
    // here on.
    EXPECT_TRUE(graphs.Sample(10.05, values));
    EXPECT_EQ(graphs.writeIndex, 1);
    // Not yet 0.1 s after the first sample time; then one sample per frame however late.
    EXPECT_FALSE(graphs.Sample(10.08, values));
    EXPECT_TRUE(graphs.Sample(11.0, values));
    EXPECT_EQ(graphs.writeIndex, 2);
    // The first index is the series, the second the sample slot; slot 1 holds the sample taken at
    // 11.0.
    EXPECT_EQ(graphs.values[Profiler::GraphHistory::RESERVED_MB][1], 6.0f);
    double time = 11.0;
    // 2 samples plus 398 make 400, which brings the write index back to 0.
    for (int i = 0; i < 398; ++i)
    {
        time += 1.0;
        ASSERT_TRUE(graphs.Sample(time, values));
    }
    EXPECT_EQ(graphs.writeIndex, 0);
    const std::array<float, Profiler::GraphHistory::SERIES_COUNT> newer{9, 9, 9, 9, 9, 9};
    EXPECT_TRUE(graphs.Sample(time + 1.0, newer));
    EXPECT_EQ(graphs.values[Profiler::GraphHistory::FPS][0], 9.0f);
    // Only the oldest slot is overwritten; slot 1 still has the earlier value.
    EXPECT_EQ(graphs.values[Profiler::GraphHistory::FPS][1], 1.0f);
}

TEST(Profiler, FiguresReadWhileWorkersUpdateThem)
{
    // The window reads pools, states and the log while workers write them (also run under
    // TSan): every figure read is one a worker wrote, and the log copies hold whole lines.
    Profiler& profiler = Profiler::Instance();
    ProfilerLog::Instance().Clear();
    constexpr int Steps = 2000;
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&profiler, t] {
            const uint32_t id = Profiler::CurrentThreadId();
            // Each worker uses its own pool name, since a shared name would make them replace each
            // other's list.
            profiler.RegisterThreadPool("stress " + std::to_string(t), {id});
            for (int i = 0; i < Steps; ++i)
            {
                profiler.SetThreadState(id, uint8_t(i % 3));
                // Values run from 0 to 1999, so a reading of 2000 or more was never written.
                profiler.SetReservedMemory(uint64_t(i));
                ProfilerLog::Instance().AddLogF("worker %d step %d\n", t, i);
            }
        });
    // Failures are counted and checked after the joins: a fatal assertion leaving the test earlier
    // would destroy running threads and terminate the process.
    int badStates = 0;
    int badFigures = 0;
    int brokenLines = 0;
    const std::regex line("worker [0-3] step [0-9]{1,4}");
    for (int i = 0; i < 200; ++i)
    {
        for (const Profiler::ThreadPool& pool : profiler.GetThreadPools())
            for (uint32_t id : pool.threadIds)
                badStates += profiler.GetThreadState(id) > 2;
        badFigures += profiler.GetReservedMemory() >= uint64_t(Steps);
        std::istringstream copy(ProfilerLog::Instance().CopyForCrash());
        for (std::string text; std::getline(copy, text);)
            brokenLines += text.find("worker") != std::string::npos && !std::regex_search(text, line);
    }
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(badStates, 0);
    EXPECT_EQ(badFigures, 0);
    EXPECT_EQ(brokenLines, 0);
    // Every worker's pool is listed, the last figure written stands, and every line arrived.
    int pools = 0;
    // Matches by prefix because pools registered by other tests may be listed too.
    for (const Profiler::ThreadPool& pool : profiler.GetThreadPools())
        pools += pool.name.rfind("stress ", 0) == 0;
    EXPECT_EQ(pools, 4);
    // Whichever worker writes last, its final value is 1999.
    EXPECT_EQ(profiler.GetReservedMemory(), uint64_t(Steps - 1));
    const std::string text = ProfilerLog::Instance().GetText();
    for (int t = 0; t < 4; ++t)
        EXPECT_NE(text.find("worker " + std::to_string(t) + " step " + std::to_string(Steps - 1) + "\n"),
                  std::string::npos)
            << t;
    ProfilerLog::Instance().Clear();
}
