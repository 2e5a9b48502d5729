#pragma once
// Rows of 8-bit colour pixels turned between three and four bytes a pixel: RGBA rows read
// back from GL packed into the RGB rows of a picture, and a picture's RGB rows widened to
// opaque RGBA for an upload that the driver copies as it is (an RGB upload makes Mesa,
// among others, widen every pixel on the calling thread through its generic, several times
// slower path). Four pixels at a time: one byte shuffle where the processor has it (SSSE3),
// else word loads and stores; neither reaches past either row's pixels.
//
// Thread safety: pure functions of the bytes they are given.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Voxels
{

static_assert(std::endian::native == std::endian::little, "the pixels are read as little-endian words");

#if defined(__x86_64__)
namespace PixelRowsDetail
{

inline bool HaveByteShuffle()
{
    static const bool have = __builtin_cpu_supports("ssse3") != 0;
    return have;
}

// Pixels [0, count) but for the last five or fewer, which the caller finishes: each step
// reads and writes sixteen bytes, of which the next step rewrites the last four it wrote.
__attribute__((target("ssse3"))) inline size_t PackRgbaAsRgbShuffled(const uint8_t* rgba, size_t count, uint8_t* rgb)
{
    const __m128i order = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    size_t x = 0;
    for (; x + 6 <= count; x += 4)
    {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgba + x * 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rgb + x * 3), _mm_shuffle_epi8(pixels, order));
    }
    return x;
}

__attribute__((target("ssse3"))) inline size_t WidenRgbToOpaqueRgbaShuffled(const uint8_t* rgb, size_t count,
                                                                          uint8_t* rgba)
{
    const __m128i order = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i opaque = _mm_set1_epi32(int32_t(0xFF000000u));
    size_t x = 0;
    for (; x + 6 <= count; x += 4)
    {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + x * 3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rgba + x * 4), _mm_or_si128(_mm_shuffle_epi8(pixels, order), opaque));
    }
    return x;
}

} // namespace PixelRowsDetail
#endif

// Writes the first three bytes of each of count RGBA pixels as an RGB row.
inline void PackRgbaAsRgb(const uint8_t* rgba, size_t count, uint8_t* rgb)
{
    size_t x = 0;
#if defined(__x86_64__)
    if (PixelRowsDetail::HaveByteShuffle())
        x = PixelRowsDetail::PackRgbaAsRgbShuffled(rgba, count, rgb);
#endif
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
#if defined(__x86_64__)
    if (PixelRowsDetail::HaveByteShuffle())
        x = PixelRowsDetail::WidenRgbToOpaqueRgbaShuffled(rgb, count, rgba);
#endif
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
