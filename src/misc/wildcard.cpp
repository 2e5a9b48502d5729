#include "misc/wildcard.h"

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

// Matches text against pattern; star is the number of the next star in the pattern. The
// recursion is one level per star; a star's run grows in the loop, shortest first.
bool Match(const MatchRules& rules, const char* text, const char* pattern, int star)
{
    for (;; ++pattern)
    {
        const char p = *pattern;
        if (p == '\0')
            return *text == '\0';
        if (p == '*')
        {
            const char* runStart = text;
            for (;;)
            {
                if (Match(rules, text, pattern + 1, star + 1))
                {
                    // Reported on success only, so that a failed attempt leaves no trace.
                    if (star == rules.reportedStar)
                    {
                        *rules.start = runStart;
                        *rules.end = text;
                    }
                    return true;
                }
                if (*text == '\0' || (rules.digitStars && !IsDecimalDigit(*text)))
                    return false;
                ++text;
            }
        }
        if (*text == '\0')
            return false;
        if (p != *text && !(p == '?' && !rules.digitStars))
            return false;
        ++text;
    }
}

bool Run(const MatchRules& rules, const char* text, const char* pattern)
{
    if (text == nullptr || pattern == nullptr)
        return false;
    return Match(rules, text, pattern, 0);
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
