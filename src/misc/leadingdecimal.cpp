/*
 * Accumulates the leading digits of a text in 64 bits and clamps at each step.
 */
#include "misc/leadingdecimal.h"

#include <algorithm>

int32_t LeadingDecimalInt32(const std::string& text)
{
    constexpr int64_t LIMIT = 2147483647;
    int64_t value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
            break;
        // Clamping here keeps the next step's product within 64 bits, however many digits follow.
        value = std::min<int64_t>(value * 10 + (c - '0'), LIMIT);
    }
    return static_cast<int32_t>(value);
}
