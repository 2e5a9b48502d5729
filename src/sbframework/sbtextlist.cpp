/*
 * Builds the shortened list in one overload, which the other two call with their own items and
 * totals.
 */
#include "sbframework/sbtextlist.h"

#include <algorithm>

namespace SB
{

std::string FewOf(const std::vector<std::string>& items, size_t total, size_t shown)
{
    total = std::max(total, items.size());
    std::string text;
    const size_t named = std::min(items.size(), shown);
    for (size_t i = 0; i < named; ++i)
        text += (i == 0 ? "" : ", ") + items[i];
    // With nothing named there is no " and ": three items and shown 0 give "3 more".
    if (total > named)
        text += (named == 0 ? "" : " and ") + std::to_string(total - named) + " more";
    return text;
}

std::string FewOf(const std::vector<std::string>& items)
{
    return FewOf(items, items.size());
}

std::string FewOf(const std::vector<int64_t>& numbers, size_t total, size_t shown)
{
    std::vector<std::string> items;
    // Only the numbers to be named are converted; the total passed on still counts the rest.
    for (size_t i = 0; i < numbers.size() && i < shown; ++i)
        items.push_back(std::to_string(numbers[i]));
    return FewOf(items, std::max(total, numbers.size()), shown);
}

} // namespace SB
