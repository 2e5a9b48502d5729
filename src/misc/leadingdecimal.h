#pragma once
// Reading the number at the start of a text, for build numbers and versions that web
// services and build files give.
//
// Thread safety: a pure function.

#include <cstdint>
#include <string>

// The number written by the leading decimal digits of text (no sign, no blanks), saturated
// at 2147483647; 0 when text does not start with a digit. No text can overflow an int.
int32_t LeadingDecimalInt32(const std::string& text);
