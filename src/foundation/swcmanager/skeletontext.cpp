#include "foundation/swcmanager/skeletontext.h"

#include <climits>
#include <ctime>

#include "configsettings/configmanager.h"
#include "sbframework/sbtextscan.h"

namespace SkeletonText
{

// Read with the engine's one scanner, which reads as the C library does in the "C" locale
// whatever locale the process has set.
bool ToInt(std::string_view text, int& value, std::string& error)
{
    int64_t parsed = 0;
    const SB::NumberScan scan = SB::ScanNumber(text.data(), text.data() + text.size(), parsed);
    if (!scan.found)
    {
        error = "invalid stoi argument";
        return false;
    }
    if (scan.outOfRange || parsed < INT_MIN || parsed > INT_MAX)
    {
        error = "stoi argument out of range";
        return false;
    }
    value = int(parsed);
    return true;
}

bool ToFloat(std::string_view text, float& value, std::string& error)
{
    float parsed = 0.0f;
    const SB::NumberScan scan = SB::ScanNumber(text.data(), text.data() + text.size(), parsed);
    if (!scan.found)
    {
        error = "invalid stof argument";
        return false;
    }
    if (scan.outOfRange)
    {
        error = "stof argument out of range";
        return false;
    }
    value = parsed;
    return true;
}

int64_t ToInt64OrZero(std::string_view text)
{
    int64_t value = 0;
    SB::ScanNumber(text.data(), text.data() + text.size(), value);
    return value;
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
