/*
 * Converts one row of four-ink samples to RGB in integer arithmetic.
 */
#include "foundation/voxels/cmykpixels.h"

#include <algorithm>

namespace CmykPixels
{

void ToRgb(const uint8_t* cmyk, uint8_t* rgb, uint32_t width, int stride, bool inverted)
{
    // XOR with 255 gives 255 minus the sample.
    const int flip = inverted ? 255 : 0;
    for (uint32_t x = 0; x < width; ++x, cmyk += stride, rgb += 3)
    {
        const int left = 255 - (cmyk[3] ^ flip); // the light the black leaves
        for (int c = 0; c < 3; ++c)
        {
            // Rounded division by 255 without dividing: ink 100, left 200 gives 20128, then 78,
            // storing 122.
            const int product = (cmyk[c] ^ flip) * left + 128;
            rgb[c] = static_cast<uint8_t>(std::clamp(left - (((product >> 8) + product) >> 8), 0, 255));
        }
    }
}

} // namespace CmykPixels
