// The crash handler's alternate signal stack is a setting of the thread that installed it:
// a worker that installs and ends takes its stack along, another installing thread gets one
// of its own, and uninstalling on a third thread leaves that thread's stack as it was.

#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

#include "platform/crashsignals.h"

namespace
{

void IgnoreCrash(int, const char*) {}

stack_t CurrentAlternateStack()
{
    stack_t current{};
    ::sigaltstack(nullptr, &current);
    return current;
}

} // namespace

TEST(CrashSignals, TheAlternateStackBelongsToTheInstallingThread)
{
    const stack_t mainBefore = CurrentAlternateStack();

    // Installs and ends without uninstalling (as an engine thread does when its owner
    // uninstalls later).
    std::thread([]
                {
                    SB::Platform::InstallCrashHandler(&IgnoreCrash);
                    const stack_t stack = CurrentAlternateStack();
                    EXPECT_EQ(stack.ss_flags & SS_DISABLE, 0);
                    EXPECT_NE(stack.ss_sp, nullptr);
                })
        .join();

    // A second installing thread gets a stack of its own, not none.
    std::thread([]
                {
                    const stack_t before = CurrentAlternateStack();
                    SB::Platform::InstallCrashHandler(&IgnoreCrash);
                    const stack_t after = CurrentAlternateStack();
                    EXPECT_EQ(after.ss_flags & SS_DISABLE, 0);
                    EXPECT_NE(after.ss_sp, before.ss_sp);
                })
        .join();

    SB::Platform::UninstallCrashHandler();
    EXPECT_FALSE(SB::Platform::IsCrashHandlerInstalled());
    const stack_t mainAfter = CurrentAlternateStack();
    EXPECT_EQ(mainAfter.ss_sp, mainBefore.ss_sp);
    EXPECT_EQ(mainAfter.ss_size, mainBefore.ss_size);
    EXPECT_EQ(mainAfter.ss_flags, mainBefore.ss_flags);
}

TEST(CrashSignals, UninstallOnTheInstallingThreadPutsItsPreviousStackBack)
{
    const stack_t before = CurrentAlternateStack();
    SB::Platform::InstallCrashHandler(&IgnoreCrash);
    EXPECT_NE(CurrentAlternateStack().ss_sp, before.ss_sp);
    SB::Platform::UninstallCrashHandler();
    const stack_t after = CurrentAlternateStack();
    EXPECT_EQ(after.ss_sp, before.ss_sp);
    EXPECT_EQ(after.ss_flags, before.ss_flags);
}
