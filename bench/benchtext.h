#pragma once
// The anchor of the text readers: one std::from_chars pass over the same bytes, converting
// every number in them and skipping everything else, with nothing stored.

#include <charconv>
#include <string_view>

namespace Bench
{

// The sum of every number in the text (a digit, "-" or "." starts one; other bytes are
// skipped one by one), so that no conversion can be left out.
inline double FromCharsPass(std::string_view text)
{
    double sum = 0.0;
    const char* p = text.data();
    const char* const end = text.data() + text.size();
    while (p < end)
    {
        const char c = *p;
        if ((c >= '0' && c <= '9') || c == '-' || c == '.')
        {
            double value = 0.0;
            const std::from_chars_result result = std::from_chars(p, end, value);
            if (result.ptr != p)
            {
                sum += value;
                p = result.ptr;
                continue;
            }
        }
        ++p;
    }
    return sum;
}

} // namespace Bench
