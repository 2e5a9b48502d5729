#pragma once
// Small text helpers shared by the skeleton file readers and writers: number fields read with
// the rules of the standard string conversions in the "C" locale ("." the decimal point
// whatever the process's locale; leading white space skipped, trailing text ignored, no
// digits or out of range refused with the conversions' own words), splitting at
// single separators, the "swcTypes" setting and the export time stamp.
//
// Thread safety: plain functions (SWCTypes reads the configuration under its own lock).

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace SkeletonText
{

// False with error "invalid stoi argument" or "stoi argument out of range".
bool ToInt(std::string_view text, int& value, std::string& error);
// False with error "invalid stof argument" or "stof argument out of range".
bool ToFloat(std::string_view text, float& value, std::string& error);
// The C run-time's 64-bit conversion: decimal digits after optional white space and sign, 0
// when the text does not start with a number.
int64_t ToInt64OrZero(std::string_view text);
// Splits at every single separator; two separators in a row give an empty field.
std::vector<std::string> Split(const std::string& text, char separator);

// The items of the setting "swcTypes" ("code:name;code:name..."), code and name as written,
// in the setting's order; empty items and items without ":" are left out.
std::vector<std::pair<std::string, std::string>> SWCTypes();
// The current UTC time as "%Y-%m-%dT%TZ".
std::string UTCTimestamp();

} // namespace SkeletonText
