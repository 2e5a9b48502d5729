#pragma once
// Runs a network test in a network namespace of its own: only a loopback interface, up, with
// a route that lets limited broadcast (255.255.255.255) leave through it. Fixed ports (the
// room server's 80 and 27028 on) and broadcast then meet nothing of the machine or of tests
// running beside it.
//
// EnterNetworkNamespace moves the calling thread, and every thread and process it starts
// afterwards, into the new namespace; the first call of a process makes it, and the later
// ones (the next cases of the suite, which CTest runs in one process) find the thread there
// already. It needs root (CAP_SYS_ADMIN); without it the test is skipped, not failed (failed
// under CI=true, see environmentskip.h):
//
//     TEST(Transport, Something)
//     {
//         LVTEST_ENTER_NETWORK_NAMESPACE();
//         ...
//     }
//
// A program linking this makes the namespace before its first case (a global test
// environment), so that the threads any case starts (the task manager's workers, a connection
// pool's) are inside with every server a later case starts; threads started before main stay
// outside. Call the macro first in the test body all the same: it skips the test where the
// namespace could not be made.

#include <string>

#include <gtest/gtest.h>

#include "environmentskip.h"

namespace LvTest
{

// Empty on success, else why the namespace could not be made.
std::string EnterNetworkNamespace();

} // namespace LvTest

#define LVTEST_ENTER_NETWORK_NAMESPACE()                                                                              \
    do                                                                                                                 \
    {                                                                                                                  \
        const std::string lvtestWhyNot = LvTest::EnterNetworkNamespace();                                              \
        if (!lvtestWhyNot.empty())                                                                                     \
            LVTEST_SKIP_WITHOUT_ENVIRONMENT(lvtestWhyNot);                                                             \
    } while (0)
