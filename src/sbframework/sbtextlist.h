#pragma once
// How a message names items that may be many (files left out, missing numbers, empty
// channels): the first few and how many more, "a, b, c, d, e and 995 more", so that a line
// stays a line whatever a file claims. Every warning and refusal that lists what a source
// holds or lacks names it through here.
//
// Thread safety: no state; any thread may call these.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace SB
{

// How many items a list names before it counts the rest.
constexpr size_t kListedItems = 5;

// The first `shown` of the items, comma-separated, then " and N more" for the rest. `total`
// is how many items there are in all, when the caller gathered only the first ones (a count
// below items.size() counts the items given).
std::string FewOf(const std::vector<std::string>& items, size_t total, size_t shown = kListedItems);
std::string FewOf(const std::vector<std::string>& items);

// The same for numbers, in decimal.
std::string FewOf(const std::vector<int64_t>& numbers, size_t total, size_t shown = kListedItems);

} // namespace SB
