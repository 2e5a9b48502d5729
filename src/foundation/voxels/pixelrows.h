#pragma once
// Rows of 8-bit colour pixels turned between three and four bytes a pixel: RGBA rows read
// back from GL packed into the RGB rows of a picture, and a picture's RGB rows widened to
// opaque RGBA for an upload that the driver copies as it is (an RGB upload makes Mesa,
// among others, widen every pixel on the calling thread through its generic, several times
// slower path). Four pixels at a time through word loads and stores that never reach past
// either row's pixels.
//
// Thread safety: pure functions of the bytes they are given.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Voxels
{

static_assert(std::endian::native == std::endian::little, "the pixels are read as little-endian words");

// Writes the first three bytes of each of count RGBA pixels as an RGB row.
inline void PackRgbaAsRgb(const uint8_t* rgba, size_t count, uint8_t* rgb)
{
    size_t x = 0;
    for (; x + 4 <= count; x += 4)
    {
        uint64_t first = 0, second = 0;
        std::memcpy(&first, rgba + x * 4, sizeof(first));
        std::memcpy(&second, rgba + x * 4 + 8, sizeof(second));
        // Pixels 0 and 1 and the red and green of pixel 2; then the blue of 2 and pixel 3.
        const uint64_t low = (first & 0xFFFFFFull) | ((first >> 8) & 0xFFFFFF000000ull) | (second << 48);
        const uint32_t high = uint32_t((second >> 16) & 0xFFu) | uint32_t(((second >> 32) & 0xFFFFFFu) << 8);
        std::memcpy(rgb + x * 3, &low, sizeof(low));
        std::memcpy(rgb + x * 3 + 8, &high, sizeof(high));
    }
    for (; x < count; ++x)
        std::memcpy(rgb + x * 3, rgba + x * 4, 3);
}

// Writes each of count RGB pixels as an RGBA pixel of alpha 255.
inline void WidenRgbToOpaqueRgba(const uint8_t* rgb, size_t count, uint8_t* rgba)
{
    constexpr uint64_t OPAQUE = 0xFF000000FF000000ull;
    size_t x = 0;
    for (; x + 4 <= count; x += 4)
    {
        // Twelve bytes: pixels 0, 1 and the red and green of 2 in the first eight.
        uint64_t first = 0;
        uint32_t second = 0;
        std::memcpy(&first, rgb + x * 3, sizeof(first));
        std::memcpy(&second, rgb + x * 3 + 8, sizeof(second));
        const uint64_t low = (first & 0xFFFFFFull) | ((first << 8) & 0xFFFFFF00000000ull) | OPAQUE;
        const uint64_t high = (first >> 48) | (uint64_t(second & 0xFFu) << 16) | (uint64_t(second >> 8) << 32) | OPAQUE;
        std::memcpy(rgba + x * 4, &low, sizeof(low));
        std::memcpy(rgba + x * 4 + 8, &high, sizeof(high));
    }
    for (; x < count; ++x)
    {
        std::memcpy(rgba + x * 4, rgb + x * 3, 3);
        rgba[x * 4 + 3] = 255;
    }
}

} // namespace Voxels
