/*
 * Checks number reading that must not depend on the C locale: TextToDouble and LeadingDouble
 * accept a numeric prefix, ParseDouble only a complete number. Both tests switch to a locale with
 * a decimal comma and skip themselves where it is not installed.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "sbframework/sbnumbertext.h"
#include "scopedenv.h"

namespace
{

// Under a comma-decimal locale the C library itself stops at the "."; the engine's reading
// must not.
TEST(NumberText, ReadsADecimalPointWhateverTheLocale)
{
    LvTest::ScopedLocale locale(LvTest::kCommaDecimalLocale);
    if (!locale.Active())
        GTEST_SKIP() << LvTest::kCommaDecimalLocale << " is not installed";
    ASSERT_EQ(std::strtod("0.661", nullptr), 0.0) << "the locale does not change strtod: the test proves nothing";

    const struct
    {
        const char* text;
        double expected;
        // Counts from the start of the text, leading blanks included: "  -2.5e-3x" uses 2 + 7 = 9
        // characters. Text without a number uses 0, so the end pointer stays at the start.
        size_t consumed;
    } cases[] = {
        {"0.661", 0.661, 5},   {"  -2.5e-3x", -2.5e-3, 9}, {"1,5", 1.0, 1}, {".5", 0.5, 2},
        {"+7", 7.0, 2},        {"abc", 0.0, 0},            {"", 0.0, 0},    {"0x10", 16.0, 4},
        {"3.0E+02", 300.0, 7},
    };
    for (const auto& c : cases)
    {
        char* end = nullptr;
        EXPECT_EQ(SB::TextToDouble(c.text, &end), c.expected) << '"' << c.text << '"';
        EXPECT_EQ(size_t(end - c.text), c.consumed) << '"' << c.text << '"';
        EXPECT_EQ(SB::LeadingDouble(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(NumberText, ParseDoubleTakesOnlyAWholeFiniteNumber)
{
    LvTest::ScopedLocale locale(LvTest::kCommaDecimalLocale);
    if (!locale.Active())
        GTEST_SKIP() << LvTest::kCommaDecimalLocale << " is not installed";
    const struct
    {
        const char* text;
        bool ok;
        double expected;
    } cases[] = {
        {"0.488", true, 0.488}, {"-1e-05", true, -1e-05}, {"1,5", false, 0}, {"", false, 0},
        {"2 ", false, 0},       {"1e999", false, 0},      {"nan", false, 0}, {"inf", false, 0},
        {"12abc", false, 0},    {"42", true, 42},
    };
    for (const auto& c : cases)
    {
        // A value that no row expects, to show that a refused text leaves the caller's variable
        // untouched. Even one trailing blank or an overflow such as 1e999 is refused.
        double value = -99.0;
        EXPECT_EQ(SB::ParseDouble(c.text, value), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(value, c.ok ? c.expected : -99.0) << '"' << c.text << '"';
    }
}

} // namespace
