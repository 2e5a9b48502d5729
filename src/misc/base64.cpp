/*
 * Converts bytes to Base64 text and back, with both directions drawing on one alphabet. Encoding
 * pads with "="; decoding needs no padding and returns what it read before the first foreign
 * character.
 */
#include "misc/base64.h"

#include <array>

namespace
{

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int8_t kNotInAlphabet = -1;

constexpr std::array<int8_t, 256> MakeDecodeTable()
{
    std::array<int8_t, 256> table{};
    // Filled with -1 because 0 is a real value, that of "A".
    table.fill(kNotInAlphabet);
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return table;
}

constexpr std::array<int8_t, 256> kDecodeTable = MakeDecodeTable();

} // namespace

std::string Base64Encode(const unsigned char* data, uint32_t length)
{
    std::string text;
    if (data == nullptr || length == 0)
        return text;
    // Rounds up to whole groups: 4 bytes need 8 characters. The wider type keeps the sum from
    // overflowing.
    text.reserve((static_cast<size_t>(length) + 2) / 3 * 4);
    uint32_t i = 0;
    // Subtracting cannot wrap, since i never passes length; i + 3 could near the 32-bit limit.
    for (; length - i >= 3; i += 3)
    {
        // "Man" becomes 19, 22, 5, 46, written "TWFu".
        const uint32_t group = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        text += kAlphabet[(group >> 18) & 0x3F];
        text += kAlphabet[(group >> 12) & 0x3F];
        text += kAlphabet[(group >> 6) & 0x3F];
        text += kAlphabet[group & 0x3F];
    }
    const uint32_t rest = length - i;
    if (rest > 0)
    {
        // The last one or two bytes are completed with zero bytes.
        const uint32_t group = (uint32_t(data[i]) << 16) | (rest == 2 ? uint32_t(data[i + 1]) << 8 : 0);
        // A single "M" gives "TQ==".
        text += kAlphabet[(group >> 18) & 0x3F];
        text += kAlphabet[(group >> 12) & 0x3F];
        text += rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
        text += '=';
    }
    return text;
}

std::string Base64Decode(const std::string& text)
{
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3 + 2);
    uint32_t group = 0;
    int count = 0;
    for (const char c : text)
    {
        // The cast keeps characters above 127 from becoming negative indexes.
        const int8_t value = kDecodeTable[static_cast<unsigned char>(c)];
        if (value == kNotInAlphabet) // "=" is not in the alphabet either
            break;
        group = (group << 6) | static_cast<uint32_t>(value);
        if (++count == 4)
        {
            bytes += static_cast<char>(group >> 16);
            bytes += static_cast<char>(group >> 8);
            bytes += static_cast<char>(group);
            group = 0;
            count = 0;
        }
    }
    // A partial group of k characters holds 6k bits: two give one byte, three give two.
    if (count == 2)
    {
        // "TQ" holds 1232; dropping the 4 filler bits leaves 77, "M". A lone character has too few
        // bits for a byte and is dropped.
        bytes += static_cast<char>(group >> 4);
    }
    else if (count == 3)
    {
        // "TWE" holds 18 bits, of which the last 2 are filler: the result is "Ma".
        bytes += static_cast<char>(group >> 10);
        bytes += static_cast<char>(group >> 2);
    }
    return bytes;
}
