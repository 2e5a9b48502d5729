#include <gtest/gtest.h>

#include "sbframework/framestats.h"

using SB::FrameStats;

namespace
{

// Ends frames of `dt` until a window closes; returns the number of frame ends it took.
int FramesUntilFirstWindow(FrameStats& stats, float dt)
{
    for (int frame = 1; frame <= 1000; ++frame)
    {
        stats.EndFrame(dt);
        if (stats.GetFPS() != 0.0f)
            return frame;
    }
    return -1;
}

} // namespace

TEST(FrameStats, WindowClosesAtTheFirstFrameEndAfterMoreThanOneSecond)
{
    const struct
    {
        float dt;
        int frames;
        float fps;
    } cases[] = {
        {0.02f, 51, 50.0f},
        {1.0f / 60.0f, 61, 60.0f},
        {2.5f, 1, 0.4f},
    };
    for (const auto& c : cases)
    {
        FrameStats stats;
        EXPECT_EQ(stats.GetFPS(), 0.0f);
        EXPECT_EQ(FramesUntilFirstWindow(stats, c.dt), c.frames) << c.dt;
        EXPECT_NEAR(stats.GetFPS(), c.fps, c.fps * 1e-4f) << c.dt;
    }
}

TEST(FrameStats, RateIsFramesOverTheWindowsExactLength)
{
    FrameStats stats;
    for (int i = 0; i < 60; ++i)
        stats.EndFrame(1.0f / 60.0f);
    stats.EndFrame(0.025f); // 61 frames over about 1.025 s
    EXPECT_NEAR(stats.GetFPS(), 61.0f / 1.025f, 0.01f);
    // The next window starts from zero: the value holds until it closes.
    stats.EndFrame(0.5f);
    EXPECT_NEAR(stats.GetFPS(), 61.0f / 1.025f, 0.01f);
    stats.EndFrame(0.75f);
    EXPECT_NEAR(stats.GetFPS(), 2.0f / 1.25f, 1e-5f);
}

TEST(FrameStats, CountsOfAFrameArePublishedAtItsEnd)
{
    FrameStats stats;
    stats.AddDrawCall();
    stats.AddDrawCall();
    stats.AddTriangles(100);
    stats.AddTriangles(20);
    EXPECT_EQ(stats.GetDrawCalls(), 0);
    EXPECT_EQ(stats.GetTriangles(), 0);
    stats.EndFrame(0.016f);
    EXPECT_EQ(stats.GetDrawCalls(), 2);
    EXPECT_EQ(stats.GetTriangles(), 120);

    // Draws after the end count towards the next frame; a frame without draws publishes 0.
    stats.AddDrawCall();
    EXPECT_EQ(stats.GetDrawCalls(), 2);
    stats.EndFrame(0.016f);
    EXPECT_EQ(stats.GetDrawCalls(), 1);
    EXPECT_EQ(stats.GetTriangles(), 0);
    stats.EndFrame(0.016f);
    EXPECT_EQ(stats.GetDrawCalls(), 0);
}

TEST(FrameStats, InstanceIsOneRecord)
{
    EXPECT_EQ(&FrameStats::GetInstance(), &FrameStats::GetInstance());
}

TEST(Clocks, NeverDecreaseAndAgree)
{
    uint64_t lastMicro = GetTimeMicroseconds();
    uint64_t lastMilli = GetTimeMilliseconds();
    for (int i = 0; i < 10000; ++i)
    {
        const uint64_t micro = GetTimeMicroseconds();
        const uint64_t milli = GetTimeMilliseconds();
        ASSERT_GE(micro, lastMicro);
        ASSERT_GE(milli, lastMilli);
        lastMicro = micro;
        lastMilli = milli;
    }
    // Same origin: the millisecond clock is the microsecond clock divided by 1000.
    const uint64_t micro = GetTimeMicroseconds();
    const uint64_t milli = GetTimeMilliseconds();
    EXPECT_LE(micro / 1000, milli);
    EXPECT_LE(milli, micro / 1000 + 1000);
}
