#pragma once
// A test whose environment is missing (no headless OpenGL context, no network namespace)
// is skipped on a developer's machine. Under continuous integration (the variable CI is
// "true") that environment is part of the set-up, so its absence fails the test instead of
// letting the suite pass without having run it.
//
//     if (!context.Create())
//         LVTEST_SKIP_WITHOUT_ENVIRONMENT("no headless OpenGL context: " + context.GetError());

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace LvTest
{

inline bool InContinuousIntegration()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

// What a failure for a missing environment adds to its reason.
inline const char* kRequiredUnderCI = " (CI=true: the test environment must provide it)";

} // namespace LvTest

// Returns from the calling function (a test body or SetUp) like GTEST_SKIP. A fixture that
// others build on and that stop on IsSkipped() records the failure at its tear-down instead
// (see GLTest), so that they stop as for a skip.
#define LVTEST_SKIP_WITHOUT_ENVIRONMENT(why)                                                                           \
    do                                                                                                                 \
    {                                                                                                                  \
        const std::string lvtestWhy = (why);                                                                           \
        if (LvTest::InContinuousIntegration())                                                                         \
            GTEST_FAIL() << lvtestWhy << LvTest::kRequiredUnderCI;                                                     \
        GTEST_SKIP() << lvtestWhy;                                                                                     \
    } while (0)
