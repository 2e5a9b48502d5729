// The build information lines and the numeric build number.

#include <gtest/gtest.h>

#include "lvapplication/buildinfo.h"

// Feeds short texts to the build information parser and the number conversion; fields filled
// beforehand show what a text leaves alone.
TEST(BuildInfoTest, LinesSetTheBuildNumberAndTheSourceVersion)
{
    struct Case
    {
        const char* text;
        const char* buildNumber;
        const char* gitDescribe;
    };
    // A key counts only in capitals at the start of a line. Its value ends at the next white
    // space, so "12 34" gives 12; an empty value changes nothing, and a later line wins.
    const Case cases[] = {
        {"BUILD: 1234\nGIT_DESCRIBE: v1.2-3-gabc\n", "1234", "v1.2-3-gabc"},
        {"BUILD: 12 34\n", "12", "old"},
        {"BUILD:77", "77", "old"},
        {" BUILD: 5\n", "oldBuild", "old"},
        {"\nBUILD:\nBUILD:   \t\n", "oldBuild", "old"},
        {"BUILD: 1\nBUILD: 2\r\n", "2", "old"},
        {"build: 9\nGIT_DESCRIBE:\tabc def\n", "oldBuild", "abc"},
        {"", "oldBuild", "old"},
    };
    for (const Case& c : cases)
    {
        BuildInfo info{"oldBuild", "old"};
        ParseBuildInfo(c.text, info);
        EXPECT_EQ(info.buildNumber, c.buildNumber) << c.text;
        EXPECT_EQ(info.gitDescribe, c.gitDescribe) << c.text;
    }
}

TEST(BuildInfoTest, EveryLineIsReportedUnchanged)
{
    BuildInfo info;
    std::vector<std::string> lines;
    // Empty lines and a last line without a line break are reported too.
    ParseBuildInfo("BUILD: 1\n\nother line\nGIT_DESCRIBE: x", info, &lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"BUILD: 1", "", "other line", "GIT_DESCRIBE: x"}));
}

TEST(BuildInfoTest, AValueIsCutAt1023Characters)
{
    BuildInfo info;
    // Of 2000 digits the first 1023 are kept; the line is not rejected.
    ParseBuildInfo("BUILD: " + std::string(2000, '7'), info);
    EXPECT_EQ(info.buildNumber, std::string(1023, '7'));
}

TEST(BuildInfoTest, NumericBuildNumber)
{
    EXPECT_EQ(NumericBuildNumber("local"), 0);
    // Leading digits count up to the first other character; without any the result is 0.
    EXPECT_EQ(NumericBuildNumber("1234"), 1234);
    EXPECT_EQ(NumericBuildNumber("1234-beta"), 1234);
    EXPECT_EQ(NumericBuildNumber(""), 0);
    EXPECT_EQ(NumericBuildNumber("beta"), 0);
}
