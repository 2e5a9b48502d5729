#include "foundation/swcmanager/skeletontext.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "configsettings/configmanager.h"

namespace SkeletonText
{

bool ToInt(const std::string& text, int& value, std::string& error)
{
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str())
    {
        error = "invalid stoi argument";
        return false;
    }
    if (errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX)
    {
        error = "stoi argument out of range";
        return false;
    }
    value = int(parsed);
    return true;
}

bool ToFloat(const std::string& text, float& value, std::string& error)
{
    char* end = nullptr;
    errno = 0;
    const float parsed = std::strtof(text.c_str(), &end);
    if (end == text.c_str())
    {
        error = "invalid stof argument";
        return false;
    }
    if (errno == ERANGE)
    {
        error = "stof argument out of range";
        return false;
    }
    value = parsed;
    return true;
}

int64_t ToInt64OrZero(const std::string& text)
{
    return std::strtoll(text.c_str(), nullptr, 10);
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> fields;
    size_t start = 0;
    while (true)
    {
        const size_t at = text.find(separator, start);
        if (at == std::string::npos)
        {
            fields.push_back(text.substr(start));
            return fields;
        }
        fields.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

std::string Trim(const std::string& text)
{
    const char* space = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(space);
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::vector<std::pair<std::string, std::string>> SWCTypes()
{
    std::vector<std::pair<std::string, std::string>> types;
    for (const std::string& item : Split(ConfigManager::GetStringVariable("swcTypes"), ';'))
    {
        const size_t colon = item.find(':');
        if (colon == std::string::npos)
            continue;
        types.emplace_back(item.substr(0, colon), item.substr(colon + 1));
    }
    return types;
}

std::string UTCTimestamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[64];
    const size_t n = std::strftime(text, sizeof(text), "%Y-%m-%dT%TZ", &utc);
    return std::string(text, n);
}

} // namespace SkeletonText
