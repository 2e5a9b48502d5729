#pragma once
// Reading JSON text from files and answers that anyone may have written. The JSON library's
// reader raises an exception, instead of failing, on text nested deeper than its limit (a few
// kilobytes of "[" reach it); ParseJsonText turns that into a failure with its reason, so a
// hostile file or server answer is refused like any other malformed text.
//
// Thread safety: none needed (no shared state).

#include <string>

#include <json/reader.h>
#include <json/value.h>

// Parses [begin, end) with the builder's settings into value, after a byte-order mark at its
// start, UTF-16 text decoded (SB::DecodeText); false with the reason in errors
// (when not null) on any malformed text, value then unspecified.
bool ParseJsonText(const Json::CharReaderBuilder& builder, const char* begin, const char* end, Json::Value& value,
                   std::string* errors);
// The same with the reader's default settings.
bool ParseJsonText(const char* begin, const char* end, Json::Value& value, std::string* errors);
