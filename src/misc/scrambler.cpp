#include "misc/scrambler.h"

#include <bit>
#include <cstring>

#include <xxhash.h>

namespace
{

constexpr uint64_t kKeySeed0 = 0x5B71C04E2A8F63D0ull;
constexpr uint64_t kKeySeed1 = 0x93E6D25A07C4B18Full;

// One xorshift128+ step; returns the next 64 bits of the stream.
inline uint64_t NextWord(uint64_t& s0, uint64_t& s1)
{
    uint64_t x = s0;
    const uint64_t y = s1;
    s0 = y;
    x ^= x << 23;
    s1 = x ^ y ^ (x >> 17) ^ (y >> 26);
    return s1 + y;
}

// The stream is defined little-endian: on a big-endian machine words are swapped on load and
// store so that stored data stays the same everywhere.
inline uint64_t ToLittleEndian(uint64_t value)
{
    if constexpr (std::endian::native == std::endian::big)
        return __builtin_bswap64(value);
    else
        return value;
}

} // namespace

void ScrambleBufferSeeded(void* data, uint64_t length, uint64_t a, uint64_t b)
{
    if (data == nullptr || length == 0)
        return;
    auto* bytes = static_cast<unsigned char*>(data);
    uint64_t s0 = a;
    uint64_t s1 = b;
    const uint64_t fullWords = length / 8;
    for (uint64_t i = 0; i < fullWords; ++i, bytes += 8)
    {
        uint64_t word;
        std::memcpy(&word, bytes, 8);
        word ^= ToLittleEndian(NextWord(s0, s1));
        std::memcpy(bytes, &word, 8);
    }
    const unsigned rest = static_cast<unsigned>(length % 8);
    if (rest == 0)
        return;
    uint64_t last = NextWord(s0, s1);
    for (unsigned i = 0; i < rest; ++i, last >>= 8)
        bytes[i] ^= static_cast<unsigned char>(last);
}

void ScrambleBuffer(void* data, uint64_t length, const char* key)
{
    const char* keyText = key != nullptr ? key : "";
    const size_t keyLength = std::strlen(keyText);
    ScrambleBufferSeeded(data, length, XXH64(keyText, keyLength, kKeySeed0), XXH64(keyText, keyLength, kKeySeed1));
}
