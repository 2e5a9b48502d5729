#include "misc/textconversion.h"

#include <array>
#include <cstdint>
#include <iostream>
#include <utility>

#include <boost/locale/encoding_utf.hpp>

namespace
{

// Code page 437 byte and the ISO 8859-1 byte of the same character.
constexpr std::pair<uint8_t, uint8_t> kCP437Latin1Pairs[] = {
    {0x14, 0xB6}, {0x15, 0xA7}, // pilcrow and section sign, shown by code page 437 for two control bytes
    {0x80, 0xC7}, {0x81, 0xFC}, {0x82, 0xE9}, {0x83, 0xE2}, {0x84, 0xE4}, {0x85, 0xE0}, {0x86, 0xE5}, {0x87, 0xE7},
    {0x88, 0xEA}, {0x89, 0xEB}, {0x8A, 0xE8}, {0x8B, 0xEF}, {0x8C, 0xEE}, {0x8D, 0xEC}, {0x8E, 0xC4}, {0x8F, 0xC5},
    {0x90, 0xC9}, {0x91, 0xE6}, {0x92, 0xC6}, {0x93, 0xF4}, {0x94, 0xF6}, {0x95, 0xF2}, {0x96, 0xFB}, {0x97, 0xF9},
    {0x98, 0xFF}, {0x99, 0xD6}, {0x9A, 0xDC}, {0x9B, 0xA2}, {0x9C, 0xA3}, {0x9D, 0xA5}, {0xA0, 0xE1}, {0xA1, 0xED},
    {0xA2, 0xF3}, {0xA3, 0xFA}, {0xA4, 0xF1}, {0xA5, 0xD1}, {0xA6, 0xAA}, {0xA7, 0xBA}, {0xA8, 0xBF}, {0xAA, 0xAC},
    {0xAB, 0xBD}, {0xAC, 0xBC}, {0xAD, 0xA1}, {0xAE, 0xAB}, {0xAF, 0xBB}, {0xE1, 0xDF}, {0xE6, 0xB5}, {0xF1, 0xB1},
    {0xF6, 0xF7}, {0xF8, 0xB0}, {0xFA, 0xB7}, {0xFD, 0xB2}, {0xFF, 0xA0},
};
static_assert(std::size(kCP437Latin1Pairs) == 55);

using ByteTable = std::array<uint8_t, 256>;

// A full 256-entry table: the pairs' bytes translated (from first to second, or the other way
// when inverse is set), every other byte mapped to itself.
constexpr ByteTable MakeTable(bool inverse)
{
    ByteTable table{};
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<uint8_t>(i);
    for (const auto& [cp437, latin1] : kCP437Latin1Pairs)
    {
        if (inverse)
            table[latin1] = cp437;
        else
            table[cp437] = latin1;
    }
    return table;
}

constexpr ByteTable kCP437ToLatin1 = MakeTable(false);
constexpr ByteTable kLatin1ToCP437 = MakeTable(true);

std::string Translate(const std::string& text, const ByteTable& table)
{
    std::string result(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i)
        result[i] = static_cast<char>(table[static_cast<uint8_t>(text[i])]);
    return result;
}

// Converts between UTF forms up to the first NUL; false (and no output) on any invalid unit.
template <typename To, typename From>
bool ConvertUtf(const std::basic_string<From>& text, std::basic_string<To>& result, std::string* error = nullptr)
{
    const From* begin = text.c_str();
    const From* end = begin + std::char_traits<From>::length(begin);
    try
    {
        result = boost::locale::conv::utf_to_utf<To>(begin, end, boost::locale::conv::stop);
        return true;
    }
    catch (const boost::locale::conv::conversion_error& e)
    {
        if (error)
            *error = e.what();
        result.clear();
        return false;
    }
}

} // namespace

std::wstring StringToWString(const std::string& text)
{
    std::wstring result;
    ConvertUtf(text, result);
    return result;
}

std::string WStringToString(const std::wstring& text)
{
    std::string result;
    ConvertUtf(text, result);
    return result;
}

std::string StringToUTF8(const std::string& text)
{
    // Decoding and encoding again validates the text and cuts it at its first NUL.
    std::wstring wide;
    std::string result;
    std::string error;
    if (!ConvertUtf(text, wide, &error) || !ConvertUtf(wide, result, &error))
    {
        std::cerr << error << std::endl;
        return {};
    }
    return result;
}

std::string CP437ToLatin1(const std::string& text)
{
    return Translate(text, kCP437ToLatin1);
}

std::string Latin1ToCP437(const std::string& text)
{
    return Translate(text, kLatin1ToCP437);
}

std::string TruncateUTF8(const std::string& text, size_t characters)
{
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i)
    {
        // A character starts at every byte that is not a continuation byte (10xxxxxx).
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && count++ == characters)
            return text.substr(0, i);
    }
    return text;
}
