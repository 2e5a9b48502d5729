#pragma once
// Base64 text (RFC 4648 standard alphabet, "=" padding, no line breaks) for thumbnails, web
// payloads and imported records.
//
// Thread safety: no state is kept; any thread may call these at any time.

#include <cstdint>
#include <string>

// The Base64 text of length bytes at data; an empty input gives an empty text.
std::string Base64Encode(const unsigned char* data, uint32_t length);

// The bytes of a Base64 text. Decoding stops at the first "=" or at the first character
// outside the alphabet (a space or a line break ends the text); what follows is ignored.
// A trailing group of two or three characters gives one or two bytes, a lone character none.
std::string Base64Decode(const std::string& text);
