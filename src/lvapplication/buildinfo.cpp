#include "lvapplication/buildinfo.h"

#include <cstdlib>
#include <cstring>

namespace
{

constexpr size_t MAX_VALUE_LENGTH = 1023;

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The value after key at the start of line: false when the line does not start with the key
// or no value follows.
bool MatchKey(const std::string& line, const char* key, std::string& value)
{
    const size_t keyLength = std::strlen(key);
    if (line.compare(0, keyLength, key) != 0)
        return false;
    size_t start = keyLength;
    while (start < line.size() && IsSpace(line[start]))
        ++start;
    size_t end = start;
    while (end < line.size() && !IsSpace(line[end]) && end - start < MAX_VALUE_LENGTH)
        ++end;
    if (end == start)
        return false;
    value = line.substr(start, end - start);
    return true;
}

} // namespace

void ParseBuildInfo(const std::string& text, BuildInfo& info, std::vector<std::string>* lines)
{
    size_t start = 0;
    while (start <= text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        // A final "\n" ends the last line; it does not open an empty one.
        if (end == text.size() && line.empty())
            break;
        if (lines != nullptr)
            lines->push_back(line);
        std::string value;
        if (MatchKey(line, "BUILD:", value))
            info.buildNumber = value;
        else if (MatchKey(line, "GIT_DESCRIBE:", value))
            info.gitDescribe = value;
        start = end + 1;
    }
}

int NumericBuildNumber(const std::string& buildNumber)
{
    if (buildNumber == "local")
        return 0;
    return std::atoi(buildNumber.c_str());
}
