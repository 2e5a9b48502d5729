#include "misc/wildcard.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

struct MatchRules
{
    bool digitStars = false;      // "*" takes digits only and "?" is an ordinary byte
    int reportedStar = -1;        // the star whose run is reported, or -1
    const char** start = nullptr; // where to report that run
    const char** end = nullptr;
};

// Digits are classified without a locale: a series number is ASCII '0' to '9' in every
// locale this engine meets, and building a locale per step would only cost time.
bool IsDecimalDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Whether pattern[j..] matches text[i..], for every i, given the same for pattern[j + 1..]
// (next). A star either takes nothing or takes one more byte and stays.
void MatchRow(const MatchRules& rules, const char* text, size_t length, char p, const std::vector<uint8_t>& next,
              std::vector<uint8_t>& row)
{
    if (p == '*')
    {
        row[length] = next[length];
        for (size_t i = length; i-- > 0;)
            row[i] = next[i] || ((!rules.digitStars || IsDecimalDigit(text[i])) && row[i + 1]);
        return;
    }
    row[length] = 0;
    const bool any = p == '?' && !rules.digitStars;
    for (size_t i = 0; i < length; ++i)
        row[i] = (any || text[i] == p) && next[i + 1];
}

// Dynamic programming over (pattern position, text position): time and memory grow with
// text length times pattern length, never exponentially with the number of stars. When a
// star's run is to be reported, every row is kept and the match is walked from the front,
// each star taking the shortest run after which the rest still matches.
bool Match(const MatchRules& rules, const char* text, const char* pattern)
{
    const size_t length = std::strlen(text);
    const size_t count = std::strlen(pattern);
    const bool report = rules.reportedStar >= 0;
    std::vector<std::vector<uint8_t>> rows(report ? count + 1 : 2, std::vector<uint8_t>(length + 1, 0));
    auto rowOf = [&](size_t j) -> std::vector<uint8_t>& { return report ? rows[j] : rows[j & 1]; };
    {
        std::vector<uint8_t>& last = rowOf(count);
        std::fill(last.begin(), last.end(), 0);
        last[length] = 1;
    }
    for (size_t j = count; j-- > 0;)
        MatchRow(rules, text, length, pattern[j], rowOf(j + 1), rowOf(j));
    if (!rowOf(0)[0])
        return false;
    if (!report)
        return true;
    size_t i = 0;
    int star = 0;
    for (size_t j = 0; j < count; ++j)
    {
        if (pattern[j] != '*')
        {
            ++i;
            continue;
        }
        size_t k = i;
        while (!rows[j + 1][k])
            ++k;
        if (star == rules.reportedStar)
        {
            *rules.start = text + i;
            *rules.end = text + k;
        }
        i = k;
        ++star;
    }
    return true;
}

bool Run(const MatchRules& rules, const char* text, const char* pattern)
{
    if (text == nullptr || pattern == nullptr)
        return false;
    return Match(rules, text, pattern);
}

} // namespace

bool WildCmp(const char* text, const char* pattern)
{
    return Run(MatchRules{}, text, pattern);
}

bool WildCmp(const char* text, const char* pattern, int index, const char*& start, const char*& end)
{
    return Run(MatchRules{false, index, &start, &end}, text, pattern);
}

bool WildDigit(const char* text, const char* pattern)
{
    return Run(MatchRules{true}, text, pattern);
}

bool WildDigit(const char* text, const char* pattern, int index, const char*& start, const char*& end)
{
    return Run(MatchRules{true, index, &start, &end}, text, pattern);
}
