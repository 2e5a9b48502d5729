#pragma once
// The JSON conventions of the content libraries and card records, in one place: text is
// parsed without comments; documents are written in the styled form (members in key order,
// three-space indentation, a line feed at the end); members are read leniently, a member of
// the wrong kind counting as absent (numbers and booleans read as text give their text), so
// that a damaged or foreign file never throws.
//
// Thread safety: pure functions.

#include <string>

namespace Json
{
class Value;
}

namespace LibraryJson
{

// Parses the text; false with the reader's messages in error when it is not JSON.
bool Parse(const std::string& text, Json::Value& value, std::string& error);
// The styled text of the value.
std::string Styled(const Json::Value& value);

// The value as text: strings as they are, numbers in the JSON library's decimal form,
// booleans as "true" or "false"; anything else gives fallback.
std::string AsText(const Json::Value& value, const std::string& fallback = std::string());
// A member of an object read as text, integer, boolean or float; a missing member, a null
// one, a member of the wrong kind or a value that is no object gives fallback. Integers
// take reals truncated and booleans as 0 or 1; booleans take numbers (non-zero is true);
// floats take integers, reals and booleans.
std::string Text(const Json::Value& object, const char* key, const std::string& fallback = std::string());
int Int(const Json::Value& object, const char* key, int fallback);
bool Bool(const Json::Value& object, const char* key, bool fallback);
float Float(const Json::Value& object, const char* key, float fallback);

} // namespace LibraryJson
