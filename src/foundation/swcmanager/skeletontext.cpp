#include "foundation/swcmanager/skeletontext.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <ctime>
#include <type_traits>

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

namespace
{

std::string FieldRefusal(const char* name, const char* what, std::string_view text)
{
    return std::string("field ") + name + " is " + what + ": \"" + std::string(text) + "\"";
}

// The field's number when it is all the field holds (white space around it aside); false with
// the reason otherwise, value untouched. An integer may be written in a decimal or exponent
// form that holds a whole number ("1.0", "1.000000e+00"); one with a fraction is refused. A
// number out of its type's range is flagged by the scanner.
template <typename T> bool ScanField(std::string_view text, const char* name, T& value, std::string& error)
{
    const char* const end = text.data() + text.size();
    T parsed{};
    SB::NumberScan scan;
    if constexpr (std::is_integral_v<T>)
        scan = SB::ScanWholeNumber(text.data(), end, parsed);
    else
        scan = SB::ScanNumber(text.data(), end, parsed);
    if (!scan.found || !SB::TrimView(std::string_view(scan.end, size_t(end - scan.end))).empty())
    {
        error = FieldRefusal(name, "not a number", text);
        return false;
    }
    if (scan.notWhole)
    {
        error = FieldRefusal(name, "not a whole number", text);
        return false;
    }
    if (scan.outOfRange)
    {
        error = FieldRefusal(name, "out of range", text);
        return false;
    }
    // "nan" and "inf" read as numbers, but no position or radius is one: stored, they would be
    // drawn nowhere and written on into files that NEURON refuses.
    if constexpr (std::is_floating_point_v<T>)
        if (!std::isfinite(parsed))
        {
            error = FieldRefusal(name, "not a finite number", text);
            return false;
        }
    value = parsed;
    return true;
}

} // namespace

bool FieldToInt64(std::string_view text, const char* name, int64_t& value, std::string& error)
{
    return ScanField(text, name, value, error);
}

bool FieldToInt(std::string_view text, const char* name, int& value, std::string& error)
{
    int64_t parsed = 0;
    if (!ScanField(text, name, parsed, error))
        return false;
    if (parsed < INT_MIN || parsed > INT_MAX)
    {
        error = FieldRefusal(name, "out of range", text);
        return false;
    }
    value = int(parsed);
    return true;
}

bool FieldToFloat(std::string_view text, const char* name, float& value, std::string& error)
{
    return ScanField(text, name, value, error);
}

namespace
{

template <typename T> std::string Shortest(T value)
{
    char text[64];
    const auto written = std::to_chars(text, text + sizeof(text), value);
    return std::string(text, written.ptr);
}

} // namespace

std::string ShortestText(float value)
{
    return Shortest(value);
}

std::string ShortestText(double value)
{
    return Shortest(value);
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
