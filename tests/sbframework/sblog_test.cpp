/*
 * Checks how Print turns one message into calls of the logging callback: a prefix for the level,
 * the caller's format with its arguments, then the line end. Most tests swap in a capture for
 * their own scope; the last one leaves the default callback in place and reads the in-memory log
 * instead.
 */
#include <gtest/gtest.h>

#include "profiler/profilerlog.h"
#include "sbframework/sblog.h"
#include "testsupport.h"

TEST(Print, KnownLevelsSendPrefixMessageAndLineEndAsThreeCalls)
{
    LvTest::ScopedLogCapture capture;
    Print(LOG_GL, "value %d", 5);
    const auto calls = capture.Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].format, "GL: ");
    // The callback receives the caller's format unformatted, with its arguments.
    EXPECT_EQ(calls[1].format, "value %d");
    EXPECT_EQ(calls[1].text, "value 5");
    EXPECT_EQ(calls[2].format, "\n");
}

TEST(Print, LevelPrefixes)
{
    const std::pair<int, const char*> cases[] = {{0, "I: "}, {1, "W: "}, {2, "E: "}, {3, "GL: "}};
    for (const auto& [level, prefix] : cases)
    {
        LvTest::ScopedLogCapture capture;
        Print(level, "x");
        EXPECT_EQ(capture.Text(), std::string(prefix) + "x\n") << level;
    }
}

TEST(Print, UnknownLevelHasNoPrefixCall)
{
    LvTest::ScopedLogCapture capture;
    Print(7, "plain");
    const auto calls = capture.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].text, "plain");
    EXPECT_EQ(calls[1].text, "\n");
}

TEST(Print, NullCallbackLogsNothing)
{
    LvTest::ScopedLogCapture capture;
    // Takes the capture's callback out while the capture is alive, so anything still logged would
    // show up in it. It is put back before the capture ends.
    LoggingFuncPtr previous = LoggingFunc.exchange(nullptr);
    Print(LOG_ERROR, "lost %d", 1);
    PrintFunc("lost too");
    LoggingFunc.store(previous);
    EXPECT_TRUE(capture.Calls().empty());
}

TEST(Print, DefaultCallbackCollectsInProfilerLog)
{
    // No capture installed: the load-time callback forwards to the in-memory log.
    const size_t before = ProfilerLog::Instance().GetLineEnds().size();
    Print(LOG_INFO, "collected %s", "here");
    const std::string text = ProfilerLog::Instance().GetText();
    EXPECT_NE(text.find("I: collected here\n"), std::string::npos);
    EXPECT_EQ(ProfilerLog::Instance().GetLineEnds().size(), before + 1);
}
