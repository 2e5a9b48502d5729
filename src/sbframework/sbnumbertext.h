#pragma once
// Numbers read from text. The engine's own files, its settings and the headers of the image
// formats it reads all write "." as the decimal point, so every text-to-number conversion of
// the engine goes through here and reads the way the C library does in the "C" locale,
// whatever locale the process has set (a host or a Python script may call setlocale with a
// comma-decimal locale; the standard strtod, atof and stod would then stop at the ".").
//
// Thread safety: no state of its own beyond a C locale made once; any thread may call these.

#include <string>
#include <string_view>

namespace SB
{

// strtod in the C locale: leading white space is skipped, then the longest numeric prefix
// (decimal or hexadecimal, with exponent, "inf", "nan") is read. When end is given it is set
// past the number, or to text when there is none (the result is then 0). A value beyond the
// double range gives +-HUGE_VAL and sets errno to ERANGE, as strtod does.
// REQUIRES: text is NUL-terminated and not null.
double TextToDouble(const char* text, char** end = nullptr);

// strtof in the C locale: the same reading rounded once, straight to float (ERANGE and
// +-HUGE_VALF beyond the float range).
// REQUIRES: text is NUL-terminated and not null.
float TextToFloat(const char* text, char** end = nullptr);

// The leading number of a text, 0 when it does not begin with one (atof's rule).
double LeadingDouble(const std::string& text);

// The whole text as one finite number: false (value untouched) when the text is empty, holds
// anything besides the number, or the number is out of the double range.
bool ParseDouble(std::string_view text, double& value);

} // namespace SB
