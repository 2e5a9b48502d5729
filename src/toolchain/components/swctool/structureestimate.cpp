/*
 * Estimates the centre and radius of a bright spot in a grey image in two passes. The first pass
 * takes a weighted mean position; the second sorts the pixels into rings around it, and the rings'
 * levels then give the radius. The rings depend on the truncated centre, so the passes cannot be
 * merged.
 */
#include "toolchain/components/swctool/structureestimate.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

constexpr int32_t LEVELS = 256;

} // namespace

StructureEstimate EstimateStructure(const uint8_t* image, int32_t width, int32_t height, StructureScratch& scratch)
{
    StructureEstimate result;
    if (image == nullptr || width <= 0 || height <= 0)
    {
        result.centreX = 256;
        result.centreY = 256;
        result.radius = 5.0;
        return result;
    }
    double weight[LEVELS];
    for (int32_t v = 0; v < LEVELS; ++v)
    {
        const double d = double(v);
        // The fourth power lets bright pixels dominate: a value of 200 weighs 16 times as much as
        // one of 100.
        weight[v] = d * d * d * d;
    }
    // The weights are exact integers below 2^53; sums run per row first to keep them short.
    double w = 0.0, x = 0.0, y = 0.0;
    for (int32_t j = 0; j < height; ++j)
    {
        const uint8_t* row = image + size_t(j) * size_t(width);
        double rowW = 0.0, rowX = 0.0;
        for (int32_t i = 0; i < width; ++i)
        {
            const double wi = weight[row[i]];
            rowW += wi;
            rowX += wi * double(i);
        }
        w += rowW;
        x += rowX;
        y += rowW * double(j);
    }
    // Only an image of zeros gets here; the test keeps the divisions below from being 0 / 0.
    if (w == 0.0)
    {
        result.centreX = width / 2;
        result.centreY = height / 2;
        result.radius = 5.0;
        return result;
    }
    const int32_t cx = int32_t(x / w);
    const int32_t cy = int32_t(y / w);
    result.centreX = cx;
    result.centreY = cy;

    // One histogram of values per ring of the truncated distance.
    const int32_t ringCount = std::max(width, height);
    scratch.rings.assign(size_t(ringCount) * LEVELS, 0u);
    std::vector<uint32_t> counts(size_t(ringCount), 0u);
    for (int32_t j = 0; j < height; ++j)
    {
        const uint8_t* row = image + size_t(j) * size_t(width);
        const float dy2 = float(j - cy) * float(j - cy);
        for (int32_t i = 0; i < width; ++i)
        {
            const int32_t r = int32_t(std::sqrt(float(i - cx) * float(i - cx) + dy2));
            if (r < ringCount)
            {
                ++scratch.rings[size_t(r) * LEVELS + row[i]];
                ++counts[size_t(r)];
            }
        }
    }
    double g = 0.0, moment = 0.0;
    // Ring 0 is left out because r divides below; its factor r would make its share zero anyway.
    for (int32_t r = 1; r < ringCount; ++r)
    {
        const uint32_t n = counts[size_t(r)];
        // Integer division, so ring 10 needs at least 20 pixels.
        if (n / uint32_t(r) < 2)
            continue;
        const uint32_t* h = &scratch.rings[size_t(r) * LEVELS];
        uint32_t sum = h[1];
        int32_t level = 0;
        for (int32_t l = 2; l <= 254; ++l)
        {
            sum += h[l];
            // With n = 20 the level is the first one at which 11 pixels are reached. Zeros and
            // 255s count in n but not in sum, so a ring at least half full of them keeps level 0
            // and adds nothing.
            if (sum > n / 2)
            {
                level = l;
                break;
            }
        }
        const double gr = weight[level];
        g += double(r) * gr;
        moment += double(r) * double(r) * double(r) * gr;
    }
    if (g == 0.0)
    {
        result.finite = false;
        result.radius = std::numeric_limits<double>::quiet_NaN();
        return result;
    }
    // Check with equal levels in rings 1 to 10: the sums are 3025 and 55, so the radius is
    // sqrt(110), about 10.5.
    result.radius = std::sqrt(2.0 * moment / g);
    return result;
}
