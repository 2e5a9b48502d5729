#pragma once
// Conversions between the engine's text forms: narrow text (UTF-8 bytes in a std::string),
// wide text (one code point per wchar_t, 32-bit on Linux) and the byte tables that turn
// file names between code page 437, the code page of names inside zip archives, and
// ISO 8859-1.
//
// The conversions never consult the process locale: narrow text is always UTF-8, whatever
// setlocale or the environment say.
//
// Thread safety: the functions keep no state (the code page tables are constant); any
// thread may call them at any time.

#include <string>

// The narrow text up to its first NUL decoded from UTF-8. Returns an empty text when the
// bytes are not valid UTF-8 (a stray continuation byte, a truncated or overlong sequence, an
// encoded surrogate): never a partly converted one.
std::wstring StringToWString(const std::string& text);

// The wide text up to its first NUL encoded as UTF-8. Returns an empty text when a unit is
// not a Unicode scalar value (a surrogate, or above U+10FFFF).
std::string WStringToString(const std::wstring& text);

// The narrow text re-encoded as UTF-8 without byte order mark, through StringToWString.
// When the conversion fails, its message and a line end go to the standard error stream and
// the result is empty.
std::string StringToUTF8(const std::string& text);

// Byte-by-byte table conversions; the result has the length of the input, NULs included.
// The 53 characters 0x80 to 0xFF of code page 437 that ISO 8859-1 also has, plus the pilcrow
// (0x14) and the section sign (0x15), are translated; every other byte passes through.
std::string CP437ToLatin1(const std::string& text);
// The exact inverse of the 55 pairs of CP437ToLatin1; every other byte passes through.
std::string Latin1ToCP437(const std::string& text);

// The first `characters` characters of UTF-8 text: the cut never splits a multi-byte
// sequence (continuation bytes stay with their lead byte).
std::string TruncateUTF8(const std::string& text, size_t characters);
