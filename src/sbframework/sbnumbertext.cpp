#include "sbframework/sbnumbertext.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace SB
{

namespace
{

// newlocale of "C" cannot fail; made once and shared, a locale_t is read-only.
locale_t CLocale()
{
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return cLocale;
}

} // namespace

double TextToDouble(const char* text, char** end)
{
    return strtod_l(text, end, CLocale());
}

float TextToFloat(const char* text, char** end)
{
    return strtof_l(text, end, CLocale());
}

double LeadingDouble(const std::string& text)
{
    return TextToDouble(text.c_str());
}

bool ParseDouble(std::string_view text, double& value)
{
    if (text.empty())
        return false;
    const std::string copy(text); // strtod needs the NUL the view may lack
    char* end = nullptr;
    errno = 0;
    const double number = TextToDouble(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size() || errno == ERANGE || !std::isfinite(number))
        return false;
    value = number;
    return true;
}

} // namespace SB
