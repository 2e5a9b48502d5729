#pragma once
// Small text helpers shared by the skeleton file readers and writers: number fields read with
// the rules of the standard string conversions in the "C" locale ("." the decimal point
// whatever the process's locale; leading white space skipped, trailing text ignored, no
// digits or out of range refused with the conversions' own words), fields of a table that
// must hold one number and nothing else, splitting at single separators, the "swcTypes"
// setting and the export time stamp.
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

// A field of a table that must hold one decimal number and nothing else but white space
// around it, read as above ("16x" or "20.5x0" is no number, not 16 or 20.5). An integer field
// may hold its whole number in any decimal or exponent form ("1.0", "1.000000e+00" as
// numpy.savetxt writes it), as NEURON reads it. False with the reason naming the field and its
// text: 'field <name> is not a number: "<text>"', 'field <name> is not a whole number:
// "<text>"' (an integer field with a fraction, "1.5"), 'field <name> is out of range: "<text>"'
// or, for a real field holding "nan" or "inf", 'field <name> is not a finite number: "<text>"'.
bool FieldToInt(std::string_view text, const char* name, int& value, std::string& error);
bool FieldToInt64(std::string_view text, const char* name, int64_t& value, std::string& error);
bool FieldToFloat(std::string_view text, const char* name, float& value, std::string& error);
// The shortest text that reads back as the same number (std::to_chars: exponents where they
// are shorter, "1e-05"), so that a file a skeleton is written to holds its floats and doubles
// as they are, never rounded to a fixed count of digits.
std::string ShortestText(float value);
std::string ShortestText(double value);
// Splits at every single separator; two separators in a row give an empty field.
std::vector<std::string> Split(const std::string& text, char separator);

// The items of the setting "swcTypes" ("code:name;code:name..."), code and name as written,
// in the setting's order; empty items and items without ":" are left out.
std::vector<std::pair<std::string, std::string>> SWCTypes();
// The current UTC time as "%Y-%m-%dT%TZ".
std::string UTCTimestamp();

} // namespace SkeletonText
