// The processor passes' worker group: every index of a range is run exactly once, whatever the
// range and grain, also when several threads call at once and when a body calls again.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "foundation/voxels/imageprocessing/filters/processorpasses.h"

namespace
{

// How many times each index of [0, count) was run.
std::vector<int> Runs(int count, int grain)
{
    // The clamp keeps a negative count from becoming a huge size_t. Atomics can be neither copied
    // nor moved, so the vector gets its full length here and is not grown later.
    std::vector<std::atomic<int>> hits(static_cast<size_t>(std::max(count, 0)));
    ProcessorPasses::ParallelFor(count, grain,
                                 [&](int begin, int end)
                                 {
                                     // An empty piece (begin equal to end) is allowed; a piece
                                     // reaching outside [0, count) is not, because the loop below
                                     // would then write past hits.
                                     EXPECT_LE(0, begin);
                                     EXPECT_LE(begin, end);
                                     EXPECT_LE(end, count);
                                     for (int i = begin; i < end; ++i)
                                         ++hits[size_t(i)];
                                 });
    // The counts are copied into plain ints because a vector of atomics can't be returned by copy
    // or compared with the expected vector.
    std::vector<int> runs;
    for (const std::atomic<int>& h : hits)
        runs.push_back(h.load());
    return runs;
}

} // namespace

TEST(ProcessorPassesTest, ParallelForRunsEveryIndexOnce)
{
    struct Case
    {
        int count, grain;
    };
    // The cases cover an empty range, a count below the grain (5 by 64), a remainder (4097 is 256
    // * 16 + 1) and a grain of 0. A skipped index would show as 0 and a repeated one as 2.
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{5, 64}, Case{100, 1}, Case{4097, 16}, Case{100000, 0}})
        EXPECT_EQ(Runs(c.count, c.grain), std::vector<int>(size_t(c.count), 1)) << c.count << " by " << c.grain;
}

TEST(ProcessorPassesTest, CallersOnSeveralThreadsAndNestedCallsEachFinishTheirOwn)
{
    std::vector<std::thread> callers;
    // Starting at -1 makes a thread that didn't reach its last line fail the comparison with 0.
    // Each thread writes its own element, so no lock is needed.
    std::vector<int> wrong(6, -1);
    for (size_t t = 0; t < wrong.size(); ++t)
        callers.emplace_back(
            [&, t]
            {
                int bad = 0;
                for (int round = 0; round < 20; ++round)
                {
                    // Lengths differ between threads and rounds, so calls of unequal size overlap:
                    // thread 2 in round 3 uses 1000 + 74 + 3 = 1077.
                    const int count = 1000 + int(t) * 37 + round;
                    std::vector<std::atomic<int>> hits(static_cast<size_t>(count));
                    ProcessorPasses::ParallelFor(count, 8,
                                                 [&](int begin, int end)
                                                 {
                                                     // A body that splits its own range again.
                                                     ProcessorPasses::ParallelFor(end - begin, 4,
                                                                                  [&](int b, int e)
                                                                                  {
                                                                                      // The inner call counts from 0, so begin is added
                                                                                      // back: in an outer piece [16, 24), i = 3 marks
                                                                                      // index 19.
                                                                                      for (int i = b; i < e; ++i)
                                                                                          ++hits[size_t(begin + i)];
                                                                                  });
                                                 });
                    // Reading hits here is right only if ParallelFor returns after all of its own
                    // indices, nested ones included, have run.
                    for (const std::atomic<int>& h : hits)
                        bad += h.load() != 1 ? 1 : 0;
                }
                wrong[t] = bad;
            });
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_EQ(wrong, std::vector<int>(wrong.size(), 0));
}
