#pragma once
// The build information of the resources ("buildInfo.txt"): lines separated by "\n"; a line
// that starts with "BUILD:" gives the build number text, one that starts with
// "GIT_DESCRIBE:" the source version. After the key (case-sensitive, at the very start of the
// line) any amount of white space may follow; the value is the next run of non-white-space
// characters, at most 1023 of them. A key without a value changes nothing; when a key occurs
// on several lines the last one wins; other lines are ignored.
//
// Thread safety: pure functions.

#include <string>
#include <vector>

struct BuildInfo
{
    std::string buildNumber;
    std::string gitDescribe;
};

// Splits text into its lines (what start-up logs, unchanged) and applies each in order to
// info, which keeps the values that no line replaces.
void ParseBuildInfo(const std::string& text, BuildInfo& info, std::vector<std::string>* lines = nullptr);

// The numeric build number of a build number text: 0 for "local", else its leading decimal
// integer (0 when it has none).
int NumericBuildNumber(const std::string& buildNumber);
