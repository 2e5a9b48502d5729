/*
 * Checks a limiter that lets a fixed number of lines through per period and counts the rest.
 * Periods of an hour keep a test inside one period; the single short one is waited out to see the
 * count appear in the next line.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sbframework/sblog.h"
#include "sbframework/sbloglimiter.h"
#include "testsupport.h"

namespace
{

// Splits the captured text at each line end. The entry opened after the last line end is dropped,
// so an empty log gives no lines, and text without a line end would be lost.
std::vector<std::string> Lines(const LvTest::ScopedLogCapture& log)
{
    std::vector<std::string> lines(1);
    for (const char c : log.Text())
        if (c == '\n')
            lines.emplace_back();
        else
            lines.back() += c;
    lines.pop_back();
    return lines;
}

} // namespace

TEST(LogLimiter, OnlyTheBurstOfAPeriodIsLoggedAndTheRestCounted)
{
    LvTest::ScopedLogCapture log;
    LogLimiter limiter(3, std::chrono::hours(1));
    int out = 0;
    for (int i = 0; i < 1000; ++i)
        out += limiter.Print(LOG_WARNING, "refused peer %d", i) ? 1 : 0;
    EXPECT_EQ(out, 3);
    EXPECT_EQ(limiter.GetLeftOut(), 997u);
    EXPECT_EQ(Lines(log), (std::vector<std::string>{"W: refused peer 0", "W: refused peer 1", "W: refused peer 2"}));
}

TEST(LogLimiter, TheFirstLineOfTheNextPeriodSaysHowManyWereLeftOut)
{
    LvTest::ScopedLogCapture log;
    LogLimiter limiter(1, std::chrono::milliseconds(100));
    EXPECT_TRUE(limiter.Print(LOG_INFO, "closed %s", "first"));
    EXPECT_FALSE(limiter.Print(LOG_INFO, "closed %s", "second"));
    EXPECT_FALSE(limiter.Print(LOG_INFO, "closed %s", "third"));
    // Longer than the period of 100 ms, so the fourth line opens a new one.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(limiter.Print(LOG_INFO, "closed %s", "fourth"));
    EXPECT_EQ(Lines(log), (std::vector<std::string>{"I: closed first",
                                                    "I: closed fourth (2 more like this were not logged)"}));
    // The total is not reset when a line reports it.
    EXPECT_EQ(limiter.GetLeftOut(), 2u);
}

TEST(LogLimiter, ThreadsShareOneBudget)
{
    LvTest::ScopedLogCapture log;
    LogLimiter limiter(5, std::chrono::hours(1));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&limiter, t]
            {
                for (int i = 0; i < 500; ++i)
                    limiter.Print(LOG_WARNING, "thread %d line %d", t, i);
            });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(Lines(log).size(), 5u);
    // 4 x 500 = 2000 lines less the 5 logged.
    EXPECT_EQ(limiter.GetLeftOut(), 1995u);
}
