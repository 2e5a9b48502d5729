/*
 * Pins down two pattern matchers that must both consume the whole text. In WildCmp a star takes
 * any run of bytes and a question mark exactly one; in WildDigit a star takes only ASCII digits
 * and the question mark stands for itself. The longer overloads also take a star's index, counted
 * from 0, and report that star's run as a start and a past-the-end pointer into the caller's text.
 */
#include <gtest/gtest.h>

#include <string>

#include "misc/wildcard.h"

namespace
{

struct MatchCase
{
    const char* text;
    const char* pattern;
    bool matches;
};

} // namespace

TEST(WildCmp, TableOfCases)
{
    // With "file_?.tif" the question mark takes the 1 of "file_12.tif", and the 2 then meets the
    // dot, so the match fails.
    const MatchCase cases[] = {
        {"file_12.tif", "file_*.tif", true},
        {"file_12.tif", "file_??.tif", true},
        {"file_12.tif", "FILE_*.tif", false}, // case matters
        {"file_12.tif", "file_?.tif", false},
        {"", "", true},
        {"a", "", false},
        {"", "*", true},
        {"anything at all", "*", true},
        {"", "?", false},
        {"abc", "a*c", true},
        {"ac", "a*c", true},
        {"abcbc", "a*bc", true}, // the shorter run fails at the end, a longer one matches
        {"abcbd", "a*bc", false},
        {"abc", "abc*", true},
        {"abc", "ab", false}, // the whole text must match
        {"ab", "abc", false},
        {"a*b", "a?b", true},
        {"x.tif", "*.*", true},
        {"xtif", "*.*", false},
        {"s1_t2_t3.tif", "s*_t*.tif", true},
    };
    for (const MatchCase& c : cases)
        EXPECT_EQ(WildCmp(c.text, c.pattern), c.matches) << c.text << " against " << c.pattern;
}

TEST(WildDigit, TableOfCases)
{
    // In "img00a2.png" the star can take at most "00"; the a then meets the dot of the pattern.
    const MatchCase cases[] = {
        {"img0042.png", "img*.png", true},
        {"img00a2.png", "img*.png", false},
        {"img.png", "img*.png", true},  // an empty run of digits
        {"img?.png", "img?.png", true}, // "?" is an ordinary byte
        {"img1.png", "img?.png", false},
        {"s12_t3.tif", "s*_t*.tif", true},
        {"s12_tx.tif", "s*_t*.tif", false},
        {"img\xD9\xA3.png", "img*.png", false}, // only ASCII digits count
        {"", "*", true},
        {"7", "", false},
    };
    for (const MatchCase& c : cases)
        EXPECT_EQ(WildDigit(c.text, c.pattern), c.matches) << c.text << " against " << c.pattern;
}

TEST(WildDigit, ReportsTheRunOfTheChosenStar)
{
    const char* text = "s12_t3.tif";
    const char* start = nullptr;
    const char* end = nullptr;
    ASSERT_TRUE(WildDigit(text, "s*_t*.tif", 1, start, end));
    EXPECT_EQ(start, text + 5); // at the 3
    EXPECT_EQ(end, text + 6);   // just after it

    // Cleared so that the pointers of the previous call cannot pass for a new report.
    start = end = nullptr;
    ASSERT_TRUE(WildDigit(text, "s*_t*.tif", 0, start, end));
    EXPECT_EQ(std::string(start, end), "12");

    start = end = nullptr;
    ASSERT_TRUE(WildDigit("img.png", "img*.png", 0, start, end));
    EXPECT_EQ(start, end); // the empty run
}

TEST(WildCmp, EarlierStarsTakeTheShortestRun)
{
    const char* text = "s1_t2_t3.tif";
    const char* start = nullptr;
    const char* end = nullptr;
    ASSERT_TRUE(WildCmp(text, "s*_t*.tif", 0, start, end));
    // "1_t2" would also lead to a match, with "3" left for the second star, but the first star
    // stops at the first run that works.
    EXPECT_EQ(std::string(start, end), "1");

    start = end = nullptr;
    ASSERT_TRUE(WildCmp(text, "s*_t*.tif", 1, start, end));
    // The run has to grow past "2", because ".tif" must meet the end of the text.
    EXPECT_EQ(std::string(start, end), "2_t3");
}

TEST(WildCmp, NoReportWithoutTheStarOrTheMatch)
{
    const char* start = nullptr;
    const char* end = nullptr;
    // The pattern has a single star, so index 3 names none: the match still succeeds and the
    // pointers keep their values.
    EXPECT_TRUE(WildCmp("abc", "a*", 3, start, end));
    EXPECT_EQ(start, nullptr);
    EXPECT_FALSE(WildCmp("abc", "x*", 0, start, end));
    EXPECT_EQ(start, nullptr);
    // A null text is no match, although a star alone accepts the empty text.
    EXPECT_FALSE(WildCmp(nullptr, "*"));
    EXPECT_FALSE(WildDigit("1", nullptr));
}

TEST(WildCmp, LongTextsDoNotDeepenTheRecursion)
{
    // A star's run grows in a loop, so a long name costs time, not stack.
    const std::string text(1 << 20, 'a');
    // The star has to grow to 1,048,574 bytes before the last a of the pattern meets the end of
    // the text.
    EXPECT_TRUE(WildCmp(text.c_str(), "a*a"));
    // No b exists, so every run length is tried before the match fails.
    EXPECT_FALSE(WildCmp(text.c_str(), "*b"));
    const std::string digits(1 << 20, '7');
    EXPECT_TRUE(WildDigit(digits.c_str(), "*"));
}
