// The local clock: the system's local time by default, a test's source while installed.

#include <gtest/gtest.h>

#include <ctime>

#include "platform/localclock.h"

TEST(LocalClockTest, SystemTimeOrTheInstalledSource)
{
    std::tm chosen{};
    chosen.tm_hour = 9;
    chosen.tm_min = 59;
    SB::Platform::SetLocalTimeSource([&] { return chosen; });
    EXPECT_EQ(SB::Platform::LocalTimeNow().tm_hour, 9);
    EXPECT_EQ(SB::Platform::LocalTimeNow().tm_min, 59);

    SB::Platform::SetLocalTimeSource(nullptr);
    const std::time_t before = std::time(nullptr);
    const std::tm now = SB::Platform::LocalTimeNow();
    std::tm expected{};
    localtime_r(&before, &expected);
    // Equal unless a minute ended between the two reads.
    EXPECT_TRUE(now.tm_min == expected.tm_min || now.tm_min == (expected.tm_min + 1) % 60);
    EXPECT_EQ(now.tm_year, expected.tm_year);
}
